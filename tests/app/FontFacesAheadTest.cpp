// The window's faces made ahead on another thread and handed to the drawing
// thread's first FreeType library: the same glyphs as faces opened where they
// are used, handed out once, to the drawing thread only. What is made ahead
// is made once a process, so each test needs a process of its own, as CTest
// runs them.
#include <gtest/gtest.h>

#include <thread>

#include "FontTestSupport.h"
#include "app/FontFacesAhead.h"

namespace {

using fonttest::ExpectSameGlyphs;
using fonttest::FontFile;

// FreeType keeps a face's auto-hinter set-up here once it has hinted a glyph.
bool HinterSetUp(FT_Face face) {
    return face->autohint.data != nullptr;
}

struct Fonts {
    std::string chinese = FontFile("WenQuanYi Micro Hei");
    std::string latin = FontFile("DejaVu Sans");
    std::string bold = FontFile("DejaVu Sans:bold");
};

// Made ahead on a thread of their own, as the program's start does.
void PrepareOnAnotherThread(const std::vector<vm::FaceAhead>& faces) {
    vm::ExpectFontFacesAhead();
    std::thread([&] { vm::PrepareFontFaces(faces); }).join();
}

// Only the Latin face made ahead, its library taken by this thread.
FT_Library LibraryWithLatinFace(const Fonts& fonts) {
    PrepareOnAnotherThread({{fonts.latin, 0, 'o', {}}});
    FT_Library library = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    return library;
}

TEST(FontFacesAhead, TheDrawingThreadGetsThemReadyAndTheSameAsFreshOnes) {
    const Fonts fonts;
    PrepareOnAnotherThread({{fonts.chinese, 0, 0x76EE, {}}, {fonts.latin, 0, 'o', {}}});

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face chinese = nullptr;
    FT_Face latin = nullptr;
    ASSERT_EQ(FT_New_Face(library, fonts.chinese.c_str(), 0, &chinese), 0);
    ASSERT_EQ(FT_New_Face(library, fonts.latin.c_str(), 0, &latin), 0);
    EXPECT_TRUE(HinterSetUp(chinese));
    EXPECT_TRUE(HinterSetUp(latin));

    // A second library is an ordinary one, and its faces are opened anew.
    FT_Library fresh = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&fresh), 0);
    EXPECT_NE(fresh, library);
    FT_Face freshChinese = nullptr;
    FT_Face freshLatin = nullptr;
    ASSERT_EQ(FT_New_Face(fresh, fonts.chinese.c_str(), 0, &freshChinese), 0);
    ASSERT_EQ(FT_New_Face(fresh, fonts.latin.c_str(), 0, &freshLatin), 0);
    EXPECT_FALSE(HinterSetUp(freshChinese));
    ExpectSameGlyphs(freshChinese, chinese);
    ExpectSameGlyphs(freshLatin, latin);

    FT_Done_FreeType(fresh);
    FT_Done_FreeType(library);
}

TEST(FontFacesAhead, EachFaceIsHandedOutOnceAndOthersOpenAsUsual) {
    const Fonts fonts;
    FT_Library library = LibraryWithLatinFace(fonts);
    ASSERT_NE(library, nullptr);

    FT_Face first = nullptr;
    FT_Face again = nullptr;
    FT_Face other = nullptr;
    ASSERT_EQ(FT_New_Face(library, fonts.latin.c_str(), 0, &first), 0);
    ASSERT_EQ(FT_New_Face(library, fonts.latin.c_str(), 0, &again), 0);
    ASSERT_EQ(FT_New_Face(library, fonts.bold.c_str(), 0, &other), 0);
    EXPECT_TRUE(HinterSetUp(first));
    EXPECT_NE(again, first);
    EXPECT_FALSE(HinterSetUp(again));
    EXPECT_FALSE(HinterSetUp(other));
    EXPECT_NE(FT_New_Face(library, "/nonexistent/font.ttf", 0, &other), 0);
    FT_Done_FreeType(library);
}

TEST(FontFacesAhead, OnlyTheDrawingThreadTakesTheLibrary) {
    const Fonts fonts;
    PrepareOnAnotherThread({{fonts.latin, 0, 'o', {}}});

    FT_Library elsewhere = nullptr;
    FT_Face elsewhereFace = nullptr;
    std::thread([&] {
        ASSERT_EQ(FT_Init_FreeType(&elsewhere), 0);
        ASSERT_EQ(FT_New_Face(elsewhere, fonts.latin.c_str(), 0, &elsewhereFace), 0);
    }).join();
    ASSERT_NE(elsewhereFace, nullptr);
    EXPECT_FALSE(HinterSetUp(elsewhereFace));

    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_NE(library, elsewhere);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, fonts.latin.c_str(), 0, &face), 0);
    EXPECT_TRUE(HinterSetUp(face));
    FT_Done_FreeType(elsewhere);
    FT_Done_FreeType(library);
}

TEST(FontFacesAhead, AnEndedLibraryHandsOutNoFace) {
    const Fonts fonts;
    FT_Library library = LibraryWithLatinFace(fonts);
    ASSERT_NE(library, nullptr);
    // Ended with its face never taken: a library made later (at the same
    // address, perhaps) must not hand out that face.
    FT_Done_FreeType(library);
    FT_Library later = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&later), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(later, fonts.latin.c_str(), 0, &face), 0);
    EXPECT_FALSE(HinterSetUp(face));
    FT_Done_FreeType(later);
}

TEST(FontFacesAhead, WithNothingMadeTheDrawingThreadMakesItsOwn) {
    vm::ExpectFontFacesAhead();
    std::thread([] { vm::AbandonFontFaces(); }).join();
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_NE(library, nullptr);
    FT_Done_FreeType(library);
}

TEST(FontFacesAhead, TheWindowsFontsAreFoundByFontconfig) {
    ASSERT_TRUE(FcInit());
    const std::vector<vm::FaceAhead> faces = vm::WindowFontFaces();
    const Fonts fonts;
    bool latin = false;
    bool chinese = false;
    for (const vm::FaceAhead& face : faces) {
        latin = latin ||
                (face.path == fonts.latin && face.character == 'o' && face.family == "DejaVu Sans");
        chinese = chinese || (face.path == fonts.chinese && face.character == 0x76EE &&
                              face.family == "WenQuanYi Micro Hei");
    }
    EXPECT_TRUE(latin);
    EXPECT_TRUE(chinese);
    EXPECT_EQ(faces.size(), 4u) << "regular, bold, condensed bold and the Chinese face";
}

} // namespace
