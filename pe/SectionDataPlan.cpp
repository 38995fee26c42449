#include "pe/SectionDataPlan.h"

#include <algorithm>
#include <vector>

#include "pe/LittleEndian.h"

namespace peedit {
namespace {

constexpr std::int64_t kLimit = std::int64_t{1} << 32; // past the 32-bit fields
constexpr std::uint32_t kLargestFileAlignment = 0x10000;

bool PowerOfTwo(std::uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

std::int64_t AlignUp(std::int64_t n, std::uint32_t alignment) {
    const std::int64_t a = alignment;
    return (n + a - 1) / a * a;
}

SectionDataPlan Refuse(SectionDataOutcome outcome) {
    SectionDataPlan plan;
    plan.outcome = outcome;
    return plan;
}

// Where the sections end in memory: the highest VirtualAddress +
// VirtualSize (SizeOfRawData where VirtualSize is 0), SizeOfHeaders aligned
// up without sections.
std::int64_t VirtualEnd(const FileFacts& facts) {
    std::int64_t end = AlignUp(facts.sizeOfHeaders, facts.sectionAlignment);
    for (const SaveRow& row : facts.sections) {
        const std::uint32_t extent = row.cells[kCellVirtualSize] != 0
                                         ? row.cells[kCellVirtualSize]
                                         : row.cells[kCellSizeOfRawData];
        end = std::max(end, std::int64_t{row.cells[kCellVirtualAddress]} + extent);
    }
    return end;
}

// Whether two runs give a shared byte different values, or a run covers
// the CheckSum field, which gets its value last.
bool RunsClash(const std::vector<ByteRun>& runs, std::int64_t checkSum) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::int64_t aEnd = runs[i].offset + static_cast<std::int64_t>(runs[i].bytes.size());
        if (runs[i].offset < checkSum + 4 && checkSum < aEnd) {
            return true;
        }
        for (std::size_t j = i + 1; j < runs.size(); ++j) {
            const std::int64_t from = std::max(runs[i].offset, runs[j].offset);
            const std::int64_t to =
                std::min(aEnd, runs[j].offset + static_cast<std::int64_t>(runs[j].bytes.size()));
            for (std::int64_t at = from; at < to; ++at) {
                if (runs[i].bytes[static_cast<std::size_t>(at - runs[i].offset)] !=
                    runs[j].bytes[static_cast<std::size_t>(at - runs[j].offset)]) {
                    return true;
                }
            }
        }
    }
    return false;
}

} // namespace

std::optional<std::uint32_t> SizeOfImageOf(const FileFacts& facts) {
    if (!PowerOfTwo(facts.sectionAlignment)) {
        return std::nullopt;
    }
    const std::int64_t end = AlignUp(VirtualEnd(facts), facts.sectionAlignment);
    if (end >= kLimit) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(end);
}

