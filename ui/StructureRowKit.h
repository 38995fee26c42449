// What the adapters of the structure view share: the texts of values
// (decimal, sizes, flags, UTC times, where an RVA lies), a table of the
// fields of one or more structures read from the file as its rows are
// made, and a part made of several sources one after the other.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pe/FieldTable.h"
#include "ui/StructureRows.h"

namespace vmstruct::kit {

QString Latin(std::string_view text);
QString Decimal(std::uint64_t value);
// "n 字节".
QString Bytes(std::uint64_t value);

// The names of the bits set in value, from a table of (bit, name); bits no
// row names are given in hex.
struct Flag {
    std::uint32_t bit;
    const char* name;
};
QString Flags(std::uint64_t value, std::span<const Flag> flags);

// Seconds since 1970 as a UTC time; "(未设置)" for 0.
QString Stamp(std::uint64_t value);
// Where an RVA lies: its section (or the headers) and its file offset.
QString RvaPlace(const LoadedStructure& loaded, std::uint64_t rva);
// The bytes of the structure that the file holds, from offset on.
ByteSpan Held(const LoadedStructure& loaded, std::int64_t offset, std::int64_t size);

// Where row i lies in a table of groups of rows, first[k] the first row of
// group k (first[0] is 0, in order): the group and the row within it.
std::pair<std::size_t, std::size_t> GroupOf(std::span<const std::size_t> first, std::size_t i);

// ---- A table of fields at one or more places ----

// What a field's value means; a function, or a lambda holding what the
// structure around the field tells (a descriptor's form, a module's name).
using Meaning =
    std::function<QString(const LoadedStructure&, std::string_view field, std::uint64_t value)>;

// One field of a structure at `base`, its value read from the file now
// and, where meaning is given, what it says.
StructureRow FieldRow(const LoadedStructure& loaded, std::int64_t base,
                      const pelayout::Field& field, QString name, const Meaning& meaning = {});

// Structures of one field table: row i is field i % n of structure i / n,
// the structures `stride` bytes apart from `first` (one structure when
// count is 1). Each value is read from the file when its row is made.
class FieldRows : public RowSource {
public:
    FieldRows(const LoadedStructure& loaded, std::vector<pelayout::Field> fields,
              std::int64_t first, std::int64_t stride, std::size_t count, ByteSpan extent,
              Meaning meaning, std::function<QString(std::size_t)> prefix = {})
        : loaded_(loaded), fields_(std::move(fields)), first_(first), stride_(stride),
          count_(count), extent_(extent), meaning_(std::move(meaning)), prefix_(std::move(prefix)) {
    }

    std::size_t Count() const override { return fields_.size() * count_; }

    ByteSpan BytesOf(std::size_t i) const override {
        const pelayout::Place place = Field(i).In(loaded_.Format());
        return {Base(i) + place.offset, place.bytes};
    }

    QString NameOf(std::size_t i) const override {
        const QString name = Latin(Field(i).name);
        return prefix_ ? prefix_(i / fields_.size()) + name : name;
    }

    StructureRow At(std::size_t i) const override {
        return FieldRow(loaded_, Base(i), Field(i), NameOf(i), meaning_);
    }

    ByteSpan Extent() const override { return extent_; }

private:
    const pelayout::Field& Field(std::size_t i) const { return fields_[i % fields_.size()]; }
    std::int64_t Base(std::size_t i) const {
        return first_ + stride_ * static_cast<std::int64_t>(i / fields_.size());
    }

    const LoadedStructure& loaded_;
    std::vector<pelayout::Field> fields_;
    std::int64_t first_;
    std::int64_t stride_;
    std::size_t count_;
    ByteSpan extent_;
    Meaning meaning_;
    std::function<QString(std::size_t)> prefix_;
};

// A part made of several sources, their rows one after the other; its
// extent is the run from the first byte any of them covers to the last.
class ConcatRows : public RowSource {
public:
    explicit ConcatRows(std::vector<std::unique_ptr<RowSource>> parts);

    std::size_t Count() const override { return count_; }
    StructureRow At(std::size_t i) const override;
    ByteSpan BytesOf(std::size_t i) const override;
    QString NameOf(std::size_t i) const override;
    ByteSpan Extent() const override { return extent_; }

private:
    // The source of row i and the row within it.
    std::pair<const RowSource*, std::size_t> Locate(std::size_t i) const;

    std::vector<std::unique_ptr<RowSource>> parts_;
    std::vector<std::size_t> first_; // the first row of each source
    std::size_t count_ = 0;
    ByteSpan extent_;
};

} // namespace vmstruct::kit
