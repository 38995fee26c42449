// The main thread's FreeType library and the window's font faces, made
// ahead on the font start-up thread while the application object connects to
// the display.
//
// Qt's font engines open every face with FT_New_Face in a FreeType library
// of the drawing thread's own, made by FT_Init_FreeType on first use. The
// first hinted glyph of a face then sets up FreeType's auto-hinter for it:
// it sorts every character of the face by script and measures the blue
// zones from a few hundred glyphs, some 6 million instructions for the
// Chinese face and one million for each Latin one, all on the main thread
// before the first frame. This program's FT_Init_FreeType and FT_New_Face
// (the executable's definitions come before the library's) hand the drawing
// thread a library made on the start-up thread, holding those faces with
// their hinter already set up. A face is the same whichever thread set it up,
// so the glyphs are the same; a face that was not made ahead is opened as
// usual.
#pragma once

#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vm {

struct FaceAhead {
    std::string path;
    FT_Long index = 0;
    FT_ULong character = 0; // a character whose glyph sets up the hinter
    std::string family;     // the family fontconfig names the face by first
};

// On the drawing thread, before the start-up thread runs: from now on that
// thread's first FT_Init_FreeType waits for PrepareFontFaces (or
// AbandonFontFaces) and takes its library.
void ExpectFontFacesAhead();
// On the start-up thread: makes the library and the faces. Faces that cannot
// be opened are left out.
void PrepareFontFaces(const std::vector<FaceAhead>& faces);
// On the start-up thread, when PrepareFontFaces will not run (or failed):
// the drawing thread makes its library itself.
void AbandonFontFaces();

// The faces of the window's font as fontconfig matches them: the sans font
// regular, bold and condensed bold (the edits' font), and the font of its
// Chinese captions. Needs FcInit.
std::vector<FaceAhead> WindowFontFaces();

// The character of the window's first Chinese caption (目), which the sans
// font lacks: the Chinese face is the one that holds it.
inline constexpr FT_ULong kFirstChineseCharacter = 0x76EE;

// The generic family name Qt's platform theme gives when the desktop sets
// no font of its own.
inline constexpr char kGenericSansFamily[] = "Sans Serif";

// The question Qt's font database asks fontconfig to look up the fallback
// families of a family: the name, "sans-serif" as a weak alternative,
// upright. The caller owns it; null when out of memory.
FcPattern* FallbackFamiliesQuestion(const char* family);

// The family fontconfig resolves Qt's generic "Sans Serif" to, asked as Qt
// asks when it looks the generic name up (its fallback families' question,
// in the default language): the family Qt's first text in that font would
// find. Empty when nothing matches. Needs FcInit.
std::string SansSerifFamily();

// What FT_Init_FreeType and FT_New_Face ask first: the prepared library, on
// the drawing thread, once; a prepared face of that library, once each.
bool TakePreparedLibrary(FT_Library* library);
bool TakePreparedFace(FT_Library library, const char* path, FT_Long index, FT_Face* face);
// What FT_Done_FreeType tells first: the library and its faces are gone.
void ForgetPreparedLibrary(FT_Library library);

} // namespace vm
