#include "pe/Tls.h"

#include "pe/StructAt.h"

namespace petls {

namespace {

Callback Resolve(const peimage::Image& image, std::uint64_t va, peimage::Anomalies& anomalies) {
    Callback callback;
    callback.va = va;
    const std::optional<std::uint32_t> rva = image.RvaOfVa(va);
    const auto sizeOfImage = static_cast<std::uint32_t>(image.Info().SizeOfImage);
    if (!rva || *rva >= sizeOfImage) {
        peimage::Note(anomalies, kTlsCallbackOutsideImage);
        return callback;
    }
    callback.rva = rva;
    callback.section = image.SectionOf(*rva);
    callback.offset = image.OffsetOf(*rva);
    return callback;
}

// The VAs of the array at va, up to its zero entry.
std::vector<Callback> ReadCallbacks(const peimage::Image& image, std::uint64_t va,
                                    peimage::Anomalies& anomalies) {
    std::vector<Callback> callbacks;
    const std::size_t width = image.Is64() ? 8 : 4;
    const std::optional<std::uint32_t> rva = image.RvaOfVa(va);
    const std::optional<peimage::Image::Held> held = rva ? image.HeldAt(*rva) : std::nullopt;
    if (!held || held->bytes < width) {
        peimage::Note(anomalies, kTlsCallbacksUnreadable);
        return callbacks;
    }
    const std::int64_t offset = held->offset;
    const std::uint64_t entries = held->bytes / width;
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (i == kMostCallbacks) {
            peimage::Note(anomalies, kTlsCallbacksCapped);
            return callbacks;
        }
        const std::optional<std::span<const std::uint8_t>> bytes =
            image.View().Bytes(offset + static_cast<std::int64_t>(i * width), width);
        if (!bytes) {
            break; // never: the run holds it
        }
        const std::uint64_t callback = le::Load(bytes->data(), width);
        if (callback == 0) {
            return callbacks;
        }
        callbacks.push_back(Resolve(image, callback, anomalies));
    }
    peimage::Note(anomalies, kTlsCallbacksUnterminated);
    return callbacks;
}

} // namespace

std::optional<Tls> ReadTls(const peimage::Image& image, peimage::Anomalies& anomalies) {
    const peimage::Directory dir = image.DirectoryAt(peimage::kTls);
    if (!dir.present || dir.rva == 0) {
        return std::nullopt;
    }
    const std::uint32_t size = DirectorySize(image.Format());
    const std::optional<pestruct::StructAt> at = pestruct::At(image, dir.rva, size);
    if (!at || at->room < size) {
        peimage::Note(anomalies, kTlsDirectoryCut);
        return std::nullopt;
    }
    if (dir.size < size) {
        peimage::Note(anomalies, kTlsDirectorySizeSmall);
    }
    Tls tls;
    for (std::size_t i = 0; i < kTlsFieldCount; ++i) {
        tls.fields[i] = pestruct::Read(image, *at, kTlsFields[i]).value_or(0);
    }
    if (const std::uint64_t va = tls.Field(kAddressOfCallBacks); va != 0) {
        tls.callbacks = ReadCallbacks(image, va, anomalies);
    }
    return tls;
}

} // namespace petls
