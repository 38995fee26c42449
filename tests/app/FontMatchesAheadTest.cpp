// fontconfig's answers asked ahead: a question asked the way Qt's font
// engines ask it gets the answer fontconfig itself gives, from what was asked
// ahead; any other question goes to fontconfig. What is asked ahead is asked
// once a process, so each test needs a process of its own, as CTest runs them.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/FontFacesAhead.h"
#include "app/FontMatchesAhead.h"
#include "ui/WindowFontSize.h"

namespace {

using vm::SamePattern;

// fontconfig's own FcFontMatch and FcFontSort, past the program's.
FcPattern* FontconfigMatch(FcPattern* pattern, FcResult* result) {
    using Match = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);
    // RTLD_NEXT looks up the name in the objects loaded after the executable, and so finds
    // fontconfig's function instead of the program's own of the same name. The static keeps the
    // address after the first call.
    static const auto real = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
    return real(nullptr, pattern, result);
}

// Passes no trimming and no character set, the same arguments the test gives FcFontSort, so that
// the two sets can be compared font by font.
FcFontSet* FontconfigSort(FcPattern* pattern, FcResult* result) {
    using Sort = FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*);
    static const auto real = reinterpret_cast<Sort>(::dlsym(RTLD_NEXT, "FcFontSort"));
    return real(nullptr, pattern, FcFalse, nullptr, result);
}

// fontconfig's strings are of unsigned char; only the pointer type changes here, and the text is
// still the caller's.
const FcChar8* Text(const char* text) {
    return reinterpret_cast<const FcChar8*>(text);
}

// The type tag tells fontconfig which union member to read, so the two must be set together. The
// value only borrows text, which FcPatternAdd copies when the value is added.
FcValue StringValue(const char* text) {
    FcValue value{};
    value.type = FcTypeString;
    value.u.s = Text(text);
    return value;
}

// A font engine's question as Qt 6's fontconfig database builds it.
FcPattern* EngineQuestion(const vm::FaceAhead& face, double pixelSize) {
    // FcPatternAdd binds its values strongly, and the size goes in as a double even when it is a
    // whole number. Both matter, since answers asked ahead are found only for a question that
    // agrees in binding and number type. The caller owns the pattern.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAdd(pattern, FC_FAMILY, StringValue(face.family.c_str()), FcTrue);
    FcPatternAdd(pattern, FC_FILE, StringValue(face.path.c_str()), FcTrue);
    FcValue index{};
    index.type = FcTypeInteger;
    index.u.i = static_cast<int>(face.index);
    FcPatternAdd(pattern, FC_INDEX, index, FcTrue);
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    return pattern;
}

// The question for the fallback families of a family, as Qt builds it.
FcPattern* FallbackQuestion(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, Text(family.c_str()));
    // Appended after the family and bound weakly, so that it serves as a fallback and does not
    // compete with the family asked for.
    FcPatternAddWeak(pattern, FC_FAMILY, StringValue("sans-serif"), FcTrue);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    return pattern;
}

// What the window asks about: the family leads to the fallback question, and each face to one
// engine's question.
struct Window {
    std::string family;
    std::vector<vm::FaceAhead> faces;
};

// The window's questions asked ahead on a thread of their own, as the
// program's start does.
Window AskAhead() {
    // The configuration has to be loaded before the family and the faces can be looked up in it.
    EXPECT_TRUE(FcInit());
    Window window{vm::SansSerifFamily(), vm::WindowFontFaces()};
    EXPECT_FALSE(window.family.empty());
    EXPECT_EQ(window.faces.size(), 4u);
    // The join comes before the return, so the preparation has run to its end when a test first
    // reads the counters or asks a question.
    std::thread(vm::PrepareFontMatches,
                vm::WindowFontQuestions{window.faces, vm::kWindowFontPixels, window.family,
                                        vm::kFirstChineseCharacter})
        .join();
    return window;
}

// Two patterns that should be equal, one for the program's functions and one for fontconfig's.
// Whoever receives them destroys both.
struct Substituted {
    FcPattern* answered;
    FcPattern* fontconfigs;
};

