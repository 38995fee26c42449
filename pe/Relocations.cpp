#include "pe/Relocations.h"

#include <algorithm>

#include "pe/StructAt.h"

namespace pereloc {

namespace {

constexpr std::size_t kEntriesAtOnce = peview::kMostAtOnce / kEntrySize;

} // namespace

std::optional<Relocations> ReadRelocations(const peimage::Image& image,
                                           peimage::Anomalies& anomalies) {
    const peimage::Directory dir = image.DirectoryAt(peimage::kBaseReloc);
    if (!dir.present || dir.rva == 0) {
        return std::nullopt;
    }
    const auto sizeOfImage = static_cast<std::uint32_t>(image.Info().SizeOfImage);
    Relocations relocs;
    const std::uint64_t end = std::uint64_t{dir.rva} + dir.size;
    std::uint64_t rva = dir.rva;
    while (rva < end) {
        const std::uint64_t left = end - rva;
        if (left < kBlockHeaderSize) {
            peimage::Note(anomalies, kRelocDirectoryTail);
            break;
        }
        if (rva > 0xFFFFFFFFu) {
            // A section reaching past the 32-bit RVA space held the blocks
            // so far; no RVA names the next.
            peimage::Note(anomalies, kRelocBlockCut);
            break;
        }
        const auto here = static_cast<std::uint32_t>(rva);
        const std::optional<pestruct::StructAt> at = pestruct::At(image, here, left);
        const std::optional<std::uint64_t> page =
            at ? pestruct::Read(image, *at, kBlockFields[kVirtualAddress]) : std::nullopt;
        const std::optional<std::uint64_t> size =
            at ? pestruct::Read(image, *at, kBlockFields[kSizeOfBlock]) : std::nullopt;
        if (!page || !size) {
            peimage::Note(anomalies, kRelocBlockCut);
            break;
        }
        if (*size < kBlockHeaderSize) {
            peimage::Note(anomalies, kRelocBlockTooSmall);
            break;
        }
        if (*size > left) {
            peimage::Note(anomalies, kRelocBlockPastDirectory);
            break;
        }
        if (*size > at->room) {
            peimage::Note(anomalies, kRelocBlockCut);
            break;
        }
        if (*size % kEntrySize != 0) {
            peimage::Note(anomalies, kRelocBlockSizeOdd);
        }
        if (*page >= sizeOfImage) {
            peimage::Note(anomalies, kRelocPageOutsideImage);
        }
        Block block;
        block.virtualAddress = static_cast<std::uint32_t>(*page);
        block.sizeOfBlock = static_cast<std::uint32_t>(*size);
        block.firstEntry = relocs.entries.size();
        block.entryCount = (*size - kBlockHeaderSize) / kEntrySize;
        // The block lies whole in the file's run, so its bytes are there; a
        // view gives at most kMostAtOnce bytes at once.
        const std::int64_t first = at->offset + kBlockHeaderSize;
        for (std::size_t done = 0; done < block.entryCount;) {
            const std::size_t n = std::min(block.entryCount - done, kEntriesAtOnce);
            const std::span<const std::uint8_t> bytes = image.View().Available(
                first + static_cast<std::int64_t>(kEntrySize * done), n * kEntrySize);
            for (std::size_t i = 0; i < bytes.size() / kEntrySize; ++i) {
                const auto entry = le::Load<std::uint16_t>(bytes.data() + kEntrySize * i);
                relocs.entries.push_back(entry);
                ++relocs.byType[static_cast<std::size_t>(TypeOf(entry))];
            }
            if (bytes.size() < n * kEntrySize) {
                break; // never: the run holds the block
            }
            done += n;
        }
        block.entryCount = relocs.entries.size() - block.firstEntry;
        relocs.blocks.push_back(block);
        rva += *size;
    }
    return relocs;
}

} // namespace pereloc
