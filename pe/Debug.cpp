#include "pe/Debug.h"

#include <algorithm>
#include <cstring>

#include "pe/StructAt.h"

namespace pedebug {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The path at `at` in the record: up to its zero, within the record's room
// and kMostPathBytes.
std::string ReadPath(const peview::FileView& view, const pestruct::StructAt& record,
                     std::uint32_t at, peimage::Anomalies& anomalies) {
    const std::uint64_t room = record.room > at ? record.room - at : 0;
    const std::size_t most =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, kMostPathBytes));
    const std::optional<std::string_view> text =
        most > 0 ? view.Text(record.offset + at, most) : std::nullopt;
    if (!text || text->size() == most) {
        peimage::Note(anomalies, kCodeViewPathUnterminated);
    }
    return text ? std::string(*text) : std::string();
}

std::optional<CodeView> ReadCodeView(const peimage::Image& image, const Entry& entry,
                                     peimage::Anomalies& anomalies) {
    const std::uint64_t size = entry.Field(kSizeOfData);
    const auto offset = static_cast<std::int64_t>(entry.Field(kPointerToRawData));
    const peview::FileView& view = image.View();
    if (offset == 0 || size < 4 || offset >= view.Size()) {
        if (size != 0 && offset != 0) {
            peimage::Note(anomalies, kCodeViewCut);
        }
        return std::nullopt;
    }
    const std::uint64_t held = std::min<std::uint64_t>(size, view.Size() - offset);
    if (held < size) {
        peimage::Note(anomalies, kCodeViewCut);
    }
    const pestruct::StructAt at{offset, held};
    const std::optional<std::span<const std::uint8_t>> magic = view.Bytes(offset, 4);
    if (!magic) {
        return std::nullopt;
    }
    CodeView cv;
    if (std::memcmp(magic->data(), "RSDS", 4) == 0) {
        const std::optional<std::span<const std::uint8_t>> guid =
            held >= kRsdsPath ? view.Bytes(offset + kRsdsGuid, 16) : std::nullopt;
        const std::optional<std::uint64_t> age = pestruct::Read(image, at, kRsdsFields[1]);
        if (!guid || !age) {
            peimage::Note(anomalies, kCodeViewCut);
            return std::nullopt;
        }
        cv.kind = CodeView::Kind::Rsds;
        std::copy(guid->begin(), guid->end(), cv.guid.begin());
        cv.age = static_cast<std::uint32_t>(*age);
        cv.pdb = ReadPath(view, at, kRsdsPath, anomalies);
        return cv;
    }
    if (std::memcmp(magic->data(), "NB10", 4) == 0) {
        const std::optional<std::uint64_t> off = pestruct::Read(image, at, kNb10Fields[1]);
        const std::optional<std::uint64_t> sig = pestruct::Read(image, at, kNb10Fields[2]);
        const std::optional<std::uint64_t> age = pestruct::Read(image, at, kNb10Fields[3]);
        if (!off || !sig || !age) {
            peimage::Note(anomalies, kCodeViewCut);
            return std::nullopt;
        }
        cv.kind = CodeView::Kind::Nb10;
        cv.offset = static_cast<std::uint32_t>(*off);
        cv.signature = static_cast<std::uint32_t>(*sig);
        cv.age = static_cast<std::uint32_t>(*age);
        cv.pdb = ReadPath(view, at, kNb10Path, anomalies);
        return cv;
    }
    return std::nullopt;
}

} // namespace

std::string GuidText(const std::array<std::uint8_t, 16>& guid) {
    // Data1, Data2 and Data3 are stored least significant byte first.
    static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        const std::uint8_t b = guid[static_cast<std::size_t>(kOrder[i])];
        text += kHexDigits[b >> 4];
        text += kHexDigits[b & 0xF];
    }
    return text;
}

std::optional<DebugDirectory> ReadDebug(const peimage::Image& image,
                                        peimage::Anomalies& anomalies) {
    const peimage::Directory dir = image.DirectoryAt(peimage::kDebug);
    if (!dir.present || dir.rva == 0) {
        return std::nullopt;
    }
    if (dir.size % kEntrySize != 0) {
        peimage::Note(anomalies, kDebugDirectorySizeOdd);
    }
    const std::uint64_t claimed = dir.size / kEntrySize;
    const std::optional<peimage::Image::Held> run = image.HeldAt(dir.rva);
    const std::uint64_t held = run ? run->bytes / kEntrySize : 0;
    if (held < claimed) {
        peimage::Note(anomalies, kDebugDirectoryCut);
    }
    std::uint64_t count = std::min(claimed, held);
    if (count > kMostEntries) {
        peimage::Note(anomalies, kDebugEntriesCapped);
        count = kMostEntries;
    }
    DebugDirectory debug;
    if (count == 0) {
        return debug;
    }
    // The entries lie in one run of the file from the first on.
    const std::int64_t first = run->offset;
    debug.entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const pestruct::StructAt at{first + static_cast<std::int64_t>(i * kEntrySize), kEntrySize};
        Entry entry;
        for (std::size_t f = 0; f < kEntryFieldCount; ++f) {
            entry.fields[f] = pestruct::Read(image, at, kEntryFields[f]).value_or(0);
        }
        if (entry.Field(kType) == kTypeCodeView) {
            entry.codeView = ReadCodeView(image, entry, anomalies);
        }
        debug.entries.push_back(std::move(entry));
    }
    return debug;
}

} // namespace pedebug