// The same question substituted by the program's FcConfigSubstitute and by
// fontconfig's own, then completed with the defaults.
Substituted SubstituteBoth(FcPattern* question) {
    // Works on copies and destroys the question at the end, so callers can pass a newly built
    // pattern straight in and must not use it afterwards.
    FcPattern* answered = FcPatternDuplicate(question);
    FcPattern* fontconfigs = FcPatternDuplicate(question);
    EXPECT_TRUE(FcConfigSubstitute(nullptr, answered, FcMatchPattern));
    // With no second pattern this does the same work as FcConfigSubstitute, but under a name of
    // its own, so it gives fontconfig's answer without a dlsym lookup.
    EXPECT_TRUE(FcConfigSubstituteWithPat(nullptr, fontconfigs, nullptr, FcMatchPattern));
    EXPECT_TRUE(SamePattern(answered, fontconfigs));
    // The defaults fill in what the configuration left unset, so they come after the substitution
    // and after the comparison of its bare result.
    FcDefaultSubstitute(answered);
    FcDefaultSubstitute(fontconfigs);
    FcPatternDestroy(question);
    return {answered, fontconfigs};
}

// Asks the first question through the program's FcFontMatch and the second past it, then compares
// pattern and result code. The answers are destroyed here; the questions stay with the caller.
void ExpectSameMatch(FcPattern* answeredQuestion, FcPattern* fontconfigsQuestion) {
    // Both codes start at the same value, so the comparison below is well defined even if a call
    // leaves its code unset.
    FcResult answeredResult = FcResultNoId;
    FcResult fontconfigsResult = FcResultNoId;
    FcPattern* answered = FcFontMatch(nullptr, answeredQuestion, &answeredResult);
    FcPattern* fontconfigs = FontconfigMatch(fontconfigsQuestion, &fontconfigsResult);
    ASSERT_NE(answered, nullptr);
    EXPECT_TRUE(SamePattern(answered, fontconfigs));
    EXPECT_EQ(answeredResult, fontconfigsResult);
    FcPatternDestroy(answered);
    FcPatternDestroy(fontconfigs);
}

TEST(FontMatchesAhead, EachEngineGetsFontconfigsOwnAnswersFromWhatWasAskedAhead) {
    const Window window = AskAhead();
    for (const vm::FaceAhead& face : window.faces) {
        SCOPED_TRACE(face.path);
        // Read anew for each face, so that the difference checked below is that of a single
        // engine: one substitution and one match. The calls that go past the program's functions
        // add nothing to it.
        const int before = vm::PreparedFontAnswers();
        const Substituted both = SubstituteBoth(EngineQuestion(face, vm::kWindowFontPixels));
        // Qt sets the face index again after the defaults.
        for (FcPattern* pattern : {both.answered, both.fontconfigs}) {
            // Adding alone would append a second index beside the first, so the old value is
            // removed before the new one goes in.
            FcPatternDel(pattern, FC_INDEX);
            FcPatternAddInteger(pattern, FC_INDEX, static_cast<int>(face.index));
        }
        ExpectSameMatch(both.answered, both.fontconfigs);
        EXPECT_EQ(vm::PreparedFontAnswers(), before + 2) << "the substitution and the match";
        FcPatternDestroy(both.answered);
        FcPatternDestroy(both.fontconfigs);
    }
}

