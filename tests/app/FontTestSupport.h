// Fonts for the tests of the program's font file reads: the window's fonts
// as fontconfig finds them, and the glyphs of two faces compared bit for bit.
#pragma once

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace fonttest {

// The file fontconfig gives for a family: the fonts the window draws with.
inline std::string FontFile(const char* family) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* path = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        file = reinterpret_cast<const char*>(path);
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

inline FT_Error OpenMapped(FT_Library library, const std::string& path, FT_Long index,
                           FT_Face* face) {
    FT_Open_Args args{};
    args.flags = FT_OPEN_PATHNAME;
    args.pathname = const_cast<char*>(path.c_str());
    return FT_Open_Face(library, &args, index, face);
}

struct Glyph {
    FT_Error error = 0;
    FT_Glyph_Metrics metrics{};
    FT_Vector advance{};
    unsigned rows = 0, width = 0;
    int left = 0, top = 0;
    std::vector<unsigned char> bits;
};

// Hinted (light, as the window's text is) and rendered at the window's size.
inline Glyph LoadGlyph(FT_Face face, FT_UInt index) {
    Glyph glyph;
    glyph.error = FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT);
    if (glyph.error == 0) {
        glyph.error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    }
    if (glyph.error != 0) {
        return glyph;
    }
    const FT_GlyphSlot slot = face->glyph;
    glyph.metrics = slot->metrics;
    glyph.advance = slot->advance;
    glyph.rows = slot->bitmap.rows;
    glyph.width = slot->bitmap.width;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    for (unsigned row = 0; row < slot->bitmap.rows; ++row) {
        const unsigned char* line = slot->bitmap.buffer + row * slot->bitmap.pitch;
        glyph.bits.insert(glyph.bits.end(), line, line + slot->bitmap.width);
    }
    return glyph;
}

// The same hinted glyphs, at the window's size and one more, in `got` as in
// `expected`.
inline void ExpectSameGlyphs(FT_Face expected, FT_Face got) {
    for (const FT_UInt pixels : {11u, 13u}) {
        ASSERT_EQ(FT_Set_Pixel_Sizes(expected, 0, pixels), 0);
        ASSERT_EQ(FT_Set_Pixel_Sizes(got, 0, pixels), 0);
        // The window's own characters first (the hinter sets itself up
        // on the first glyph), then glyphs from all over the face.
        std::vector<FT_UInt> glyphs;
        for (const FT_ULong ch : {0x76EEul, 0x6807ul, 0x41ul, 0x30ul, 0x67ul}) { // 目 标 A 0 g
            glyphs.push_back(FT_Get_Char_Index(expected, ch));
        }
        const FT_UInt step = static_cast<FT_UInt>(expected->num_glyphs / 150 + 1);
        for (FT_UInt g = 0; g < static_cast<FT_UInt>(expected->num_glyphs); g += step) {
            glyphs.push_back(g);
        }
        for (const FT_UInt g : glyphs) {
            const Glyph want = LoadGlyph(expected, g);
            const Glyph have = LoadGlyph(got, g);
            ASSERT_EQ(have.error, want.error) << "glyph " << g;
            EXPECT_EQ(std::memcmp(&have.metrics, &want.metrics, sizeof have.metrics), 0)
                << "glyph " << g;
            EXPECT_EQ(have.advance.x, want.advance.x) << "glyph " << g;
            EXPECT_EQ(have.rows, want.rows) << "glyph " << g;
            EXPECT_EQ(have.width, want.width) << "glyph " << g;
            EXPECT_EQ(have.left, want.left) << "glyph " << g;
            EXPECT_EQ(have.top, want.top) << "glyph " << g;
            EXPECT_EQ(have.bits, want.bits) << "glyph " << g;
        }
    }
}

} // namespace fonttest
