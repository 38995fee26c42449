#include "pe/Exports.h"

#include <algorithm>
#include <utility>

namespace peexport {

namespace {

// A text as found in the file, before the pool is made: `at` is its file
// offset until then.
struct Found {
    TextRef ref;
    bool cut = false;
};

// The text at rva: up to its zero, at most kTextMost bytes; cut where it
// has no zero within them or within the file's run from rva. Absent where
// the file holds no byte at rva.
std::optional<Found> FindText(const peimage::Image& image, std::uint32_t rva) {
    const std::uint64_t held = image.BytesHeldFrom(rva);
    const std::optional<std::string_view> text = image.TextAt(rva, kTextMost + 1);
    if (held == 0 || !text) {
        return std::nullopt;
    }
    Found found{{static_cast<std::size_t>(*image.OffsetOf(rva)), text->size()}, false};
    if (text->size() > kTextMost) {
        found.ref.size = kTextMost;
        found.cut = true;
    } else if (text->size() == held) {
        found.cut = true; // the run ends before a zero
    }
    return found;
}

// The text at rva as a TextRef (its file offset for now), naming its
// faults; an empty one where the file does not hold it.
TextRef TextOrEmpty(const peimage::Image& image, std::uint32_t rva, std::string_view outside,
                    std::string_view cut, peimage::Anomalies& anomalies) {
    const std::optional<Found> found = FindText(image, rva);
    if (!found) {
        peimage::Note(anomalies, outside);
        return {};
    }
    if (found->cut) {
        peimage::Note(anomalies, cut);
    }
    return found->ref;
}

// Appends the file's bytes [offset, offset + n) to out, a read at a time.
void CopyBytes(const peview::FileView& view, std::int64_t offset, std::size_t n, std::string& out) {
    while (n > 0) {
        const std::span<const std::uint8_t> bytes =
            view.Available(offset, std::min(n, peview::kMostAtOnce));
        if (bytes.empty()) {
            return; // cannot happen: every text lies in bytes the file holds
        }
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        offset += static_cast<std::int64_t>(bytes.size());
        n -= bytes.size();
    }
}

// Copies the bytes of every text (refs holding file offsets) into the
// pool, the union of their ranges once, and points each ref into it.
void MakePool(const peview::FileView& view, std::vector<TextRef*>& refs, std::string& pool) {
    std::sort(refs.begin(), refs.end(),
              [](const TextRef* a, const TextRef* b) { return a->at < b->at; });
    std::int64_t runStart = 0; // file offset of the run being copied
    std::int64_t runEnd = -1;
    std::size_t runAt = 0; // its place in the pool
    for (TextRef* ref : refs) {
        if (ref->size == 0) {
            ref->at = 0;
            continue;
        }
        const auto start = static_cast<std::int64_t>(ref->at);
        const std::int64_t end = start + static_cast<std::int64_t>(ref->size);
        if (start > runEnd) {
            runStart = start;
            runEnd = start;
            runAt = pool.size();
        }
        if (end > runEnd) {
            CopyBytes(view, runEnd, static_cast<std::size_t>(end - runEnd), pool);
            runEnd = end;
        }
        ref->at = runAt + static_cast<std::size_t>(start - runStart);
    }
}

// How many entries of `width` bytes from rva on, up to `count`, the file
// holds in one run.
std::uint32_t EntriesHeld(const peimage::Image& image, std::uint32_t rva, std::uint64_t count,
                          std::size_t width) {
    return static_cast<std::uint32_t>(std::min(count, image.BytesHeldFrom(rva) / width));
}

std::uint32_t U32(std::uint64_t value) {
    return static_cast<std::uint32_t>(value);
}

// A name's pair: the slot it names and its place in AddressOfNames.
struct NamePair {
    std::uint32_t index = 0;
    std::uint32_t entry = 0;
};

struct NamePairs {
    std::vector<NamePair> pairs;
    std::uint32_t entries = 0; // of AddressOfNames the file holds, and read
};

// The names the file holds, that name a slot below NumberOfFunctions, by
// slot and then by entry.
NamePairs ReadNamePairs(const peimage::Image& image, const Exports& e,
                        peimage::Anomalies& anomalies) {
    const std::uint64_t wanted = e.Field(kNumberOfNames);
    const std::uint32_t names =
        std::min(EntriesHeld(image, U32(e.Field(kAddressOfNames)), wanted, 4),
                 EntriesHeld(image, U32(e.Field(kAddressOfNameOrdinals)), wanted, 2));
    if (names < wanted) {
        peimage::Note(anomalies, kNamesOutside);
    }
    NamePairs read;
    read.entries = names;
    std::vector<NamePair>& pairs = read.pairs;
    if (names == 0) {
        return read;
    }
    const std::span<const std::uint8_t> ordinals =
        *image.BytesAt(U32(e.Field(kAddressOfNameOrdinals)), std::size_t{names} * 2);
    pairs.reserve(names);
    for (std::uint32_t i = 0; i < names; ++i) {
        const std::uint16_t index = le::Load<std::uint16_t>(ordinals.data() + 2 * i);
        if (index >= e.Field(kNumberOfFunctions)) {
            peimage::Note(anomalies, kNameOrdinalOutside);
            continue;
        }
        pairs.push_back({index, i});
    }
    std::sort(pairs.begin(), pairs.end(), [](const NamePair& a, const NamePair& b) {
        return a.index != b.index ? a.index < b.index : a.entry < b.entry;
    });
    return read;
}

void ReadFunctions(const peimage::Image& image, Exports& e, peimage::Anomalies& anomalies) {
    const std::uint32_t functionsRva = U32(e.Field(kAddressOfFunctions));
    const std::uint32_t slots = EntriesHeld(image, functionsRva, e.Field(kNumberOfFunctions), 4);
    if (slots < e.Field(kNumberOfFunctions)) {
        peimage::Note(anomalies, kFunctionsOutside);
    }
    const NamePairs read = ReadNamePairs(image, e, anomalies);
    const std::vector<NamePair>& pairs = read.pairs;
    if (slots == 0) {
        return;
    }
    const std::span<const std::uint8_t> table =
        *image.BytesAt(functionsRva, std::size_t{slots} * 4);
    const std::span<const std::uint8_t> names =
        pairs.empty()
            ? std::span<const std::uint8_t>{}
            : *image.BytesAt(U32(e.Field(kAddressOfNames)), std::size_t{read.entries} * 4);
    const std::uint64_t directoryEnd = std::uint64_t{e.rva} + e.size;
    auto pair = pairs.begin();
    for (std::uint32_t index = 0; index < slots; ++index) {
        const auto first = pair;
        while (pair != pairs.end() && pair->index == index) {
            ++pair;
        }
        const std::uint32_t rva = le::Load<std::uint32_t>(table.data() + 4 * std::size_t{index});
        if (rva == 0) {
            continue; // an empty slot, and the names that name it
        }
        ExportedFunction f;
        f.index = index;
        f.ordinal = e.Field(kBase) + index;
        f.rva = rva;
        if (rva >= e.rva && rva < directoryEnd) {
            f.forwarder = TextOrEmpty(image, rva, kForwarderOutside, kForwarderCut, anomalies);
        }
        if (first == pair) {
            e.functions.push_back(f);
        }
        for (auto p = first; p != pair; ++p) {
            const std::uint32_t nameRva =
                le::Load<std::uint32_t>(names.data() + 4 * std::size_t{p->entry});
            f.name = TextOrEmpty(image, nameRva, kNameOutside, kNameCut, anomalies);
            e.functions.push_back(f);
        }
    }
}

} // namespace

ReadResult ReadExports(const peimage::Image& image) {
    ReadResult result;
    const peimage::Directory entry = image.DirectoryAt(peimage::kExport);
    if (!entry.present || entry.rva == 0) {
        return result;
    }
    const std::optional<std::int64_t> base = image.OffsetOf(entry.rva);
    if (!image.BytesAt(entry.rva, kDirectoryBytes) || !base) {
        peimage::Note(result.anomalies, kDirectoryOutside);
        return result;
    }
    Exports& e = result.exports.emplace();
    e.rva = entry.rva;
    e.size = entry.size;
    for (std::size_t n = 0; n < kFieldCount; ++n) {
        e.fields[n] = pelayout::ReadField(image.View(), *base, image.Format(), kDirectoryFields[n])
                          .value_or(0);
    }
    if (entry.size == 0) {
        peimage::Note(result.anomalies, kSizeZero);
    }
    if (const std::uint32_t name = U32(e.Field(kName)); name != 0) {
        if (const std::optional<Found> found = FindText(image, name)) {
            e.dllName = found->ref;
            if (found->cut) {
                peimage::Note(result.anomalies, kDllNameCut);
            }
        } else {
            peimage::Note(result.anomalies, kDllNameOutside);
        }
    }
    ReadFunctions(image, e, result.anomalies);

    std::vector<TextRef*> refs;
    if (e.dllName) {
        refs.push_back(&*e.dllName);
    }
    for (ExportedFunction& f : e.functions) {
        if (f.name) {
            refs.push_back(&*f.name);
        }
        if (f.forwarder) {
            refs.push_back(&*f.forwarder);
        }
    }
    MakePool(image.View(), refs, e.texts);
    return result;
}

} // namespace peexport