TEST(FontMatchesAhead, TheFallbacksAreSortedAndMatchedByNameAsFontconfigDoes) {
    const Window window = AskAhead();
    const int before = vm::PreparedFontAnswers();
    const Substituted both = SubstituteBoth(FallbackQuestion(window.family));
    FcResult answeredResult = FcResultNoId;
    FcResult fontconfigsResult = FcResultNoId;
    // Both sorts get substituted questions, as the match does, and the counter read before them
    // takes in the substitution too.
    FcFontSet* answered = FcFontSort(nullptr, both.answered, FcFalse, nullptr, &answeredResult);
    FcFontSet* fontconfigs = FontconfigSort(both.fontconfigs, &fontconfigsResult);
    ASSERT_NE(answered, nullptr);
    ASSERT_NE(fontconfigs, nullptr);
    EXPECT_EQ(answeredResult, fontconfigsResult);
    ASSERT_EQ(answered->nfont, fontconfigs->nfont);
    for (int i = 0; i < answered->nfont; ++i) {
        // Compares pointers, not contents: both sets must refer to the very same patterns, in the
        // same order.
        EXPECT_EQ(answered->fonts[i], fontconfigs->fonts[i]) << i; // fontconfig's own patterns
    }
    EXPECT_EQ(vm::PreparedFontAnswers(), before + 2) << "the substitution and the sort";

    // Each fallback family by name, in the sort's order, up to the first
    // that holds the window's first Chinese character.
    std::vector<std::string> tried = {window.family};
    bool found = false;
    for (int i = 0; i < answered->nfont && !found; ++i) {
        FcChar8* name = nullptr;
        ASSERT_EQ(FcPatternGetString(answered->fonts[i], FC_FAMILY, 0, &name), FcResultMatch);
        const std::string family = reinterpret_cast<const char*>(name);
        if (std::find(tried.begin(), tried.end(), family) != tried.end()) {
            continue;
        }
        tried.push_back(family);
        SCOPED_TRACE(family);
        const int earlier = vm::PreparedFontAnswers();
        FcPattern* question = FcPatternCreate();
        FcPatternAddString(question, FC_FAMILY, name);
        // One pattern serves both sides here, as it was neither substituted nor completed with
        // defaults. That is also why the counter goes up by one and not by two.
        ExpectSameMatch(question, question);
        EXPECT_EQ(vm::PreparedFontAnswers(), earlier + 1);
        FcResult result = FcResultNoId;
        // Asked past the program's function, so that looking into the match for the character
        // leaves the counter alone.
        FcPattern* match = FontconfigMatch(question, &result);
        FcCharSet* characters = nullptr;
        // The character set belongs to the match, so it is examined before the match is destroyed.
        found = FcPatternGetCharSet(match, FC_CHARSET, 0, &characters) == FcResultMatch &&
                FcCharSetHasChar(characters, vm::kFirstChineseCharacter);
        FcPatternDestroy(match);
        FcPatternDestroy(question);
    }
    EXPECT_TRUE(found) << "no fallback family holds 目";
    // The set can go only now: the names read in the loop point into its patterns.
    FcFontSetDestroy(answered);
    FcFontSetDestroy(fontconfigs);
    FcPatternDestroy(both.answered);
    FcPatternDestroy(both.fontconfigs);
}

// The list Qt's font database is filled from is handed over once, as
// fontconfig lists it; asked again, fontconfig lists it again.
TEST(FontMatchesAhead, TheListOfEveryFontIsHandedOverOnce) {
    AskAhead();
    const auto qtsObjects = [] {
        // The names end at a null pointer. Variadic arguments are not converted to a parameter's
        // type, so the cast supplies a char pointer.
        return FcObjectSetBuild(FC_CHARSET, FC_LANG, FC_INDEX, FC_FILE, FC_SPACING, FC_SLANT,
                                FC_WEIGHT, FC_STYLE, FC_FAMILY, FC_FOUNDRY, FC_SCALABLE,
                                FC_PIXEL_SIZE, FC_WIDTH, FC_FAMILYLANG, FC_CAPABILITY,
                                static_cast<char*>(nullptr));
    };
    // An empty pattern sets no condition, so every font fits it.
    FcPattern* every = FcPatternCreate();
    FcObjectSet* objects = qtsObjects();
    using List = FcFontSet* (*)(FcConfig*, FcPattern*, FcObjectSet*);
    static const auto fontconfigs = reinterpret_cast<List>(::dlsym(RTLD_NEXT, "FcFontList"));
    // Listed past the program's FcFontList, so that the one list made ahead is still there for the
    // loop.
    FcFontSet* expected = fontconfigs(nullptr, every, objects);
    ASSERT_NE(expected, nullptr);
    ASSERT_GT(expected->nfont, 0);
    // The first round must be answered from the prepared list (answers up by 1, questions passed
    // on by 0), the second by fontconfig (0 and 1). Both must hold the same fonts in the same
    // order.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        const int answered = vm::PreparedFontAnswers();
        const int passedOn = vm::FontQuestionsPassedOn();
        FcFontSet* listed = FcFontList(nullptr, every, objects);
        ASSERT_NE(listed, nullptr);
        ASSERT_EQ(listed->nfont, expected->nfont);
        for (int i = 0; i < listed->nfont; ++i) {
            EXPECT_TRUE(SamePattern(listed->fonts[i], expected->fonts[i])) << i;
        }
        EXPECT_EQ(vm::PreparedFontAnswers(), answered + (time == 1 ? 1 : 0));
        EXPECT_EQ(vm::FontQuestionsPassedOn(), passedOn + (time == 1 ? 0 : 1));
        FcFontSetDestroy(listed);
    }
    // Fewer objects is another list.
    FcObjectSet* fewer = FcObjectSetBuild(FC_FAMILY, FC_FILE, static_cast<char*>(nullptr));
    // Only the counter is of interest here, so the list returned is destroyed at once.
    const int answered = vm::PreparedFontAnswers();
    FcFontSetDestroy(FcFontList(nullptr, every, fewer));
    EXPECT_EQ(vm::PreparedFontAnswers(), answered);
    FcObjectSetDestroy(fewer);
    FcFontSetDestroy(expected);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(every);
}

