#include "pe/Resources.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "pe/Utf16.h"

namespace peresource {

namespace {

// Reads the tree within the run of bytes the file holds from the
// directory's start.
class TreeReader {
public:
    TreeReader(const peimage::Image& image, peimage::Image::Held run, std::uint32_t size,
               Resources& out, peimage::Anomalies& anomalies)
        : image_(image), view_(image.View()), base_(run.offset), held_(run.bytes), size_(size),
          out_(out), anomalies_(anomalies), entriesLeft_(run.bytes / kEntrySize),
          nameBytesLeft_(run.bytes) {}

    void Read() {
        if (!Holds(0, kDirectorySize)) {
            Note(kResourceTableOutside);
            return;
        }
        for (std::size_t i = 0; i < out_.root.size(); ++i) {
            out_.root[i] = Field(0, kDirectoryFields[i]);
        }
        ReadTable(0, 0, {}, {});
    }

private:
    void Note(std::string_view code) { peimage::Note(anomalies_, code); }

    // Whether the n bytes at the offset lie in what the file holds; those
    // past the directory's Size are named.
    bool Holds(std::uint64_t offset, std::uint64_t n) {
        if (offset + n > held_) {
            return false;
        }
        if (offset + n > size_) {
            Note(kResourcePastSize);
        }
        return true;
    }

    std::uint32_t Field(std::uint64_t offset, const pelayout::Field& field) const {
        // Holds() was asked first: the bytes are there.
        return static_cast<std::uint32_t>(
            pelayout::ReadField(view_, base_ + static_cast<std::int64_t>(offset), image_.Format(),
                                field)
                .value_or(0));
    }

    void ReadTable(std::uint32_t offset, int level, std::array<Key, kLevels> path,
                   std::array<std::uint32_t, kLevels> via) {
        if (!visited_.insert(offset).second) {
            Note(kResourceTableTwice);
            return;
        }
        if (!Holds(offset, kDirectorySize)) {
            Note(kResourceTableOutside);
            return;
        }
        ++out_.tables;
        const std::uint64_t count =
            std::uint64_t{Field(offset, kDirectoryFields[kNumberOfNamedEntries])} +
            Field(offset, kDirectoryFields[kNumberOfIdEntries]);
        const std::uint64_t first = std::uint64_t{offset} + kDirectorySize;
        const std::uint64_t room = (held_ - first) / kEntrySize;
        std::uint64_t n = count;
        if (n > room) {
            Note(kResourceEntriesCut);
            n = room;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            if (entriesLeft_ == 0 || out_.leaves.size() >= kMostLeaves) {
                Note(kResourceWorkBounded);
                return;
            }
            --entriesLeft_;
            ++out_.entries;
            const std::uint64_t at = first + i * kEntrySize;
            Holds(at, kEntrySize);
            const std::uint32_t name = Field(at, kEntryFields[kEntryName]);
            const std::uint32_t target = Field(at, kEntryFields[kEntryOffsetToData]);
            path[static_cast<std::size_t>(level)] = KeyOf(name);
            via[static_cast<std::size_t>(level)] = static_cast<std::uint32_t>(at);
            const std::uint32_t below = target & ~kHighBit;
            if ((target & kHighBit) != 0) {
                if (level + 1 >= kLevels) {
                    Note(kResourceTooDeep);
                    continue;
                }
                ReadTable(below, level + 1, path, via);
            } else {
                ReadLeaf(below, level, path, via);
            }
        }
    }

    Key KeyOf(std::uint32_t name) {
        if ((name & kHighBit) == 0) {
            return {Key::Kind::Id, name};
        }
        const std::uint32_t offset = name & ~kHighBit;
        const auto known = nameAt_.find(offset);
        if (known != nameAt_.end()) {
            return known->second;
        }
        const Key key = ReadName(offset);
        nameAt_.emplace(offset, key);
        return key;
    }

