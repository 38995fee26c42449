// The resource directory: a tree of IMAGE_RESOURCE_DIRECTORY tables whose
// entries name a type, then a name (or id) of that type, then a language,
// and whose last entries point at IMAGE_RESOURCE_DATA_ENTRY records giving
// each resource's RVA and size. Offsets in the tree (of a table, of a name,
// of a data entry) count from the start of the resource directory; the
// data entry's OffsetToData is an RVA.
//
// The reader reads the tree through the image, within the bytes the file
// holds in one run from the directory's RVA (the section's raw data), and
// never follows the tree forever:
//   - a table reached a second time (a loop, or tables sharing one) is not
//     read again (a set of the tables' offsets);
//   - a table below the third level is not read;
//   - entry counts (NumberOfNamedEntries + NumberOfIdEntries) are clipped
//     to the entries the bytes after the table hold;
//   - the entries read in all, over every table, are at most the 8-byte
//     entries the directory's bytes can hold (a well-formed tree, whose
//     entries lie apart, never reaches it; tables that overlap to count
//     the same bytes twice do);
//   - names are read once each (by offset), and the UTF-16 bytes read for
//     names in all are at most the directory's bytes;
//   - at most kMostLeaves leaves are kept.
// So the work is bounded by the bytes of the directory: a tree whose 1000
// entries all point at one table of 1000 entries costs 2000 entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/Image.h"

namespace peresource {

using pelayout::Both;

// IMAGE_RESOURCE_DIRECTORY: a table's header; its entries follow it, the
// named ones first.
inline constexpr pelayout::Field kDirectoryFields[] = {
    Both("Characteristics", 0, 4),       Both("TimeDateStamp", 4, 4),
    Both("MajorVersion", 8, 2),          Both("MinorVersion", 10, 2),
    Both("NumberOfNamedEntries", 12, 2), Both("NumberOfIdEntries", 14, 2),
};
enum DirectoryField : int { kNumberOfNamedEntries = 4, kNumberOfIdEntries = 5 };
inline constexpr std::uint32_t kDirectorySize = 16;

// IMAGE_RESOURCE_DIRECTORY_ENTRY: Name is an id, or with its top bit set
// the offset of the name (a WORD count of UTF-16 units and the units);
// OffsetToData is the offset of a data entry, or with its top bit set of a
// table one level down.
inline constexpr pelayout::Field kEntryFields[] = {
    Both("Name", 0, 4),
    Both("OffsetToData", 4, 4),
};
enum EntryField : int { kEntryName = 0, kEntryOffsetToData = 1 };
inline constexpr std::uint32_t kEntrySize = 8;
inline constexpr std::uint32_t kHighBit = 0x80000000u;

// IMAGE_RESOURCE_DATA_ENTRY.
inline constexpr pelayout::Field kDataEntryFields[] = {
    Both("OffsetToData", 0, 4),
    Both("Size", 4, 4),
    Both("CodePage", 8, 4),
    Both("Reserved", 12, 4),
};
enum DataEntryField : int { kDataRva = 0, kDataSize = 1, kDataCodePage = 2 };
inline constexpr std::uint32_t kDataEntrySize = 16;

// IMAGE_RESOURCE_DIR_STRING_U: a name, Length UTF-16 units after it.
inline constexpr pelayout::Field kNameFields[] = {Both("Length", 0, 2)};
inline constexpr std::uint32_t kNameHeaderSize = 2;

// The levels of the tree: type, name, language.
inline constexpr int kLevels = 3;

// The most leaves kept, whatever the directory's size: real files have
// some thousands; a hostile one of many megabytes of entries would
// otherwise cost some 50 bytes of memory a leaf for every 8 bytes of
// entries.
inline constexpr std::size_t kMostLeaves = std::size_t{1} << 20;

// Resource types the program reads further.
inline constexpr std::uint32_t kTypeVersion = 16;
inline constexpr std::uint32_t kTypeManifest = 24;

// Anomaly codes:
// the directory's RVA lies where the file holds no byte: nothing read.
inline constexpr std::string_view kResourceOutside = "resourceOutside";
// a table's header lies past the bytes the file holds: not read.
inline constexpr std::string_view kResourceTableOutside = "resourceTableOutside";
// a table counts more entries than the bytes after it hold: those read.
inline constexpr std::string_view kResourceEntriesCut = "resourceEntriesCut";
// a table reached a second time: not read again.
inline constexpr std::string_view kResourceTableTwice = "resourceTableTwice";
// an entry of the third level points at a fourth: not followed.
inline constexpr std::string_view kResourceTooDeep = "resourceTooDeep";
// the entries read reached the most the directory's bytes hold, or the
// leaves kMostLeaves: the rest left out.
inline constexpr std::string_view kResourceWorkBounded = "resourceWorkBounded";
// a name lies past the bytes the file holds, or past the most name bytes
// the directory allows: given as null.
inline constexpr std::string_view kResourceNameOutside = "resourceNameOutside";
// a name's count runs past the bytes the file holds: the units held.
inline constexpr std::string_view kResourceNameCut = "resourceNameCut";
// a name has a surrogate without its partner: given as U+FFFD.
inline constexpr std::string_view kResourceNameNotUtf16 = "resourceNameNotUtf16";
// a data entry lies past the bytes the file holds: no leaf.
inline constexpr std::string_view kResourceDataEntryOutside = "resourceDataEntryOutside";
// a leaf's data is not all in the file: its offset is null.
inline constexpr std::string_view kResourceDataOutside = "resourceDataOutside";
// a data entry above the third level (a type or a name without the
// levels below): a leaf with the missing levels null.
inline constexpr std::string_view kResourceShallowLeaf = "resourceShallowLeaf";
// a table, entry, name or data entry lies past the directory's Size (but
// in the file, and read).
inline constexpr std::string_view kResourcePastSize = "resourcePastSize";

// A name of the tree, UTF-8.
struct Name {
    std::string text;
    bool exact = true; // false: a surrogate without partner became U+FFFD
    std::string utf16; // the UTF-16LE bytes as read, kept where not exact
};

// A level's key: an id, a name (an index into Resources::names), a name
// that could not be read, or no such level (a shallow leaf).
struct Key {
    enum class Kind : std::uint8_t { None, Id, Name, Unread };
    Kind kind = Kind::None;
    std::uint32_t value = 0;