TEST(FontMatchesAhead, OtherQuestionsGoToFontconfig) {
    const Window window = AskAhead();
    // Read once for the whole test: none of the questions below may add to it, which the last line
    // checks for all of them together.
    const int before = vm::PreparedFontAnswers();
    // Another size, and a family named in another case.
    vm::FaceAhead otherCase = window.faces.front();
    for (char& c : otherCase.family) {
        // "DejaVu Sans" becomes "dejavu sans". The cast is needed because tolower is undefined for
        // a negative char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (FcPattern* question : {EngineQuestion(window.faces.front(), 12),
                                EngineQuestion(otherCase, vm::kWindowFontPixels)}) {
        const Substituted both = SubstituteBoth(question);
        // A question that was not prepared must still get fontconfig's own answer, not merely be
        // left out of the count.
        ExpectSameMatch(both.answered, both.fontconfigs);
        FcPatternDestroy(both.answered);
        FcPatternDestroy(both.fontconfigs);
    }
    // The very question of an engine, under another configuration.
    FcConfig* other = FcConfigCreate();
    // The pattern equals a prepared one, so the configuration alone tells this question from it.
    FcPattern* question = EngineQuestion(window.faces.front(), vm::kWindowFontPixels);
    EXPECT_TRUE(FcConfigSubstitute(other, question, FcMatchPattern));
    FcPatternDestroy(question);
    FcConfigDestroy(other);
    EXPECT_EQ(vm::PreparedFontAnswers(), before);
}

// Leaves out AskAhead, so the calls go through the program's functions with nothing prepared. The
// count is compared with zero itself, which holds only in a process where no other test has asked
// ahead.
TEST(FontMatchesAhead, NothingIsAnsweredBeforeTheQuestionsAreAsked) {
    ASSERT_TRUE(FcInit());
    const std::vector<vm::FaceAhead> faces = vm::WindowFontFaces();
    ASSERT_FALSE(faces.empty());
    const Substituted both = SubstituteBoth(EngineQuestion(faces.front(), vm::kWindowFontPixels));
    ExpectSameMatch(both.answered, both.fontconfigs);
    EXPECT_EQ(vm::PreparedFontAnswers(), 0);
    FcPatternDestroy(both.answered);
    FcPatternDestroy(both.fontconfigs);
}

