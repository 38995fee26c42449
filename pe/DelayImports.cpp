#include "pe/DelayImports.h"

#include <algorithm>
#include <optional>

#include "pe/PeLayout.h"

namespace pedelay {

namespace {

using peimage::Image;
using peimage::Note;

// The RVA an address field of the descriptor stands for: the field as it
// is in version 1, the virtual address less the ImageBase before it (0
// stays 0: no table).
std::uint32_t AsRva(const Image& image, const Descriptor& d, std::uint32_t value,
                    peimage::Anomalies& anomalies) {
    if (d.HoldsRvas() || value == 0) {
        return value;
    }
    if (const std::optional<std::uint32_t> rva = image.RvaOfVa(value)) {
        return *rva;
    }
    Note(anomalies, kDelayImportVaOutside);
    return 0;
}

// One function from a non-zero thunk.
Function FunctionOf(const Image& image, std::uint64_t thunk, peimage::Anomalies& anomalies) {
    Function f;
    if (IsOrdinalThunk(thunk, image.Is64())) {
        f.byOrdinal = true;
        f.ordinal = static_cast<std::uint16_t>(thunk & pelayout::imp::OrdinalMask);
        return f;
    }
    const auto record = static_cast<std::uint32_t>(
        image.Is64() ? thunk & pelayout::imp::NameRvaMask64 : thunk & 0xFFFFFFFFu);
    // A record at the very top of the RVA space has no room for a name.
    const std::optional<std::uint16_t> hint = record <= 0xFFFFFFFFu - pelayout::imp::HintSize
                                                  ? image.LeAt<std::uint16_t>(record)
                                                  : std::nullopt;
    const std::optional<std::string_view> name =
        hint ? image.TextAt(record + pelayout::imp::HintSize, kMaxImportNameLength) : std::nullopt;
    if (!name) {
        Note(anomalies, kDelayHintNameOutside);
        return f;
    }
    f.hint = *hint;
    f.name = *name;
    return f;
}

// Reads the DLL's name table into dll.functions, at most `budget` of them;
// false when the budget ran out first.
bool ReadFunctions(const Image& image, std::uint32_t table, std::uint64_t budget, Dll& dll,
                   peimage::Anomalies& anomalies) {
    const std::optional<Image::Held> held = table == 0 ? std::nullopt : image.HeldAt(table);
    if (!held) {
        Note(anomalies, kDelayNameTableOutside);
        return true;
    }
    // Read by file offset within the run: the run may reach past the
    // 32-bit RVA space, where RVAs would wrap.
    const std::int64_t start = held->offset;
    const std::uint64_t width = pelayout::ThunkBytes(image.Format());
    const std::uint64_t count = held->bytes / width;
    const peview::FileView& view = image.View();
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::int64_t at = start + static_cast<std::int64_t>(j * width);
        const std::optional<std::uint64_t> thunk =
            image.Is64() ? view.Le<std::uint64_t>(at)
                         : std::optional<std::uint64_t>(view.Le<std::uint32_t>(at));
        if (!thunk || *thunk == 0) {
            return true;
        }
        if (dll.functions.size() == budget) {
            return false;
        }
        dll.functions.push_back(FunctionOf(image, *thunk, anomalies));
    }
    Note(anomalies, kDelayThunksUnterminated);
    return true;
}

} // namespace

bool IsOrdinalThunk(std::uint64_t thunk, bool pe32Plus) {
    return pe32Plus ? (thunk & pelayout::imp::OrdinalFlag64) != 0 : (thunk & 0x80000000u) != 0;
}

DelayImports ReadDelayImports(const Image& image) {
    DelayImports result;
    const peimage::Directory directory = image.DirectoryAt(peimage::kDelayImport);
    if (!directory.present || directory.rva == 0) {
        return result;
    }
    const std::optional<Image::Held> held = image.HeldAt(directory.rva);
    if (!held) {
        Note(result.anomalies, kDelayImportOutside);
        return result;
    }
    const std::int64_t start = held->offset;
    const std::uint64_t count = held->bytes / kDescriptorSize;
    // One function for every 4 bytes of the file, all lists together.
    std::uint64_t budget = static_cast<std::uint64_t>(image.FileSize()) / 4;
    bool terminated = false;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::int64_t base = start + static_cast<std::int64_t>(k * kDescriptorSize);
        Dll dll;
        // The run holds the whole descriptor.
        if (pelayout::ReadRowsInto(image.View(), base, image.Format(), kDescriptorRows,
                                   dll.descriptor)) {
            terminated = true;
            break;
        }
        const Descriptor& d = dll.descriptor;
        const std::uint32_t nameRva = AsRva(image, d, d.DllNameRVA, result.anomalies);
        const std::optional<std::string_view> name =
            nameRva == 0 ? std::nullopt : image.TextAt(nameRva, kMaxImportNameLength);
        if (name) {
            dll.name = *name;
        } else {
            Note(result.anomalies, kDelayDllNameOutside);
        }
        const std::uint32_t table = AsRva(image, d, d.ImportNameTableRVA, result.anomalies);
        const bool whole = ReadFunctions(image, table, budget, dll, result.anomalies);
        budget -= dll.functions.size();
        result.dlls.push_back(std::move(dll));
        if (!whole) {
            Note(result.anomalies, kDelayImportsCut);
            return result;
        }
    }
    if (!terminated) {
        Note(result.anomalies, kDelayImportUnterminated);
    }
    return result;
}

} // namespace pedelay
