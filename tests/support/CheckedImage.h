// A built image loaded as the structure readers see it, the load checked:
// its bytes, the view, the header record and the image.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace petest {

class CheckedImage {
public:
    explicit CheckedImage(testpe::Bytes bytes) : bytes_(std::move(bytes)), view_(bytes_.data()) {
        ReadFileStruct(view_, "target.exe", info_);
        EXPECT_EQ(info_.Status, kStatusLoaded);
        image_.emplace(view_, info_);
    }
    CheckedImage(const CheckedImage&) = delete;
    CheckedImage& operator=(const CheckedImage&) = delete;

    const peimage::Image& Image() const { return *image_; }

private:
    testpe::Bytes bytes_;
    peview::FileView view_;
    TFileStruct info_;
    std::optional<peimage::Image> image_;
};

inline bool Has(const peimage::Anomalies& anomalies, std::string_view code) {
    return std::find(anomalies.begin(), anomalies.end(), code) != anomalies.end();
}

} // namespace petest