// Patterns are the same only value for value, in order, binding for binding,
// strings in the same case, numbers of the same type.
TEST(FontMatchesAhead, SamePatternComparesEveryValueAndBinding) {
    // The pattern the others are measured against: two families, the first strong and the second
    // weak, then a file, a size held as a double and an index held as an integer.
    const auto base = [](FcPattern* pattern) {
        FcPatternAddString(pattern, FC_FAMILY, Text("DejaVu Sans"));
        FcPatternAddWeak(pattern, FC_FAMILY, StringValue("sans-serif"), FcTrue);
        FcPatternAddString(pattern, FC_FILE, Text("/fonts/DejaVuSans.ttf"));
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, 11);
        FcPatternAddInteger(pattern, FC_INDEX, 0);
    };
    struct Case {
        const char* what;
        std::function<void(FcPattern*)> build;
        bool same;
    };
    const Case cases[] = {
        {"the same values", base, true},
        {"built in another order",
         [](FcPattern* p) {
             // Only the order in which the objects are added differs. The two families keep
             // theirs, and that is the order that counts.
             FcPatternAddInteger(p, FC_INDEX, 0);
             FcPatternAddDouble(p, FC_PIXEL_SIZE, 11);
             FcPatternAddString(p, FC_FILE, Text("/fonts/DejaVuSans.ttf"));
             FcPatternAddString(p, FC_FAMILY, Text("DejaVu Sans"));
             FcPatternAddWeak(p, FC_FAMILY, StringValue("sans-serif"), FcTrue);
         },
         true},
        {"a weak value strong",
         [](FcPattern* p) {
             FcPatternAddString(p, FC_FAMILY, Text("DejaVu Sans"));
             // FcPatternAddString binds strongly, so the text is the same and only the binding
             // differs from the base.
             FcPatternAddString(p, FC_FAMILY, Text("sans-serif"));
             FcPatternAddString(p, FC_FILE, Text("/fonts/DejaVuSans.ttf"));
             FcPatternAddDouble(p, FC_PIXEL_SIZE, 11);
             FcPatternAddInteger(p, FC_INDEX, 0);
         },
         false},
        {"the values of an object in another order",
         [](FcPattern* p) {
             // Each family keeps its binding and only their places change, which matters because
             // the first value is the preferred one.
             FcPatternAddWeak(p, FC_FAMILY, StringValue("sans-serif"), FcTrue);
             FcPatternAddString(p, FC_FAMILY, Text("DejaVu Sans"));
             FcPatternAddString(p, FC_FILE, Text("/fonts/DejaVuSans.ttf"));
             FcPatternAddDouble(p, FC_PIXEL_SIZE, 11);
             FcPatternAddInteger(p, FC_INDEX, 0);
         },
         false},
        {"a file name in another case",
         [](FcPattern* p) {
             FcPatternAddString(p, FC_FAMILY, Text("DejaVu Sans"));
             FcPatternAddWeak(p, FC_FAMILY, StringValue("sans-serif"), FcTrue);
             FcPatternAddString(p, FC_FILE, Text("/fonts/dejavusans.ttf"));
             FcPatternAddDouble(p, FC_PIXEL_SIZE, 11);
             FcPatternAddInteger(p, FC_INDEX, 0);
         },
         false},
        {"the size as an integer",
         [](FcPattern* p) {
             FcPatternAddString(p, FC_FAMILY, Text("DejaVu Sans"));
             FcPatternAddWeak(p, FC_FAMILY, StringValue("sans-serif"), FcTrue);
             FcPatternAddString(p, FC_FILE, Text("/fonts/DejaVuSans.ttf"));
             // An integer 11 in place of the double 11. The two are equal as numbers, so this case
             // fails unless the types are compared as well.
             FcPatternAddInteger(p, FC_PIXEL_SIZE, 11);
             FcPatternAddInteger(p, FC_INDEX, 0);
         },
         false},
        {"another size",
         [&base](FcPattern* p) {
             base(p);
             // Takes the 11 away first; otherwise the pattern would hold two sizes, 11 and 12, and
             // test a different thing.
             FcPatternDel(p, FC_PIXEL_SIZE);
             FcPatternAddDouble(p, FC_PIXEL_SIZE, 12);
         },
         false},
        {"one object more",
         [&base](FcPattern* p) {
             base(p);
             FcPatternAddInteger(p, FC_SLANT, FC_SLANT_ROMAN);
         },
         false},
        {"one value less",
         [&base](FcPattern* p) {
             base(p);
             // Values are numbered from 0, so this removes "sans-serif" and leaves "DejaVu Sans"
             // as the only family.
             FcPatternRemove(p, FC_FAMILY, 1);
         },
         false},
    };
    FcPattern* reference = FcPatternCreate();
    base(reference);
    for (const Case& c : cases) {
        FcPattern* pattern = FcPatternCreate();
        c.build(pattern);
        // Asked both ways round, because a comparison that walks only its first pattern would miss
        // an extra object or value in the second.
        EXPECT_EQ(SamePattern(reference, pattern), c.same) << c.what;
        EXPECT_EQ(SamePattern(pattern, reference), c.same) << c.what;
        FcPatternDestroy(pattern);
    }
    // Two null patterns count as the same, and a null one differs from a real one on either side.
    EXPECT_TRUE(SamePattern(nullptr, nullptr));
    EXPECT_FALSE(SamePattern(reference, nullptr));
    EXPECT_FALSE(SamePattern(nullptr, reference));
    FcPatternDestroy(reference);
}

} // namespace
