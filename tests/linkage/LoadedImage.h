// A built or real PE file in memory as the structure readers see it: its
// bytes, a view of them, the header record read from the view and the
// image (pe/Image.h) over both. The names the readers return are views of
// these bytes, valid as long as the object.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace linktest {

class LoadedImage {
public:
    explicit LoadedImage(std::vector<std::uint8_t> bytes)
        : bytes_(std::move(bytes)), view_(std::span<const std::uint8_t>(bytes_)) {
        ReadFileStruct(view_, "target.exe", info_);
        if (info_.Status == kStatusLoaded) {
            image_.emplace(view_, info_);
        }
    }
    explicit LoadedImage(const testpe::Bytes& bytes) : LoadedImage(bytes.data()) {}

    static std::unique_ptr<LoadedImage> FromFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        return std::make_unique<LoadedImage>(std::move(bytes));
    }

    bool Loaded() const { return image_.has_value(); }
    const peimage::Image& Image() const { return *image_; }

private:
    std::vector<std::uint8_t> bytes_;
    peview::FileView view_;
    TFileStruct info_;
    std::optional<peimage::Image> image_;
};

} // namespace linktest
