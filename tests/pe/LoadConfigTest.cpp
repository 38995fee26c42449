// The load configuration reader on built PE32 and PE32+ images: the
// fields at their places in each format, and only those within Size,
// within the directory entry's Size and within the bytes the file holds.
#include <gtest/gtest.h>

#include <vector>

#include "LoadedImage.h"
#include "pe/LoadConfig.h"
#include "support/PeImageBuilder.h"

namespace {

using petest::HasAnomaly;
using petest::LoadedImage;
using testpe::Bytes;
using testpe::PeImageBuilder;

constexpr std::uint32_t kRdata = 0x2000;

// A structure of `bytes` bytes whose byte i is i + 1 (so that every field
// has a value of its own), its Size field set.
std::vector<std::uint8_t> Pattern(std::size_t bytes, std::uint32_t size) {
    Bytes b;
    for (std::size_t i = 0; i < bytes; ++i) {
        b.Put8(i, static_cast<std::uint8_t>(i + 1));
    }
    b.Put32(0, size);
    return b.data();
}

// The value the pattern gives the field of `width` bytes at `offset`.
std::uint64_t PatternValue(std::size_t offset, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= std::uint64_t{static_cast<std::uint8_t>(offset + static_cast<std::size_t>(i) + 1)}
             << (8 * i);
    }
    return v;
}

Bytes Image(bool plus, std::uint32_t rva, std::uint32_t directorySize,
            const std::vector<std::uint8_t>& structure) {
    PeImageBuilder b;
    if (plus) {
        b.Pe32Plus();
    }
    b.Section({".text", 0x1000, 0x1000, 0x400, 0x200, 0x60000020})
        .Section({".rdata", kRdata, 0x400, 0x600, 0x400, 0x40000040})
        .Directory(testpe::kDirLoadConfig, rva, directorySize);
    if (!structure.empty()) {
        b.Data(rva, structure);
    }
    return b.Build();
}

struct Read {
    std::optional<peloadconfig::LoadConfig> config;
    peimage::Anomalies anomalies;
};

Read ReadOf(const Bytes& image) {
    const LoadedImage loaded(image);
    EXPECT_TRUE(loaded.Loaded());
    Read r;
    r.config = peloadconfig::ReadLoadConfig(loaded.Image(), r.anomalies);
    return r;
}

struct Place {
    const char* name;
    std::size_t offset;
    int width;
};

// Where IMAGE_LOAD_CONFIG_DIRECTORY32 and 64 keep the fields of their
// first releases (up to GuardFlags) that the two formats place apart.
const Place kPe32[] = {
    {"Size", 0, 4},
    {"TimeDateStamp", 4, 4},
    {"MajorVersion", 8, 2},
    {"DeCommitFreeBlockThreshold", 24, 4},
    {"VirtualMemoryThreshold", 40, 4},
    {"ProcessHeapFlags", 44, 4},
    {"ProcessAffinityMask", 48, 4},
    {"CSDVersion", 52, 2},
    {"EditList", 56, 4},
    {"SecurityCookie", 60, 4},
    {"SEHandlerTable", 64, 4},
    {"SEHandlerCount", 68, 4},
    {"GuardCFCheckFunctionPointer", 72, 4},
    {"GuardCFDispatchFunctionPointer", 76, 4},
    {"GuardCFFunctionTable", 80, 4},
    {"GuardCFFunctionCount", 84, 4},
    {"GuardFlags", 88, 4},
};
const Place kPe32Plus[] = {
    {"Size", 0, 4},
    {"TimeDateStamp", 4, 4},
    {"MajorVersion", 8, 2},
    {"DeCommitFreeBlockThreshold", 24, 8},
    {"VirtualMemoryThreshold", 56, 8},
    {"ProcessAffinityMask", 64, 8},
    {"ProcessHeapFlags", 72, 4},
    {"CSDVersion", 76, 2},
    {"EditList", 80, 8},
    {"SecurityCookie", 88, 8},
    {"SEHandlerTable", 96, 8},
    {"SEHandlerCount", 104, 8},
    {"GuardCFCheckFunctionPointer", 112, 8},
    {"GuardCFDispatchFunctionPointer", 120, 8},
    {"GuardCFFunctionTable", 128, 8},
    {"GuardCFFunctionCount", 136, 8},
    {"GuardFlags", 144, 4},
};

