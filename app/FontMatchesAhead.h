// fontconfig's answers to what Qt's font engines ask for the window's fonts,
// asked ahead on a start-up thread.
//
// Every font engine Qt makes asks fontconfig for its rendering settings
// (hinting, antialiasing): it substitutes a pattern naming the engine's
// family, pixel size, file and face, then matches it against every font.
// That is some 2 million instructions an engine, and the window makes five
// before its first frame, on the main thread. Text with a character the
// window's font lacks (its Chinese captions) has Qt substitute and sort all
// fonts for the fallback families, then match each family by name until one
// holds the character.
//
// Before all that, Qt's font database is filled from fontconfig's list of
// every font, half of the filling, which the main thread waits for.
//
// Substituting, matching, sorting and listing give the same answer for the
// same pattern under the same configuration. This program's
// FcConfigSubstitute, FcFontMatch, FcFontSort and FcFontList (the
// executable's definitions come before the library's) answer a pattern that
// is the same as one asked ahead, value for value and binding for binding,
// with the answer fontconfig gave then (the list, asked once, is handed over
// once), and pass every other question on to fontconfig.
#pragma once

#include <fontconfig/fontconfig.h>

#include <string>
#include <vector>

#include "app/FontFacesAhead.h"

namespace vm {

// What the window's text asks, as Qt asks it.
struct WindowFontQuestions {
    // The faces of its engines, each asked for by the family fontconfig
    // names it first, at this pixel size.
    std::vector<FaceAhead> faces;
    double pixelSize = 0;
    // The family whose fallbacks its text looks up, and the character the
    // fallback is looked up for.
    std::string family;
    FcChar32 character = 0;
};

// On a start-up thread, after FcInit: asks fontconfig those questions and
// keeps the answers for every thread from then on. Only the first call
// counts.
void PrepareFontMatches(const WindowFontQuestions& questions);

// Whether two patterns hold the same objects with the same values, in the
// same order and with the same bindings (strings compared exactly, values of
// other types by fontconfig). Null is the same only as null.
bool SamePattern(const FcPattern* a, const FcPattern* b);

// How many calls have been answered with what was asked ahead, and how many,
// once it was asked, went on to fontconfig.
int PreparedFontAnswers();
int FontQuestionsPassedOn();

} // namespace vm
