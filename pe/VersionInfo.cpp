/*
 * Turns the raw bytes of a version resource into fixed version numbers, string tables and language
 * pairs. ReadVersionInfo finds the resource and its bytes, and ParseVersionInfo hands them to a
 * Parser, which reads the root block and walks its children, each level through the same
 * ReadBlock, ValueEnd and ForEachChild steps. Bad lengths or keys do not throw: they add a code to
 * the shared anomaly list, and parsing goes on with what is left.
 */
#include "pe/VersionInfo.h"

#include <algorithm>
#include <cctype>

#include "pe/FileView.h"
#include "pe/Utf16.h"

namespace peversion {

namespace {

// A block as read: where it starts and ends (clipped), its header, its
// key and where its value starts.
struct Block {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::string key;
    std::uint32_t value = 0; // == end when the key has no NUL
};

// Offsets here count from the first byte of data_, and a block's end never exceeds its parent's,
// so key and value scans can index data_ directly. The span and the anomaly list are borrowed and
// must outlive the parser.
class Parser {
public:
    Parser(std::span<const std::uint8_t> data, std::uint32_t rva, peimage::Anomalies& anomalies)
        : data_(data), view_(data), rva_(rva), anomalies_(anomalies) {}

    VersionInfo Parse() {
        VersionInfo info;
        const auto size = static_cast<std::uint32_t>(data_.size());
        std::optional<Block> root = ReadBlock(0, size, true);
        if (!root) {
            return info;
        }
        if (root->key != "VS_VERSION_INFO") {
            Note(kVersionBadKey);
        }
        // The root's value is binary, so its wValueLength counts bytes. A length of 0 leaves
        // info.fixed empty without an anomaly.
        const std::uint32_t valueEnd = ValueEnd(*root, 1);
        if (root->valueLength != 0) {
            info.fixed = ReadFixed(root->value, valueEnd);
        }
        ForEachChild(*root, valueEnd, [&](const Block& child) {
            if (child.key == "StringFileInfo") {
                ReadStringFileInfo(child, info);
            } else if (child.key == "VarFileInfo") {
                ReadVarFileInfo(child, info);
            } else {
                Note(kVersionUnknownBlock);
            }
        });
        return info;
    }

private:
    void Note(std::string_view code) { peimage::Note(anomalies_, code); }

    // The offset at the next 32-bit boundary of the image.
    std::uint32_t Align(std::uint64_t offset) const {
        // Rounding is done on the RVA, not on the offset: with rva_ 0x1002, offset 7 gives 0x100C,
        // which is offset 10, not 8. The 64-bit sum cannot wrap near the top of the 32-bit range.
        const std::uint64_t at = (std::uint64_t{rva_} + offset + 3) & ~std::uint64_t{3};
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(at - rva_, data_.size()));
    }

    std::uint16_t Word(std::uint32_t offset, const pelayout::Field& field) const {
        return static_cast<std::uint16_t>(
            pelayout::ReadField(view_, offset, pelayout::Format::PE32, field).value_or(0));
    }