TEST(LoadConfigTest, FieldsAtTheirPlacesInEachFormat) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::uint32_t size = plus ? 148 : 92; // up to GuardFlags
        const Read r = ReadOf(Image(plus, kRdata, size, Pattern(0x140, size)));
        ASSERT_TRUE(r.config);
        EXPECT_TRUE(r.anomalies.empty()) << r.anomalies.front();
        EXPECT_EQ(r.config->Size(), size);
        for (const Place& p :
             plus ? std::span<const Place>(kPe32Plus) : std::span<const Place>(kPe32)) {
            SCOPED_TRACE(p.name);
            const std::uint64_t want = p.offset == 0 ? size : PatternValue(p.offset, p.width);
            EXPECT_EQ(r.config->Field(p.name), want);
        }
        // The first field past GuardFlags is past Size.
        EXPECT_FALSE(r.config->Field("CodeIntegrityFlags"));
        EXPECT_FALSE(r.config->Field("GuardMemcpyFunctionPointer"));
    }
}

// Only whole fields within the least of Size, the entry's Size and the
// bytes the file holds.
TEST(LoadConfigTest, NeverPastSizeTheDirectoryOrTheFile) {
    struct Case {
        const char* name;
        std::uint32_t size;          // the structure's Size
        std::uint32_t rva;           // where it lies
        std::uint32_t directorySize; // the entry's
        const char* lastPresent;     // the last field read
        const char* firstAbsent;     // the next field, not read
        std::vector<std::string_view> anomalies;
    };
    const Case cases[] = {
        {"Size cuts SecurityCookie", 62, kRdata, 0x5C, "EditList", "SecurityCookie", {}},
        {"Size 0xFFFFFFFF, entry 0x40",
         0xFFFFFFFF,
         kRdata,
         0x40,
         "SecurityCookie",
         "SEHandlerTable",
         {peloadconfig::kLoadConfigPastDirectory}},
        {"Size and entry 0xFFFFFFFF, 0x50 bytes left in .rdata",
         0xFFFFFFFF,
         kRdata + 0x400 - 0x50,
         0xFFFFFFFF,
         "GuardCFDispatchFunctionPointer",
         "GuardCFFunctionTable",
         {peloadconfig::kLoadConfigCut}},
        {"Size 0xFFFFFFFF past the entry and the file",
         0xFFFFFFFF,
         kRdata + 0x400 - 0x50,
         0x1000,
         "GuardCFDispatchFunctionPointer",
         "GuardCFFunctionTable",
         {peloadconfig::kLoadConfigPastDirectory, peloadconfig::kLoadConfigCut}},
        {"Size 0", 0, kRdata, 0x5C, "Size", "TimeDateStamp", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t room = kRdata + 0x400 - c.rva;
        const Read r = ReadOf(Image(false, c.rva, c.directorySize, Pattern(room, c.size)));
        ASSERT_TRUE(r.config);
        EXPECT_EQ(r.config->Size(), c.size);
        const std::size_t last = peloadconfig::FieldIndex(c.lastPresent);
        ASSERT_LT(last + 1, peloadconfig::kLoadConfigFieldCount);
        EXPECT_EQ(peloadconfig::kLoadConfigFields[last + 1].name, c.firstAbsent);
        for (std::size_t i = 0; i < peloadconfig::kLoadConfigFieldCount; ++i) {
            EXPECT_EQ(r.config->fields[i].has_value(), i <= last)
                << peloadconfig::kLoadConfigFields[i].name;
        }
        ASSERT_EQ(r.anomalies.size(), c.anomalies.size());
        for (const std::string_view code : c.anomalies) {
            EXPECT_TRUE(HasAnomaly(r.anomalies, code)) << code;
        }
    }
}

TEST(LoadConfigTest, NoneWithoutTheDirectoryOrItsSize) {
    const Read absent = ReadOf(Image(false, 0, 0x40, {}));
    EXPECT_FALSE(absent.config);
    EXPECT_TRUE(absent.anomalies.empty());

    const Read nowhere = ReadOf(Image(true, 0x90000, 0x40, {}));
    EXPECT_FALSE(nowhere.config);
    EXPECT_EQ(nowhere.anomalies,
              peimage::Anomalies{std::string(peloadconfig::kLoadConfigUnreadable)});
}

} // namespace
