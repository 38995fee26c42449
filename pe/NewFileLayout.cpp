#include "pe/NewFileLayout.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "pe/CheckSum.h"
#include "pe/LittleEndian.h"
#include "pe/Overlay.h"
#include "platform/NewFile.h"

namespace peedit {
namespace {

constexpr std::size_t kPiece = 1 << 16;

// Reads the little-endian dword at offset, or nothing where the file ends
// first.
std::optional<std::uint32_t> ReadDword(const ReadBytes& read, std::int64_t offset) {
    std::uint8_t bytes[4] = {};
    if (offset < 0 || read(offset, bytes, sizeof bytes) != sizeof bytes) {
        return std::nullopt;
    }
    return le::Load<std::uint32_t>(bytes);
}

// Lays the runs that fall inside [at, at + piece.size()) over the piece.
void Overlay(std::string& piece, std::int64_t at, const std::vector<ByteRun>& runs) {
    const std::int64_t end = at + static_cast<std::int64_t>(piece.size());
    for (const ByteRun& run : runs) {
        const std::int64_t from = std::max(at, run.offset);
        const std::int64_t to =
            std::min(end, run.offset + static_cast<std::int64_t>(run.bytes.size()));
        for (std::int64_t p = from; p < to; ++p) {
            piece[static_cast<std::size_t>(p - at)] =
                run.bytes[static_cast<std::size_t>(p - run.offset)];
        }
    }
}

NewFileWrite Failure() {
    return errno == ENOSPC || errno == EDQUOT ? NewFileWrite::NoRoom : NewFileWrite::Failed;
}

} // namespace

std::optional<FileFacts> FactsOf(const TFileStruct& info, const vm::ByteFile& file) {
    return FactsOf(
        info, file.IsOpen() ? file.Size() : info.FileBytes,
        [&file](std::int64_t pos, void* buf, std::size_t n) { return file.ReadAt(pos, buf, n); });
}

std::optional<FileFacts> FactsOf(const TFileStruct& info, std::int64_t fileSize,
                                 const ReadBytes& read) {
    if (info.Status != kStatusLoaded) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.format = pelayout::FormatOfMagic(info.Magic);
    facts.fileSize = fileSize;
    facts.peHeaderOffset = info.PEHeaderOffset;
    facts.sectionTableOffset = pelayout::SectionTableStart(
        info.PEHeaderOffset, static_cast<std::uint16_t>(info.SizeOfOptionalHeader));
    facts.sectionAlignment = static_cast<std::uint32_t>(info.SectionAlignment);
    facts.fileAlignment = static_cast<std::uint32_t>(info.FileAlignment);
    facts.sizeOfHeaders = static_cast<std::uint32_t>(info.SizeOfHeaders);
    facts.sizeOfImage = static_cast<std::uint32_t>(info.SizeOfImage);
    facts.numberOfSections = static_cast<std::uint16_t>(info.NumberOfSections);
    const int held = SectionsHeld(info);
    std::vector<peoverlay::SectionRaw> raws;
    for (int i = 0; i < held; ++i) {
        const SectionStruct& s = info.Sections[static_cast<std::size_t>(i)];
        // A header the end of the file cuts was read as zeros past it; it
        // is not a whole header of the file.
        if (facts.sectionTableOffset + pelayout::sect::HeaderSize * (i + 1) > facts.fileSize) {
            break;
        }
        facts.sections.push_back(SaveRowOf(s));
        raws.push_back({static_cast<std::uint32_t>(s.PointerToRawData),
                        static_cast<std::uint32_t>(s.SizeOfRawData)});
    }
    facts.tableHeld = facts.sections.size() == facts.numberOfSections;
    if (const auto overlay = peoverlay::FindOverlay(raws, facts.fileSize)) {
        facts.overlayStart = overlay->offset;
    }

    // Entry 4 counts only where NumberOfRvaAndSizes has it and the optional
    // header, as SizeOfOptionalHeader bounds it, holds all 8 bytes.
    const std::int64_t countAt = facts.peHeaderOffset + pelayout::DataDirectory(facts.format) - 4;
    const std::int64_t entry = facts.peHeaderOffset + pelayout::DirectoryEntry(facts.format, 4);
    const auto count = ReadDword(read, countAt);
    if (count && *count > 4 && entry + 8 <= facts.sectionTableOffset) {
        const auto offset = ReadDword(read, entry);
        const auto size = ReadDword(read, entry + 4);
        if (offset && size) {
            facts.certificateEntry = entry;
            facts.certificateOffset = *offset;
            facts.certificateSize = *size;
        }
    }
    return facts;
}

namespace {

class FileSink : public NewFileSink {
public:
    explicit FileSink(vm::NewFile& file) : file_(file) {}
    bool Append(std::string_view bytes) override { return file_.Append(bytes); }
    bool WriteAt(std::int64_t pos, std::string_view bytes) override {
        return file_.WriteAt(pos, bytes);
    }

private:
    vm::NewFile& file_;
};

} // namespace

NewFileWrite ComposeNewFile(const NewFileLayout& layout, const ReadBytes& source,
                            const ReadBytes* data, NewFileSink& sink) {
    std::vector<ByteRun> runs = layout.runs;
    if (layout.checkSum) {
        // Summed as 0, as the checksum counts its own field; the value goes
        // in once every byte has been summed.
        runs.push_back({layout.checkSumOffset, std::string(4, '\0'), "CheckSum"});
    }
    std::uint64_t sum = 0;
    std::int64_t at = 0;
    std::string piece;
    auto append = [&]() -> NewFileWrite {
        Overlay(piece, at, runs);
        sum = pechecksum::AddBytes(
            sum, at, {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
        if (!sink.Append(piece)) {
            return Failure();
        }
        at += static_cast<std::int64_t>(piece.size());
        return NewFileWrite::Written;
    };
    // length bytes of from (zeros without it) from its start.
    auto copy = [&](const ReadBytes* from, std::int64_t length) -> NewFileWrite {
        for (std::int64_t done = 0; done < length;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(length - done, static_cast<std::int64_t>(kPiece)));
            if (from == nullptr) {
                piece.assign(n, '\0');
            } else {
                piece.resize(n);
                if ((*from)(done, piece.data(), n) != n) {
                    return NewFileWrite::SourceShort;
                }
            }
            if (const NewFileWrite step = append(); step != NewFileWrite::Written) {
                return step;
            }
            done += static_cast<std::int64_t>(n);
        }
        return NewFileWrite::Written;
    };

    NewFileWrite step = copy(&source, layout.keep);
    if (step == NewFileWrite::Written) {
        step = copy(nullptr, layout.zerosBefore);
    }
    if (step == NewFileWrite::Written && layout.dataSize > 0) {
        step = data == nullptr ? NewFileWrite::SourceShort : copy(data, layout.dataSize);
        // Data that grew since the plan was made is another file than the
        // one planned for, as data that shrank is.
        char more = 0;
        if (step == NewFileWrite::Written && (*data)(layout.dataSize, &more, 1) != 0) {
            step = NewFileWrite::SourceShort;
        }
    }
    if (step == NewFileWrite::Written) {
        step = copy(nullptr, layout.zerosAfter);
    }
    if (step != NewFileWrite::Written) {
        return step;
    }
    if (layout.checkSum) {
        const std::uint32_t value = pechecksum::FoldCheckSum(sum, static_cast<std::uint64_t>(at));
        if (!sink.WriteAt(layout.checkSumOffset, le::Bytes(value, 4))) {
            return Failure();
        }
    }
    return NewFileWrite::Written;
}

NewFileWrite WriteNewFile(const NewFileLayout& layout, const vm::ByteFile& source,
                          const vm::ByteFile* data, const std::string& target, unsigned mode) {
    vm::NewFile out;
    if (!out.Create(target, mode)) {
        return NewFileWrite::CannotCreate;
    }
    const ReadBytes readSource = [&source](std::int64_t pos, void* buf, std::size_t n) {
        return source.ReadDirect(pos, buf, n);
    };
    const ReadBytes readData = [data](std::int64_t pos, void* buf, std::size_t n) {
        return data->ReadDirect(pos, buf, n);
    };
    FileSink sink(out);
    const NewFileWrite step =
        ComposeNewFile(layout, readSource, data != nullptr ? &readData : nullptr, sink);
    if (step != NewFileWrite::Written) {
        return step; // out removes the temporary file
    }
    if (!out.Commit()) {
        return Failure();
    }
    return NewFileWrite::Written;
}

const char* NewFileWriteMessage(NewFileWrite outcome) {
    switch (outcome) {
    case NewFileWrite::CannotCreate:
        return kNewFileCannotCreate;
    case NewFileWrite::SourceShort:
        return kNewFileSourceShort;
    case NewFileWrite::NoRoom:
        return kNewFileNoRoom;
    case NewFileWrite::Failed:
        return kNewFileFailed;
    case NewFileWrite::Written:
        break;
    }
    return "";
}

} // namespace peedit
