// Faces opened on the program's reading stream against FreeType's own
// opening of the same file (which maps it): the same faces, the same
// metrics, the same hinted glyphs to the bit; and failures that leave no
// descriptor open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "app/FontFileReads.h"
#include "support/PeImageBuilder.h"

namespace {

using fonttest::ExpectSameGlyphs;
using fonttest::FontFile;
using fonttest::OpenMapped;

int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (::readdir(dir) != nullptr) {
        ++count;
    }
    ::closedir(dir);
    return count;
}

class FontFileReadsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&library_), 0); }
    void TearDown() override { FT_Done_FreeType(library_); }

    // Both ways of opening give the same face, glyph for glyph.
    void ExpectSameFace(const std::string& path, FT_Long index) {
        SCOPED_TRACE(path + " face " + std::to_string(index));
        FT_Face mapped = nullptr;
        FT_Face read = nullptr;
        ASSERT_EQ(OpenMapped(library_, path, index, &mapped), 0);
        ASSERT_EQ(vm::OpenFontFileFace(library_, path.c_str(), index, &read), 0);
        // FreeType's own stream of a mapped file has no read function.
        EXPECT_NE(read->stream->read, nullptr) << "the face should be read, not mapped";
        EXPECT_EQ(mapped->stream->read, nullptr);
        EXPECT_EQ(read->num_faces, mapped->num_faces);
        EXPECT_EQ(read->num_glyphs, mapped->num_glyphs);
        EXPECT_STREQ(read->family_name, mapped->family_name);
        EXPECT_STREQ(read->style_name, mapped->style_name);
        EXPECT_EQ(read->units_per_EM, mapped->units_per_EM);
        // Ours is a stream of the caller's, which FreeType flags.
        EXPECT_EQ(read->face_flags & ~FT_FACE_FLAG_EXTERNAL_STREAM, mapped->face_flags);
        ExpectSameGlyphs(mapped, read);
        FT_Done_Face(read);
        FT_Done_Face(mapped);
    }

    FT_Library library_ = nullptr;
};

TEST_F(FontFileReadsTest, FacesAndGlyphsAreThoseOfTheMappedFile) {
    const std::string chinese = FontFile("WenQuanYi Micro Hei");
    const std::string latin = FontFile("DejaVu Sans");
    ASSERT_NE(chinese.find("wqy-microhei"), std::string::npos) << chinese;
    ASSERT_NE(latin.find("DejaVuSans"), std::string::npos) << latin;
    ExpectSameFace(chinese, 0);
    ExpectSameFace(chinese, 1); // the collection's second face
    ExpectSameFace(latin, 0);
}

// The program's FT_New_Face, the one Qt's font engines call, is this
// stream's: the executable's definition comes before the library's.
TEST_F(FontFileReadsTest, NewFaceOpensOnTheReadingStream) {
    const std::string latin = FontFile("DejaVu Sans");
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library_, latin.c_str(), 0, &face), 0);
    EXPECT_NE(face->stream->read, nullptr);
    EXPECT_TRUE(face->face_flags & FT_FACE_FLAG_EXTERNAL_STREAM);
    FT_Done_Face(face);
}

TEST_F(FontFileReadsTest, FailuresAnswerAsFreeTypeAndCloseTheFile) {
    const std::string latin = FontFile("DejaVu Sans");
    std::vector<std::uint8_t> head(2000);
    {
        std::ifstream in(latin, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    const testpe::TempFile empty(std::vector<std::uint8_t>{}, "empty.ttf");
    const testpe::TempFile text(std::vector<std::uint8_t>(4096, 'x'), "text.ttf");
    const testpe::TempFile cut(head, "cut.ttf");
    struct Case {
        const char* what;
        std::string path;
        FT_Long index;
        bool freeTypeOpens; // FreeType's own open gives the same error
    };
    const Case cases[] = {
        {"a missing file", empty.dir() + "/none.ttf", 0, false},
        {"a directory", empty.dir(), 0, false},
        {"an empty file", empty.path(), 0, false},
        {"not a font", text.path(), 0, true},
        {"a font cut short", cut.path(), 0, true},
        {"a face the file lacks", latin, 5, true},
    };
    const int before = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FT_Face face = nullptr;
        const FT_Error error = vm::OpenFontFileFace(library_, c.path.c_str(), c.index, &face);
        EXPECT_NE(error, 0);
        if (c.freeTypeOpens) {
            FT_Face mapped = nullptr;
            EXPECT_EQ(error, OpenMapped(library_, c.path, c.index, &mapped));
        }
        EXPECT_EQ(OpenDescriptors(), before);
    }
    FT_Face face = nullptr;
    EXPECT_EQ(vm::OpenFontFileFace(library_, nullptr, 0, &face), FT_Err_Invalid_Argument);
    ASSERT_EQ(vm::OpenFontFileFace(library_, latin.c_str(), 0, &face), 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    FT_Done_Face(face);
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