SectionDataPlan PlanSectionWithData(const FileFacts& facts, const SectionDataRequest& request) {
    if (request.dataSize <= 0) {
        return Refuse(SectionDataOutcome::EmptyData);
    }
    if (!facts.tableHeld) {
        return Refuse(SectionDataOutcome::TableNotHeld);
    }
    if (facts.numberOfSections >= static_cast<std::uint32_t>(kMaxNumberOfSections)) {
        return Refuse(SectionDataOutcome::TableFull);
    }
    // A FileAlignment past the format's 64 KiB would have a hostile header
    // pad the new file with gigabytes of zeros.
    if (!PowerOfTwo(facts.fileAlignment) || facts.fileAlignment > kLargestFileAlignment ||
        !PowerOfTwo(facts.sectionAlignment)) {
        return Refuse(SectionDataOutcome::BadAlignment);
    }
    // The header of the new section, after the others, inside the room of
    // the headers; its raw data comes after all the file, so it does not
    // shorten that room.
    const auto count = static_cast<std::int64_t>(facts.sections.size());
    if (!SectionTableFits(facts.sectionTableOffset, count + 1, facts.sizeOfHeaders, facts.sections,
                          facts.fileSize)) {
        return Refuse(SectionDataOutcome::NoHeaderRoom);
    }

    std::int64_t end = facts.fileSize;
    bool cut = false;
    if (facts.overlayStart) {
        if (!request.dropOverlay) {
            return Refuse(facts.CertificateTableFrom(*facts.overlayStart)
                              ? SectionDataOutcome::Signature
                              : SectionDataOutcome::Overlay);
        }
        end = *facts.overlayStart;
        cut = true;
    }
    // What the plan writes over lies in the bytes kept: a cut inside the
    // headers (a section whose raw data starts at 0) leaves no room.
    const std::int64_t headerEnd =
        facts.sectionTableOffset + pelayout::sect::HeaderSize * (count + 1);
    if (end < headerEnd || end < facts.CheckSumOffset() + 4) {
        return Refuse(SectionDataOutcome::NoHeaderRoom);
    }

    const std::int64_t va = AlignUp(VirtualEnd(facts), facts.sectionAlignment);
    const std::int64_t raw = AlignUp(end, facts.fileAlignment);
    const std::int64_t rawSize = AlignUp(request.dataSize, facts.fileAlignment);
    const std::int64_t imageEnd = AlignUp(va + request.dataSize, facts.sectionAlignment);
    if (imageEnd >= kLimit || raw + rawSize >= kLimit) {
        return Refuse(SectionDataOutcome::TooLarge);
    }

    SectionDataPlan plan;
    plan.virtualAddress = static_cast<std::uint32_t>(va);
    plan.pointerToRawData = static_cast<std::uint32_t>(raw);
    plan.sizeOfRawData = static_cast<std::uint32_t>(rawSize);
    plan.sizeOfImage = static_cast<std::uint32_t>(imageEnd);

    NewFileLayout& layout = plan.layout;
    layout.keep = end;
    layout.zerosBefore = raw - end;
    layout.dataSize = request.dataSize;
    layout.zerosAfter = rawSize - request.dataSize;
    layout.checkSum = true;
    layout.checkSumOffset = facts.CheckSumOffset();

    const std::int64_t pe = facts.peHeaderOffset;
    layout.runs.push_back({pe + pelayout::pe::NumberOfSections,
                           le::Bytes(facts.numberOfSections + 1, 2), "NumberOfSections"});
    layout.runs.push_back(
        {pe + pelayout::pe::SizeOfImage, le::Bytes(plan.sizeOfImage, 4), "SizeOfImage"});
    std::string header(pelayout::sect::HeaderSize, '\0');
    const std::string name = request.name.substr(0, pelayout::sect::NameLength);
    header.replace(0, name.size(), name);
    auto put = [&](std::int64_t at, std::uint32_t value) {
        header.replace(static_cast<std::size_t>(at), 4, le::Bytes(value, 4));
    };
    put(pelayout::sect::VirtualSize, static_cast<std::uint32_t>(request.dataSize));
    put(pelayout::sect::VirtualAddress, plan.virtualAddress);
    put(pelayout::sect::SizeOfRawData, plan.sizeOfRawData);
    put(pelayout::sect::PointerToRawData, plan.pointerToRawData);
    put(pelayout::sect::Characteristics, request.characteristics);
    layout.runs.push_back({facts.sectionTableOffset + pelayout::sect::HeaderSize * count,
                           std::move(header), "区段 " + std::to_string(count) + " (" + name + ")"});
    if (cut && facts.CertificateTableFrom(end)) {
        // The table left out with the overlay: its entry must not point
        // at the new section's data.
        layout.runs.push_back(
            {*facts.certificateEntry, std::string(8, '\0'), "SECURITY directory entry"});
    }
    // A section table laid over the file header or the optional header (as
    // a hostile file may have it) would have the new header and the fields
    // written over each other, or over the CheckSum.
    if (RunsClash(layout.runs, layout.checkSumOffset)) {
        return Refuse(SectionDataOutcome::Overlap);
    }
    return plan;
}

const char* SectionDataMessage(SectionDataOutcome outcome) {
    switch (outcome) {
    case SectionDataOutcome::NoHeaderRoom:
        return kSectionDataNoRoom;
    case SectionDataOutcome::TableNotHeld:
        return kSectionDataTableNotHeld;
    case SectionDataOutcome::TableFull:
        return kSectionDataTableFull;
    case SectionDataOutcome::Overlay:
        return kSectionDataOverlay;
    case SectionDataOutcome::Signature:
        return kSectionDataSignature;
    case SectionDataOutcome::EmptyData:
        return kSectionDataEmpty;
    case SectionDataOutcome::BadAlignment:
        return kSectionDataBadAlignment;
    case SectionDataOutcome::TooLarge:
        return kSectionDataTooLarge;
    case SectionDataOutcome::Overlap:
        return kSectionDataOverlap;
    case SectionDataOutcome::Planned:
        break;
    }
    return "";
}

} // namespace peedit