    // The block at start within its parent's end; absent where it cannot be
    // read or stepped over. The root's length is clipped to the resource.
    std::optional<Block> ReadBlock(std::uint32_t start, std::uint32_t parentEnd, bool root) {
        // The subtraction is unsigned, so start must not be past parentEnd; the root starts at 0
        // and ForEachChild calls only while at < b.end.
        if (parentEnd - start < kBlockHeaderSize) {
            Note(kVersionLengthShort);
            return std::nullopt;
        }
        Block b;
        b.start = start;
        const std::uint32_t length = Word(start, kBlockFields[kLength]);
        b.valueLength = Word(start, kBlockFields[kValueLength]);
        b.type = Word(start, kBlockFields[kType]);
        if (length == 0) {
            Note(kVersionLengthZero);
            if (!root) {
                return std::nullopt;
            }
            b.end = parentEnd;
        } else if (length < kBlockHeaderSize) {
            Note(kVersionLengthShort);
            return std::nullopt;
        } else if (length > parentEnd - start) {
            Note(kVersionLengthPastEnd);
            // A clipped child takes up the rest of its parent, so no sibling is read after it.
            b.end = parentEnd;
        } else {
            b.end = start + length;
        }
        // The key: UTF-16 units up to their NUL, within the block.
        std::uint32_t at = start + kBlockHeaderSize;
        // Testing at + 2 against b.end first keeps data_[at + 1] within the block.
        while (at + 2 <= b.end && (data_[at] != 0 || data_[at + 1] != 0)) {
            at += 2;
        }
        b.key = Text(start + kBlockHeaderSize, at);
        if (at + 2 > b.end) {
            Note(kVersionKeyCut);
            b.value = b.end;
        } else {
            // For a root at an aligned RVA, the 15-unit key ends at 6 + 30 = 36, its NUL at 38,
            // and the value starts at 40. The minimum matters when padding would reach past the
            // block.
            b.value = std::min(Align(at + 2), b.end);
        }
        return b;
    }

    // Where the block's value ends: wValueLength units of unitBytes,
    // clipped to the block.
    std::uint32_t ValueEnd(const Block& b, std::uint32_t unitBytes) {
        // Computed in 64 bits so a large wValueLength cannot wrap. The result lies between b.value
        // and b.end, which lets callers subtract without underflow.
        const std::uint64_t end = std::uint64_t{b.value} + std::uint64_t{b.valueLength} * unitBytes;
        if (end > b.end) {
            Note(kVersionValuePastEnd);
            return b.end;
        }
        return static_cast<std::uint32_t>(end);
    }

    // Each child from the boundary after `from` to the block's end; each
    // child at least a header long, so the walk ends.
    template <typename F> void ForEachChild(const Block& b, std::uint32_t from, F&& each) {
        std::uint32_t at = std::min(Align(from), b.end);
        while (at < b.end) {
            // Without a usable length the next sibling cannot be located, so the walk stops. One
            // to five bytes left over after the last child also end here, noted as a short length.
            const std::optional<Block> child = ReadBlock(at, b.end, false);
            if (!child) {
                return;
            }
            each(*child);
            at = std::min(Align(child->end), b.end);
        }
    }

    std::string Text(std::uint32_t from, std::uint32_t to) {
        peutf16::Utf8 text = peutf16::ToUtf8(data_.subspan(from, to - from));
        if (!text.exact) {
            Note(kVersionTextNotUtf16);
        }
        return std::move(text.text);
    }

    std::optional<Fixed> ReadFixed(std::uint32_t from, std::uint32_t to) {
        if (to - from < kFixedSize) {
            Note(kVersionFixedCut);
            return std::nullopt;
        }
        Fixed fixed;
        for (std::size_t i = 0; i < fixed.values.size(); ++i) {
            fixed.values[i] = static_cast<std::uint32_t>(
                pelayout::ReadField(view_, from, pelayout::Format::PE32, kFixedFields[i])
                    .value_or(0));
        }
        // A wrong signature discards all the values, not just this one.
        if (fixed[kSignature] != kFixedSignature) {
            Note(kVersionFixedSignature);
            return std::nullopt;
        }
        return fixed;
    }