    friend bool operator==(const Key&, const Key&) = default;
};

// A data entry and the path to it.
struct Leaf {
    std::array<Key, kLevels> path; // type, name, language
    // The offsets in the tree of the directory entries that lead to it, a
    // level each; 0 for a level it lacks (no entry lies at the root's
    // header).
    std::array<std::uint32_t, kLevels> via{};
    std::uint32_t entry = 0; // the data entry's offset in the tree
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
    std::optional<std::int64_t> offset; // where the file holds all its bytes
};

struct Resources {
    // The root table's header, a value a row of kDirectoryFields.
    std::array<std::uint32_t, std::size(kDirectoryFields)> root{};
    std::vector<Leaf> leaves; // in the tree's order
    std::vector<Name> names;
    std::uint32_t tables = 0;  // tables read
    std::uint64_t entries = 0; // entries read, over every table

    const Name& NameOf(const Key& key) const { return names[key.value]; }
    // The first leaf whose type is the id.
    const Leaf* FirstOfType(std::uint32_t type) const;
};

// The resource directory of the image, what was stepped around named in
// `anomalies`: absent when the data directory has no such entry (or its
// RVA is 0), or where the file holds no byte of it.
std::optional<Resources> ReadResources(const peimage::Image& image, peimage::Anomalies& anomalies);

// The bytes of a leaf's data the file holds in one run from its RVA, at
// most `most`; empty where the file holds none.
std::span<const std::uint8_t> DataOf(const peimage::Image& image, const Leaf& leaf,
                                     std::size_t most);

} // namespace peresource
