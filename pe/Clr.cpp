/*
 * Reads the CLR header of a PE image and the metadata root and stream list it points to, noting a
 * code for what is cut or misplaced. ReadClr finds the header through the data directory and hands
 * the metadata's RVA and size to ReadMetadata, which reads the root and leaves the stream headers
 * to ReadStreams. All three read through a Run, whose size bounds each access, and add to one
 * anomaly list. Damage costs only what lies behind it: fields read before it are mostly kept.
 */
#include "pe/Clr.h"

#include <algorithm>

namespace peclr {

namespace {

using peimage::Image;
using peimage::Note;

// Bytes of the file in one run: `size` of them from file offset `start`.
struct Run {
    const peview::FileView& view;
    std::int64_t start = 0;
    std::uint64_t size = 0;

    // The field of a structure at `at` bytes into the run; absent where the
    // run does not hold all of it.
    std::optional<std::uint32_t> Read(std::uint64_t at, const pelayout::Field& field) const {
        const pelayout::Place place = field.In(pelayout::Format::PE32);
        // The whole field must fit: at 4, a 2-byte field at offset 2 needs a run of 8 bytes.
        if (at + static_cast<std::uint64_t>(place.offset + place.bytes) > size) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> value = pelayout::ReadField(
            view, start + static_cast<std::int64_t>(at), pelayout::Format::PE32, field);
        return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value))
                     : std::nullopt;
    }
    // The text at `at` up to its NUL, in at most `most` bytes of the run;
    // absent where none lies there.
    std::optional<std::string_view> Text(std::uint64_t at, std::uint64_t most) const {
        // Also keeps size - at below from wrapping.
        if (at >= size) {
            return std::nullopt;
        }
        const std::uint64_t n = std::min<std::uint64_t>({most, size - at, peview::kMostAtOnce});
        return view.Text(start + static_cast<std::int64_t>(at), static_cast<std::size_t>(n));
    }
};

void ReadStreams(const Run& md, std::uint64_t at, Metadata& metadata, std::uint32_t statedSize,
                 peimage::Anomalies& anomalies) {
    // The count comes from the file, but the run's end stops the loop too, since each turn moves
    // at forward.
    for (std::uint32_t i = 0; i < metadata.streamCount; ++i) {
        const std::optional<std::uint32_t> offset = md.Read(at, kStreamFields[0]);
        const std::optional<std::uint32_t> size = md.Read(at, kStreamFields[1]);
        const std::optional<std::string_view> name =
            offset && size ? md.Text(at + kStreamNameStart, kMaxStreamName) : std::nullopt;
        // A name must end (its NUL) within its 32 bytes and the metadata.
        if (!name || name->size() >= std::min<std::uint64_t>(kMaxStreamName,
                                                             md.size - (at + kStreamNameStart))) {
            // Streams listed so far stay; without this name's end the next header's place is
            // unknown.
            Note(anomalies, kClrStreamsCut);
            return;
        }
        // Measured against the stated size, so a file that is merely cut short does not trigger
        // it. The sum is 64-bit: FFFFFFF0h + 20h stays past the end instead of wrapping to 10h.
        // The stream is listed all the same.
        if (std::uint64_t{*offset} + *size > statedSize) {
            Note(anomalies, kClrStreamOutside);
        }
        metadata.streams.push_back({*offset, *size, *name});
        // The name and its NUL, padded to 4 bytes.
        at += kStreamNameStart + (name->size() + 1 + 3) / 4 * 4;
    }
}

// Gives nothing when the root or its version string cannot be placed, but a partly filled Metadata
// when only what follows the version is cut.
std::optional<Metadata> ReadMetadata(const Image& image, std::uint32_t rva, std::uint32_t size,
                                     peimage::Anomalies& anomalies) {
    const std::optional<Image::Held> held = rva == 0 ? std::nullopt : image.HeldAt(rva);
    if (!held || size == 0) {
        Note(anomalies, kClrMetadataOutside);
        return std::nullopt;
    }
    if (held->bytes < size) {
        Note(anomalies, kClrMetadataCut);
    }
    // The smaller of held and stated size, so reads pass neither.
    const Run md{image.View(), held->offset, std::min<std::uint64_t>(held->bytes, size)};
    std::uint32_t root[std::size(kRootFields)] = {};
    for (std::size_t i = 0; i < std::size(kRootFields); ++i) {
        const std::optional<std::uint32_t> value = md.Read(0, kRootFields[i]);
        if (!value) {
            // A root too short for its fixed fields shares the code of a wrong signature.
            Note(anomalies, kClrMetadataSignature);
            return std::nullopt;
        }
        root[i] = *value;
    }
    if (root[0] != kMetadataSignature) {
        Note(anomalies, kClrMetadataSignature);
        return std::nullopt;
    }
    Metadata metadata;
    metadata.majorVersion = static_cast<std::uint16_t>(root[1]);
    metadata.minorVersion = static_cast<std::uint16_t>(root[2]);
    // Widened to 64 bits so that adding kVersionStart cannot wrap.
    const std::uint64_t length = root[4];
    if (kVersionStart + length > md.size) {
        Note(anomalies, kClrVersionOutside);
        return std::nullopt;
    }
    metadata.version = md.Text(kVersionStart, length).value_or(std::string_view());
    // Steps by the stored length, not the text's: "v4.0.30319" has 10 characters, but with a
    // length of 12 the tail starts 12 bytes on.
    const std::uint64_t tail = kVersionStart + length;
    const std::optional<std::uint32_t> flags = md.Read(tail, kRootTailFields[0]);
    const std::optional<std::uint32_t> streams = md.Read(tail, kRootTailFields[1]);
    if (!flags || !streams) {
        Note(anomalies, kClrStreamsCut);
        return metadata;
    }
    metadata.flags = static_cast<std::uint16_t>(*flags);
    metadata.streamCount = static_cast<std::uint16_t>(*streams);
    ReadStreams(md, tail + kRootTailSize, metadata, size, anomalies);
    return metadata;
}

} // namespace

ClrRead ReadClr(const Image& image) {
    ClrRead result;
    const peimage::Directory directory = image.DirectoryAt(peimage::kComDescriptor);
    if (!directory.present || directory.rva == 0) {
        return result;
    }
    const std::optional<Image::Held> held = image.HeldAt(directory.rva);
    if (!held) {
        Note(result.anomalies, kClrHeaderOutside);
        return result;
    }
    if (held->bytes < kHeaderSize) {
        Note(result.anomalies, kClrHeaderCut);
    }
    const Run header{image.View(), held->offset, held->bytes};
    Clr clr;
    for (std::size_t i = 0; i < kHeaderFieldCount; ++i) {
        // Each field is read on its own, so a cut header still gives those that fit and leaves the
        // others absent.
        clr.fields[i] = header.Read(0, kHeaderFields[i]);
    }
    const std::optional<std::uint32_t> rva = clr.Field(kMetaDataRva);
    const std::optional<std::uint32_t> size = clr.Field(kMetaDataSize);
    if (rva && size) {
        clr.metadata = ReadMetadata(image, *rva, *size, result.anomalies);
    }
    result.clr = std::move(clr);
    return result;
}

} // namespace peclr
