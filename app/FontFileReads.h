// Font faces opened on a stream that reads the file instead of mapping it;
// see FontFileReads.cpp.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

namespace vm {

// FT_New_Face's contract: opens face `index` of the font file at `path`.
FT_Error OpenFontFileFace(FT_Library library, const char* path, FT_Long index, FT_Face* face);

} // namespace vm
