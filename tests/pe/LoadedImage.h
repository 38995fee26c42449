// A built image as the directory readers see it: its bytes in memory, the
// header record the header reader makes of them and the image
// (pe/Image.h) the readers read through.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace petest {

class LoadedImage {
public:
    explicit LoadedImage(const testpe::Bytes& bytes) : data_(bytes.data()), view_(data_) {
        ReadFileStruct(view_, "built.exe", info_);
        if (info_.Status == kStatusLoaded) {
            image_.emplace(view_, info_);
        }
    }
    LoadedImage(const LoadedImage&) = delete;
    LoadedImage& operator=(const LoadedImage&) = delete;

    bool Loaded() const { return image_.has_value(); }
    const peimage::Image& Image() const { return *image_; }
    const TFileStruct& Info() const { return info_; }

private:
    std::vector<std::uint8_t> data_;
    peview::FileView view_;
    TFileStruct info_;
    std::optional<peimage::Image> image_;
};

inline bool HasAnomaly(const peimage::Anomalies& anomalies, std::string_view code) {
    for (const std::string& a : anomalies) {
        if (a == code) {
            return true;
        }
    }
    return false;
}

} // namespace petest