    Key ReadName(std::uint32_t offset) {
        if (!Holds(offset, kNameHeaderSize) || nameBytesLeft_ < kNameHeaderSize) {
            Note(kResourceNameOutside);
            return {Key::Kind::Unread, 0};
        }
        const std::uint32_t length = Field(offset, kNameFields[0]);
        std::uint64_t units =
            std::min<std::uint64_t>(length, (held_ - offset - kNameHeaderSize) / 2);
        if (units < length) {
            Note(kResourceNameCut);
        }
        if (kNameHeaderSize + 2 * units > nameBytesLeft_) {
            Note(kResourceNameOutside);
            return {Key::Kind::Unread, 0};
        }
        nameBytesLeft_ -= kNameHeaderSize + 2 * units;
        Holds(offset, kNameHeaderSize + 2 * units);
        const std::int64_t from = base_ + offset + kNameHeaderSize;
        const std::optional<std::span<const std::uint8_t>> bytes =
            view_.Bytes(from, static_cast<std::size_t>(2 * units));
        if (!bytes) {
            Note(kResourceNameOutside);
            return {Key::Kind::Unread, 0};
        }
        peutf16::Utf8 text = peutf16::ToUtf8(*bytes);
        Name entry{std::move(text.text), text.exact, {}};
        if (!entry.exact) {
            Note(kResourceNameNotUtf16);
            entry.utf16.assign(bytes->begin(), bytes->end());
        }
        out_.names.push_back(std::move(entry));
        return {Key::Kind::Name, static_cast<std::uint32_t>(out_.names.size() - 1)};
    }

    void ReadLeaf(std::uint32_t offset, int level, std::array<Key, kLevels> path,
                  std::array<std::uint32_t, kLevels> via) {
        if (!Holds(offset, kDataEntrySize)) {
            Note(kResourceDataEntryOutside);
            return;
        }
        if (level + 1 < kLevels) {
            Note(kResourceShallowLeaf);
            for (std::size_t l = static_cast<std::size_t>(level) + 1; l < path.size(); ++l) {
                path[l] = {};
                via[l] = 0;
            }
        }
        Leaf leaf;
        leaf.path = path;
        leaf.via = via;
        leaf.entry = offset;
        leaf.rva = Field(offset, kDataEntryFields[kDataRva]);
        leaf.size = Field(offset, kDataEntryFields[kDataSize]);
        leaf.codePage = Field(offset, kDataEntryFields[kDataCodePage]);
        if (const std::optional<peimage::Image::Held> data = image_.HeldAt(leaf.rva);
            data && data->bytes >= leaf.size) {
            leaf.offset = data->offset;
        }
        if (!leaf.offset) {
            Note(kResourceDataOutside);
        }
        out_.leaves.push_back(leaf);
    }

    const peimage::Image& image_;
    const peview::FileView& view_;
    std::int64_t base_;
    std::uint64_t held_;
    std::uint32_t size_;
    Resources& out_;
    peimage::Anomalies& anomalies_;
    std::uint64_t entriesLeft_;
    std::uint64_t nameBytesLeft_;
    std::unordered_set<std::uint32_t> visited_;
    std::unordered_map<std::uint32_t, Key> nameAt_;
};

} // namespace

const Leaf* Resources::FirstOfType(std::uint32_t type) const {
    const Key wanted{Key::Kind::Id, type};
    const auto found = std::find_if(leaves.begin(), leaves.end(),
                                    [&wanted](const Leaf& l) { return l.path[0] == wanted; });
    return found == leaves.end() ? nullptr : &*found;
}

std::optional<Resources> ReadResources(const peimage::Image& image, peimage::Anomalies& anomalies) {
    const peimage::Directory dir = image.DirectoryAt(peimage::kResource);
    if (!dir.present || dir.rva == 0) {
        return std::nullopt;
    }
    const std::optional<peimage::Image::Held> held = image.HeldAt(dir.rva);
    if (!held) {
        peimage::Note(anomalies, kResourceOutside);
        return std::nullopt;
    }
    Resources out;
    TreeReader(image, *held, dir.size, out, anomalies).Read();
    return out;
}

std::span<const std::uint8_t> DataOf(const peimage::Image& image, const Leaf& leaf,
                                     std::size_t most) {
    const std::optional<peimage::Image::Held> held = image.HeldAt(leaf.rva);
    const std::uint64_t n = held ? std::min<std::uint64_t>({leaf.size, held->bytes, most}) : 0;
    if (n == 0) {
        return {};
    }
    return image.View()
        .Bytes(held->offset, static_cast<std::size_t>(n))
        .value_or(std::span<const std::uint8_t>{});
}

} // namespace peresource