    void ReadStringFileInfo(const Block& info, VersionInfo& out) {
        // wValueLength counts UTF-16 units when wType is 1 and bytes otherwise, hence the factor
        // of 2 or 1.
        ForEachChild(info, ValueEnd(info, info.type == 1 ? 2 : 1), [&](const Block& t) {
            Table table;
            table.key = t.key;
            // Exactly eight hex digits means std::stoul can neither throw nor exceed 32 bits.
            // "040904B0" gives language 0x0409 and code page 0x04B0. With any other key the table
            // is still kept, its two numbers unset.
            if (t.key.size() == 8 && std::all_of(t.key.begin(), t.key.end(), [](char c) {
                    return std::isxdigit(static_cast<unsigned char>(c));
                })) {
                const unsigned long both = std::stoul(t.key, nullptr, 16);
                table.language = static_cast<std::uint16_t>(both >> 16);
                table.codePage = static_cast<std::uint16_t>(both & 0xFFFF);
            } else {
                Note(kVersionTableKey);
            }
            ForEachChild(t, ValueEnd(t, t.type == 1 ? 2 : 1), [&](const Block& s) {
                // The text up to its NUL, at most wValueLength units.
                const std::uint32_t end = ValueEnd(s, 2);
                std::uint32_t at = s.value;
                while (at + 2 <= end && (data_[at] != 0 || data_[at + 1] != 0)) {
                    at += 2;
                }
                table.strings.push_back({s.key, Text(s.value, at)});
            });
            // Moved only after the inner walk, whose lambda fills table by reference.
            out.tables.push_back(std::move(table));
        });
    }

    void ReadVarFileInfo(const Block& info, VersionInfo& out) {
        ForEachChild(info, ValueEnd(info, info.type == 1 ? 2 : 1), [&](const Block& var) {
            if (var.key != "Translation") {
                Note(kVersionUnknownBlock);
                return;
            }
            const std::uint32_t end = ValueEnd(var, 1);
            // Four bytes make one little-endian pair: 09 04 B0 04 gives 0x0409 and 0x04B0. One to
            // three trailing bytes are dropped without an anomaly.
            for (std::uint32_t at = var.value; at + 4 <= end; at += 4) {
                out.translations.emplace_back(
                    static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8)),
                    static_cast<std::uint16_t>(data_[at + 2] | (data_[at + 3] << 8)));
            }
        });
    }

    std::span<const std::uint8_t> data_;
    peview::FileView view_; // the resource's bytes alone: no field read past them
    std::uint32_t rva_;
    peimage::Anomalies& anomalies_;
};

} // namespace

// Each dword holds two 16-bit parts, high half first: 0x000A0000 and 0x4A610001 give
// "10.0.19041.1".
std::string DottedVersion(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + '.' + std::to_string(ms & 0xFFFF) + '.' +
           std::to_string(ls >> 16) + '.' + std::to_string(ls & 0xFFFF);
}

std::string Fixed::FileVersion() const {
    return DottedVersion((*this)[kFileVersionMS], (*this)[kFileVersionLS]);
}

std::string Fixed::ProductVersion() const {
    return DottedVersion((*this)[kProductVersionMS], (*this)[kProductVersionLS]);
}

// rva must be the address of data's first byte, or the alignment of values and children shifts. An
// unreadable root gives an empty VersionInfo, with the reason in anomalies.
VersionInfo ParseVersionInfo(std::span<const std::uint8_t> data, std::uint32_t rva,
                             peimage::Anomalies& anomalies) {
    return Parser(data, rva, anomalies).Parse();
}

std::optional<VersionInfo> ReadVersionInfo(const peimage::Image& image,
                                           const peresource::Resources& resources,
                                           peimage::Anomalies& anomalies) {
    const peresource::Leaf* leaf = resources.FirstOfType(peresource::kTypeVersion);
    if (leaf == nullptr) {
        return std::nullopt;
    }
    // A block's wLength is a WORD: the root holds at most 0xFFFF bytes.
    constexpr std::size_t kMost = 0xFFFF;
    const std::span<const std::uint8_t> data = peresource::DataOf(image, *leaf, kMost);
    if (data.empty()) {
        peimage::Note(anomalies, kVersionDataOutside);
        return std::nullopt;
    }
    // The declared size is capped as the read was, so a 70000-byte resource that yields 65535
    // bytes is not reported as cut.
    if (data.size() < std::min<std::size_t>(leaf->size, kMost)) {
        peimage::Note(anomalies, kVersionDataCut);
    }
    return ParseVersionInfo(data, leaf->rva, anomalies);
}

} // namespace peversion
