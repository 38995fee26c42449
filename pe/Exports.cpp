#include "pe/Exports.h"

#include <algorithm>
#include <cstring>

namespace peexport {

namespace {

std::uint32_t U32(std::uint64_t value) {
    return static_cast<std::uint32_t>(value);
}

// How many entries of `width` bytes from rva on, up to `count`, the file
// holds in one run.
std::uint32_t EntriesHeld(const peimage::Image& image, std::uint32_t rva, std::uint64_t count,
                          std::size_t width) {
    return static_cast<std::uint32_t>(std::min(count, image.BytesHeldFrom(rva) / width));
}

// ---- the texts ----

// The three kinds of text, and the codes of their faults.
struct TextKind {
    std::string_view outside;
    std::string_view cut;
};
constexpr TextKind kDllNameText{kDllNameOutside, kDllNameCut};
constexpr TextKind kNameText{kNameOutside, kNameCut};
constexpr TextKind kForwarderText{kForwarderOutside, kForwarderCut};

// A text to read: ref holds its RVA until it is read.
struct Wanted {
    TextRef* ref = nullptr;
    const TextKind* kind = nullptr;
};

// A text the file holds: from its file offset, at most `most` bytes looked
// at (kTextMost + 1, fewer where the file's run from the RVA ends).
struct Located {
    std::int64_t offset = 0;
    std::int64_t most = 0;
    Wanted wanted;
};

// The first zero byte of [from, to) of the file, or to.
std::int64_t FindZero(const peview::FileView& view, std::int64_t from, std::int64_t to) {
    while (from < to) {
        const std::span<const std::uint8_t> bytes = view.Available(
            from, static_cast<std::size_t>(std::min<std::int64_t>(to - from, peview::kMostAtOnce)));
        if (bytes.empty()) {
            return to; // cannot happen: a text lies in bytes the file holds
        }
        if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
            return from + (static_cast<const std::uint8_t*>(zero) - bytes.data());
        }
        from += static_cast<std::int64_t>(bytes.size());
    }
    return to;
}

// Appends the file's bytes [from, to) to out.
void CopyBytes(const peview::FileView& view, std::int64_t from, std::int64_t to, std::string& out) {
    while (from < to) {
        const std::span<const std::uint8_t> bytes = view.Available(
            from, static_cast<std::size_t>(std::min<std::int64_t>(to - from, peview::kMostAtOnce)));
        if (bytes.empty()) {
            return; // cannot happen, as above
        }
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        from += static_cast<std::int64_t>(bytes.size());
    }
}

// Reads every wanted text and points its ref into the pool. The texts are
// taken in the order of their file offsets, so that each byte of the file
// is searched for a zero once and copied once, however many texts overlap
// it: a text starting inside one already read ends where that one's zero
// is, or is searched on only from where that search stopped.
void ReadTexts(const peimage::Image& image, const std::vector<Wanted>& wanted, std::string& pool,
               peimage::Anomalies& anomalies) {
    std::vector<Located> located;
    located.reserve(wanted.size());
    for (const Wanted& w : wanted) {
        const auto rva = static_cast<std::uint32_t>(w.ref->at);
        const std::optional<peimage::Image::Held> held = image.HeldAt(rva);
        if (!held) {
            peimage::Note(anomalies, w.kind->outside);
            *w.ref = {};
            continue;
        }
        located.push_back(
            {held->offset,
             static_cast<std::int64_t>(std::min<std::uint64_t>(held->bytes, kTextMost + 1)), w});
    }
    std::sort(located.begin(), located.end(),
              [](const Located& a, const Located& b) { return a.offset < b.offset; });

    const peview::FileView& view = image.View();
    // [clearFrom, clearTo) holds no zero; with zeroAtClearTo, the byte at
    // clearTo is one.
    std::int64_t clearFrom = -1, clearTo = -1;
    bool zeroAtClearTo = false;
    // The run of the file copied last into the pool, and where it lies there.
    std::int64_t runStart = 0, runEnd = -1;
    std::size_t runAt = 0;
    for (const Located& t : located) {
        const std::int64_t limit = t.offset + t.most;
        if (t.offset < clearFrom || t.offset > clearTo) {
            clearFrom = clearTo = t.offset;
            zeroAtClearTo = false;
        }
        if (!zeroAtClearTo && clearTo < limit) {
            clearTo = FindZero(view, clearTo, limit);
            zeroAtClearTo = clearTo < limit;
        }
        std::int64_t end = std::min(clearTo, limit);
        if (!zeroAtClearTo || clearTo >= limit) {
            peimage::Note(anomalies, t.wanted.kind->cut);
            end = std::min<std::int64_t>(end, t.offset + static_cast<std::int64_t>(kTextMost));
        }
        if (t.offset > runEnd) {
            runStart = runEnd = t.offset;
            runAt = pool.size();
        }
        if (end > runEnd) {
            CopyBytes(view, runEnd, end, pool);
            runEnd = end;
        }
        *t.wanted.ref = {runAt + static_cast<std::size_t>(t.offset - runStart),
                         static_cast<std::size_t>(end - t.offset)};
    }
}

// ---- the tables ----

// A name's pair: the slot it names and its place in AddressOfNames.
struct NamePair {
    std::uint32_t index = 0;
    std::uint32_t entry = 0;
};

struct NamePairs {
    std::vector<NamePair> pairs; // by slot, then by entry
    std::uint32_t entries = 0;   // of AddressOfNames read
};

// The names the file holds, up to kMostNames, that name a slot below
// NumberOfFunctions.
NamePairs ReadNamePairs(const peimage::Image& image, const Exports& e,
                        peimage::Anomalies& anomalies) {
    const std::uint64_t wanted = e.Field(kNumberOfNames);
    if (wanted > kMostNames) {
        peimage::Note(anomalies, kNamesPastBound);
    }
    const std::uint64_t most = std::min<std::uint64_t>(wanted, kMostNames);
    const std::uint32_t names =
        std::min(EntriesHeld(image, U32(e.Field(kAddressOfNames)), most, 4),
                 EntriesHeld(image, U32(e.Field(kAddressOfNameOrdinals)), most, 2));
    if (names < most) {
        peimage::Note(anomalies, kNamesOutside);
    }
    NamePairs read;
    read.entries = names;
    if (names == 0) {
        return read;
    }
    const std::span<const std::uint8_t> ordinals =
        *image.BytesAt(U32(e.Field(kAddressOfNameOrdinals)), std::size_t{names} * 2);
    read.pairs.reserve(names);
    for (std::uint32_t i = 0; i < names; ++i) {
        const std::uint16_t index = le::Load<std::uint16_t>(ordinals.data() + 2 * std::size_t{i});
        if (index >= e.Field(kNumberOfFunctions)) {
            peimage::Note(anomalies, kNameOrdinalOutside);
            continue;
        }
        read.pairs.push_back({index, i});
    }
    std::sort(read.pairs.begin(), read.pairs.end(), [](const NamePair& a, const NamePair& b) {
        return a.index != b.index ? a.index < b.index : a.entry < b.entry;
    });
    return read;
}

// The functions, their texts' RVAs in their refs for now.
void ReadFunctions(const peimage::Image& image, Exports& e, peimage::Anomalies& anomalies) {
    const std::uint32_t functionsRva = U32(e.Field(kAddressOfFunctions));
    const std::uint64_t count = e.Field(kNumberOfFunctions);
    if (count > kMostSlots) {
        peimage::Note(anomalies, kFunctionsPastOrdinals);
    }
    const std::uint64_t most = std::min<std::uint64_t>(count, kMostSlots);
    const std::uint32_t slots = EntriesHeld(image, functionsRva, most, 4);
    if (slots < most) {
        peimage::Note(anomalies, kFunctionsOutside);
    }
    const NamePairs read = ReadNamePairs(image, e, anomalies);
    if (slots == 0) {
        return;
    }
    const std::span<const std::uint8_t> table =
        *image.BytesAt(functionsRva, std::size_t{slots} * 4);
    const std::span<const std::uint8_t> names =
        read.entries == 0
            ? std::span<const std::uint8_t>{}
            : *image.BytesAt(U32(e.Field(kAddressOfNames)), std::size_t{read.entries} * 4);
    const std::uint64_t directoryEnd = std::uint64_t{e.rva} + e.size;
    auto pair = read.pairs.begin();
    for (std::uint32_t index = 0; index < slots; ++index) {
        const auto first = pair;
        while (pair != read.pairs.end() && pair->index == index) {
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
            f.forwarder = TextRef{rva, 0};
        }
        if (first == pair) {
            e.functions.push_back(f);
        }
        for (auto p = first; p != pair; ++p) {
            f.name = TextRef{le::Load<std::uint32_t>(names.data() + 4 * std::size_t{p->entry}), 0};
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
    const std::optional<peimage::Image::Held> held = image.HeldAt(entry.rva);
    if (!held || held->bytes < kDirectoryBytes) {
        peimage::Note(result.anomalies, kDirectoryOutside);
        return result;
    }
    const std::int64_t base = held->offset;
    Exports& e = result.exports.emplace();
    e.rva = entry.rva;
    e.size = entry.size;
    for (std::size_t n = 0; n < kFieldCount; ++n) {
        e.fields[n] = pelayout::ReadField(image.View(), base, image.Format(), kDirectoryFields[n])
                          .value_or(0);
    }
    if (entry.size == 0) {
        peimage::Note(result.anomalies, kSizeZero);
    }
    if (const std::uint32_t name = U32(e.Field(kName)); name == 0) {
        // no name
    } else if (image.BytesHeldFrom(name) == 0) {
        peimage::Note(result.anomalies, kDllNameOutside);
    } else {
        e.dllName = TextRef{name, 0};
    }
    ReadFunctions(image, e, result.anomalies);

    std::vector<Wanted> wanted;
    if (e.dllName) {
        wanted.push_back({&*e.dllName, &kDllNameText});
    }
    for (ExportedFunction& f : e.functions) {
        if (f.name) {
            wanted.push_back({&*f.name, &kNameText});
        }
        if (f.forwarder) {
            wanted.push_back({&*f.forwarder, &kForwarderText});
        }
    }
    ReadTexts(image, wanted, e.texts, result.anomalies);
    return result;
}

} // namespace peexport
