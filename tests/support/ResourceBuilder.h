// Builds a resource section for the tests: the tables of the tree depth
// first from its root, then the names, then the data entries, then each
// resource's bytes (8-aligned), as linkers lay them out; and VS_VERSIONINFO
// blocks with their lengths and 32-bit alignment worked out. Any byte can
// be patched after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/PeImageBuilder.h"

namespace testpe {

// A key of a level: an id, or a name.
struct ResourceKey {
    std::uint32_t id = 0;
    std::optional<std::u16string> name;

    static ResourceKey Id(std::uint32_t id) { return {id, std::nullopt}; }
    static ResourceKey Named(std::u16string name) { return {0, std::move(name)}; }
};

// An entry: a table of children, or (leaf) a resource's bytes.
struct ResourceNode {
    ResourceKey key;
    std::vector<ResourceNode> children;
    std::vector<std::uint8_t> data;
    bool leaf = false;
    std::uint32_t codePage = 0;

    static ResourceNode Table(ResourceKey key, std::vector<ResourceNode> children) {
        return {std::move(key), std::move(children), {}, false, 0};
    }
    static ResourceNode Leaf(ResourceKey key, std::vector<std::uint8_t> data,
                             std::uint32_t codePage = 0) {
        return {std::move(key), {}, std::move(data), true, codePage};
    }
};

inline std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> out;
    for (const char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

class ResourceSectionBuilder {
public:
    // The section's bytes, for a section at rva.
    static Bytes Build(const std::vector<ResourceNode>& types, std::uint32_t rva) {
        ResourceSectionBuilder b;
        b.WriteTable(types);
        std::size_t at = b.out_.size();
        for (const auto& [entry, name] : b.names_) {
            b.out_.Put32(entry, 0x80000000u | static_cast<std::uint32_t>(at));
            b.out_.Put16(at, static_cast<std::uint16_t>(name.size()));
            b.out_.PutBytes(at + 2, Utf16Bytes(name));
            at += 2 + 2 * name.size();
        }
        at = (at + 3) & ~std::size_t{3};
        std::size_t data = at + 16 * b.leaves_.size();
        for (const auto& [entry, leaf] : b.leaves_) {
            data = (data + 7) & ~std::size_t{7};
            b.out_.Put32(entry, static_cast<std::uint32_t>(at));
            b.out_.Put32(at, rva + static_cast<std::uint32_t>(data));
            b.out_.Put32(at + 4, static_cast<std::uint32_t>(leaf->data.size()));
            b.out_.Put32(at + 8, leaf->codePage);
            b.out_.Put32(at + 12, 0);
            b.out_.PutBytes(data, leaf->data);
            at += 16;
            data += leaf->data.size();
        }
        b.out_.Resize(std::max(b.out_.size(), data));
        return b.out_;
    }

private:
    // Writes a table and, after it, the tables below it; its offset.
    std::size_t WriteTable(const std::vector<ResourceNode>& nodes) {
        const std::size_t at = out_.size();
        std::vector<const ResourceNode*> order;
        for (const ResourceNode& n : nodes) {
            if (n.key.name) {
                order.push_back(&n);
            }
        }
        const auto named = static_cast<std::uint16_t>(order.size());
        for (const ResourceNode& n : nodes) {
            if (!n.key.name) {
                order.push_back(&n);
            }
        }
        out_.Resize(at + 16 + 8 * order.size());
        out_.Put16(at + 12, named);
        out_.Put16(at + 14, static_cast<std::uint16_t>(order.size() - named));
        for (std::size_t i = 0; i < order.size(); ++i) {
            const ResourceNode& n = *order[i];
            const std::size_t entry = at + 16 + 8 * i;
            if (n.key.name) {
                names_.emplace_back(entry, *n.key.name);
            } else {
                out_.Put32(entry, n.key.id);
            }
            if (n.leaf) {
                leaves_.emplace_back(entry + 4, &n);
            } else {
                const std::size_t below = WriteTable(n.children);
                out_.Put32(entry + 4, 0x80000000u | static_cast<std::uint32_t>(below));
            }
        }
        return at;
    }

    Bytes out_;
    std::vector<std::pair<std::size_t, std::u16string>> names_;
    std::vector<std::pair<std::size_t, const ResourceNode*>> leaves_;
};

// The usual three levels: type, id 1, language.
inline ResourceNode OneResource(std::uint32_t type, std::uint32_t language,
                                std::vector<std::uint8_t> data) {
    return ResourceNode::Table(
        ResourceKey::Id(type),
        {ResourceNode::Table(ResourceKey::Id(1),
                             {ResourceNode::Leaf(ResourceKey::Id(language), std::move(data))})});
}

// An image whose section ".rsrc" at RVA 0x1000 (file offset 0x400) holds
// the bytes, the resource directory entry pointing at it with their size
// (or `directorySize`). The section's raw data is the bytes rounded up to
// 0x200.
inline Bytes ImageWithResources(const Bytes& rsrc, bool pe32Plus = false,
                                std::optional<std::uint32_t> directorySize = std::nullopt) {
    const auto size = static_cast<std::uint32_t>(rsrc.size());
    const std::uint32_t raw = (size + 0x1FF) & ~0x1FFu;
    PeImageBuilder builder;
    if (pe32Plus) {
        builder.Pe32Plus();
    }
    builder.Section({".rsrc", 0x1000, size, 0x400, raw, 0x40000040})
        .Directory(kDirResource, 0x1000, directorySize.value_or(size));
    Bytes image = builder.Build();
    image.PutBytes(0x400, rsrc.data());
    return image;
}

// A VS_VERSIONINFO-style block: key, value (text: wValueLength in UTF-16
// units, else in bytes) and children.
struct VersionBlock {
    std::u16string key;
    std::vector<std::uint8_t> value;
    bool text = false;
    std::vector<VersionBlock> children;

    // The block's bytes, wLength without the padding after the last child.
    Bytes Build() const {
        Bytes out;
        const std::vector<std::uint8_t> name = Utf16Bytes(key + u'\0');
        out.PutBytes(6, name);
        std::size_t at = (6 + name.size() + 3) & ~std::size_t{3};
        out.Resize(at);
        out.PutBytes(at, value);
        at += value.size();
        for (const VersionBlock& child : children) {
            at = (at + 3) & ~std::size_t{3};
            const Bytes b = child.Build();
            out.Resize(at);
            out.PutBytes(at, b.data());
            at += b.size();
        }
        out.Resize(at);
        out.Put16(0, static_cast<std::uint16_t>(at));
        out.Put16(2, static_cast<std::uint16_t>(text ? value.size() / 2 : value.size()));
        out.Put16(4, text ? 1 : 0);
        return out;
    }

    static VersionBlock String(std::u16string key, const std::u16string& value) {
        return {std::move(key), Utf16Bytes(value + u'\0'), true, {}};
    }
};

// VS_FIXEDFILEINFO with its signature and the given dwords after it.
inline std::vector<std::uint8_t> FixedFileInfo(const std::vector<std::uint32_t>& after) {
    Bytes out;
    out.Resize(52);
    out.Put32(0, 0xFEEF04BD);
    for (std::size_t i = 0; i < after.size() && i < 12; ++i) {
        out.Put32(4 + 4 * i, after[i]);
    }
    return out.data();
}

} // namespace testpe
