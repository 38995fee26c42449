// Structures as tables of fields: a structure's fields read by their places
// in each format, absent where a format has none or the file does not hold
// them; and the header table, from which the reader, the save, the window,
// the report and the JSON are made, holding each field once.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pe/FieldTable.h"
#include "pe/FileView.h"
#include "pe/HeaderFields.h"
#include "pe/Utiles.h"
#include "support/PeImageBuilder.h"

namespace {

using pelayout::Field;
using pelayout::Format;

// A structure of a kind the PE format has more of: a field in both
// formats, one wider in PE32+, one only in PE32.
constexpr Field kThing[] = {
    pelayout::Both("Flags", 0, 4),
    {"Address", {4, 4}, {4, 8}},
    {"Old", {8, 2}, {}},
};

TEST(FieldTable, FieldsAreReadAtTheirPlacesInEachFormat) {
    const std::vector<std::uint8_t> bytes = {0xEE, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x03,
                                             0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    const peview::FileView view(bytes);
    // The structure starts one byte into the file.
    EXPECT_EQ(pelayout::ReadField(view, 1, Format::PE32, kThing[0]), 0x44332211u);
    EXPECT_EQ(pelayout::ReadField(view, 1, Format::PE32, kThing[1]), 0x04030201u);
    EXPECT_EQ(pelayout::ReadField(view, 1, Format::PE32Plus, kThing[1]), 0x0807060504030201u);
    EXPECT_EQ(pelayout::ReadField(view, 1, Format::PE32, kThing[2]), 0x0605u);
    EXPECT_FALSE(pelayout::ReadField(view, 1, Format::PE32Plus, kThing[2]).has_value())
        << "PE32+ has no such field";
    // Cut by the end of the file: absent, or by the window's rule.
    EXPECT_FALSE(pelayout::ReadField(view, 6, Format::PE32Plus, kThing[1]).has_value());
    EXPECT_EQ(pelayout::ReadFieldAsShown(view, 13, Format::PE32, kThing[0]), 0x0B0B0A09u);
    EXPECT_EQ(pelayout::ReadFieldAsShown(view, 1, Format::PE32Plus, kThing[2]), 0u);
}

// Each field once: its name (the JSON key) is its own, a row the window
// shows has a label, and a data directory field lies in its entry of the
// directory in both formats.
TEST(HeaderFields, EveryFieldIsOneRowOfItsOwn) {
    std::set<std::string_view> names;
    for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
        SCOPED_TRACE(std::string(row.field.name));
        EXPECT_TRUE(names.insert(row.field.name).second) << "a name used twice";
        if (row.entry != 0 || !row.reportLabel.empty()) {
            EXPECT_NE(row.member, nullptr) << "shown, so held by the record";
        }
        if (row.entry != 0) {
            EXPECT_NE(row.windowLabel, nullptr);
            EXPECT_EQ(pelayout::RowOfEntry(row.entry), &row);
        }
        if (row.directory >= 0) {
            for (const Format f : {Format::PE32, Format::PE32Plus}) {
                const std::int64_t entry = pelayout::DirectoryEntry(f, row.directory);
                const pelayout::Place place = row.field.In(f);
                EXPECT_TRUE(place.offset == entry || place.offset == entry + 4);
                EXPECT_EQ(place.bytes, 4);
            }
        }
    }
}

// The reader puts each row's field, read at its place in the file's
// format, into the row's member: every row of a header whose every byte
// differs, in both formats.
TEST(HeaderFields, TheReaderFillsEveryRowFromItsPlace) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        testpe::PeImageBuilder b;
        if (plus) {
            b.Pe32Plus();
        }
        testpe::Bytes image = b.Build();
        const std::uint32_t pe = image.Get32(0x3C);
        // Distinct bytes over the COFF header and the optional header, the
        // magic kept.
        for (std::size_t i = 4; i < 24 + (plus ? 240u : 224u); ++i) {
            if (i != 24 && i != 25) {
                image.Put8(pe + i, static_cast<std::uint8_t>(i * 7 + 3));
            }
        }
        image.Put16(pe + 20, plus ? 240 : 224); // the section table where it was
        image.Put16(pe + 6, 0);                 // no sections
        const peview::FileView view(image.data());
        TFileStruct info;
        ReadFileStruct(view, "t.exe", info);
        ASSERT_EQ(info.Status, kStatusLoaded);
        const Format format = plus ? Format::PE32Plus : Format::PE32;
        for (const pelayout::HeaderRow& row : pelayout::kHeaderRows) {
            SCOPED_TRACE(std::string(row.field.name));
            if (row.member == nullptr) {
                continue; // read for the JSON only (HeaderValuesTest)
            }
            const std::optional<std::uint64_t> expected =
                pelayout::ReadField(view, pe, format, row.field);
            EXPECT_EQ(RecordValue(info, row, format), expected.value_or(0));
        }
    }
}

} // namespace
