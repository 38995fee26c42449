#include "app/FontMatchesAhead.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <set>

namespace vm {
namespace {

// fontconfig's own entry points, which this program's stand before.
FcBool RealSubstitute(FcConfig* config, FcPattern* pattern, FcMatchKind kind) {
    // FcConfigSubstitute is FcConfigSubstituteWithPat without a font.
    return FcConfigSubstituteWithPat(config, pattern, nullptr, kind);
}

FcPattern* RealMatch(FcConfig* config, FcPattern* pattern, FcResult* result) {
    using Match = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);
    static const auto real = reinterpret_cast<Match>(::dlsym(RTLD_NEXT, "FcFontMatch"));
    if (real == nullptr) {
        *result = FcResultNoMatch;
        return nullptr;
    }
    return real(config, pattern, result);
}

FcFontSet* RealSort(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** coverage,
                    FcResult* result) {
    using Sort = FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*);
    static const auto real = reinterpret_cast<Sort>(::dlsym(RTLD_NEXT, "FcFontSort"));
    if (real == nullptr) {
        *result = FcResultNoMatch;
        return nullptr;
    }
    return real(config, pattern, trim, coverage, result);
}

FcFontSet* RealList(FcConfig* config, FcPattern* pattern, FcObjectSet* objects) {
    using List = FcFontSet* (*)(FcConfig*, FcPattern*, FcObjectSet*);
    static const auto real = reinterpret_cast<List>(::dlsym(RTLD_NEXT, "FcFontList"));
    return real != nullptr ? real(config, pattern, objects) : nullptr;
}

// One question and fontconfig's answer: a substituted pattern, a match or
// the fonts of a sort (untrimmed, without their coverage).
struct Answer {
    FcPattern* question = nullptr;
    FcPattern* pattern = nullptr;
    FcFontSet* fonts = nullptr;
    FcResult result = FcResultNoMatch;
    FcChar32 hash = 0; // the question's, set when the answers are published
};

struct Answers {
    FcConfig* config = nullptr; // the configuration they were asked under
    std::vector<Answer> substitutions;
    std::vector<Answer> matches;
    std::vector<Answer> sorts;
    // The list of every font Qt's font database is filled from: asked once,
    // so handed over once, to be freed by the one who asked.
    FcPattern* listQuestion = nullptr;
    FcObjectSet* listObjects = nullptr;
    mutable std::atomic<FcFontSet*> list{nullptr};
};

// Written once, by the first PrepareFontMatches, and read by every thread
// after; what it points to does not change and is kept for the program's
// life (its patterns are some kilobytes).
std::atomic<const Answers*> gAnswers{nullptr};
std::atomic<int> gAnswered{0};
std::atomic<int> gPassedOn{0};

const Answers* AnswersFor(FcConfig* config) {
    const Answers* answers = gAnswers.load(std::memory_order_acquire);
    if (answers == nullptr) {
        return nullptr;
    }
    // The configuration is fontconfig's current one unless one is named;
    // answers from another configuration would be another's.
    if (config == nullptr) {
        config = FcConfigGetCurrent();
    }
    return config == answers->config ? answers : nullptr;
}

// The questions of the window's engines share their long family lists and
// differ late, in the file: a hash tells most of them apart at once.
const Answer* Find(const std::vector<Answer>& answers, const FcPattern* question) {
    if (answers.empty()) {
        return nullptr;
    }
    const FcChar32 hash = FcPatternHash(question);
    for (const Answer& answer : answers) {
        if (answer.hash == hash && SamePattern(answer.question, question)) {
            return &answer;
        }
    }
    return nullptr;
}

bool SameValue(const FcValue& a, const FcValue& b) {
    if (a.type != b.type) {
        return false;
    }
    // fontconfig's own comparison takes strings in any case; a file name
    // in another case is another file.
    if (a.type == FcTypeString) {
        return std::strcmp(reinterpret_cast<const char*>(a.u.s),
                           reinterpret_cast<const char*>(b.u.s)) == 0;
    }
    return FcValueEqual(a, b) != FcFalse;
}

bool AnyBoundAsSame(const FcPattern* pattern) {
    FcPatternIter it;
    FcPatternIterStart(pattern, &it);
    for (bool more = FcPatternIterIsValid(pattern, &it); more;
         more = FcPatternIterNext(pattern, &it)) {
        for (int id = 0; id < FcPatternIterValueCount(pattern, &it); ++id) {
            FcValue value{};
            FcValueBinding binding = FcValueBindingStrong;
            if (FcPatternIterGetValue(pattern, &it, id, &value, &binding) == FcResultMatch &&
                binding == FcValueBindingSame) {
                return true;
            }
        }
    }
    return false;
}

// Makes `pattern` hold what `from` holds. fontconfig adds values strong or
// weak only, so `from` must bind none as "same".
bool CopyInto(FcPattern* pattern, const FcPattern* from) {
    std::vector<std::string> objects;
    FcPatternIter it;
    FcPatternIterStart(pattern, &it);
    for (bool more = FcPatternIterIsValid(pattern, &it); more;
         more = FcPatternIterNext(pattern, &it)) {
        objects.emplace_back(FcPatternIterGetObject(pattern, &it));
    }
    for (const std::string& object : objects) {
        FcPatternDel(pattern, object.c_str());
    }
    FcPatternIterStart(from, &it);
    for (bool more = FcPatternIterIsValid(from, &it); more; more = FcPatternIterNext(from, &it)) {
        const char* object = FcPatternIterGetObject(from, &it);
        // Each value put first, from the last: appending would walk the
        // list each time.
        for (int id = FcPatternIterValueCount(from, &it) - 1; id >= 0; --id) {
            FcValue value{};
            FcValueBinding binding = FcValueBindingStrong;
            if (FcPatternIterGetValue(from, &it, id, &value, &binding) != FcResultMatch ||
                binding == FcValueBindingSame) {
                return false;
            }
            const FcBool added = binding == FcValueBindingWeak
                                     ? FcPatternAddWeak(pattern, object, value, FcFalse)
                                     : FcPatternAdd(pattern, object, value, FcFalse);
            if (added == FcFalse) {
                return false;
            }
        }
    }
    return true;
}

FcPattern* StringPattern(const char* object, const std::string& value) {
    FcPattern* pattern = FcPatternCreate();
    if (pattern != nullptr) {
        FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8*>(value.c_str()));
    }
    return pattern;
}

// An engine's question as Qt's font engine asks it: its family, pixel size,
// file and face; after the substitutions, the face index once more.
FcPattern* EngineQuestion(const FaceAhead& face, double pixelSize) {
    FcPattern* pattern = StringPattern(FC_FAMILY, face.family);
    if (pattern == nullptr) {
        return nullptr;
    }
    FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(face.path.c_str()));
    FcPatternAddInteger(pattern, FC_INDEX, static_cast<int>(face.index));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    return pattern;
}

void SetIndexAgain(FcPattern* pattern, int index) {
    FcPatternDel(pattern, FC_INDEX);
    FcPatternAddInteger(pattern, FC_INDEX, index);
}

// Substitutes a copy of `question` and keeps the answer. Returns the
// substituted copy, or null.
FcPattern* KeepSubstitution(Answers& answers, FcPattern* question) {
    FcPattern* substituted = FcPatternDuplicate(question);
    if (substituted == nullptr || RealSubstitute(nullptr, substituted, FcMatchPattern) == FcFalse) {
        if (substituted != nullptr) {
            FcPatternDestroy(substituted);
        }
        FcPatternDestroy(question);
        return nullptr;
    }
    if (AnyBoundAsSame(substituted)) {
        FcPatternDestroy(question);
    } else {
        answers.substitutions.push_back({question, FcPatternDuplicate(substituted)});
    }
    return substituted;
}

// Matches `question` (which the answer keeps) and returns the match.
const FcPattern* KeepMatch(Answers& answers, FcPattern* question) {
    Answer answer;
    answer.question = question;
    answer.pattern = RealMatch(nullptr, question, &answer.result);
    answers.matches.push_back(answer);
    return answer.pattern;
}

// The question substituted (the answer kept) and completed with the
// defaults, as Qt does before it matches or sorts; null when it cannot be.
FcPattern* Completed(Answers& answers, FcPattern* question) {
    FcPattern* substituted = question != nullptr ? KeepSubstitution(answers, question) : nullptr;
    if (substituted != nullptr) {
        FcDefaultSubstitute(substituted);
    }
    return substituted;
}

void AskForEngine(Answers& answers, const FaceAhead& face, double pixelSize) {
    FcPattern* completed = Completed(answers, EngineQuestion(face, pixelSize));
    if (completed == nullptr) {
        return;
    }
    SetIndexAgain(completed, static_cast<int>(face.index));
    KeepMatch(answers, completed);
}

bool Holds(const FcPattern* match, FcChar32 character) {
    FcCharSet* characters = nullptr;
    return match != nullptr &&
           FcPatternGetCharSet(match, FC_CHARSET, 0, &characters) == FcResultMatch &&
           FcCharSetHasChar(characters, character) != FcFalse;
}

// The sort of every font for the fallback families of `family`, then the
// match of each family by name, in the sort's order, up to the first that
// holds `character`.
void AskForFallbacks(Answers& answers, const std::string& family, FcChar32 character) {
    FcPattern* completed = Completed(answers, FallbackFamiliesQuestion(family.c_str()));
    if (completed == nullptr) {
        return;
    }
    Answer sort;
    sort.question = completed;
    sort.fonts = RealSort(nullptr, completed, FcFalse, nullptr, &sort.result);
    answers.sorts.push_back(sort);
    if (sort.fonts == nullptr) {
        return;
    }
    // A font of many families is asked for by the first.
    constexpr std::size_t kMostFamilies = 16;
    std::set<std::string> asked = {family};
    for (int i = 0; i < sort.fonts->nfont && asked.size() <= kMostFamilies; ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(sort.fonts->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch ||
            !asked.insert(reinterpret_cast<const char*>(name)).second) {
            continue;
        }
        FcPattern* byName = StringPattern(FC_FAMILY, reinterpret_cast<const char*>(name));
        if (byName == nullptr) {
            return;
        }
        if (Holds(KeepMatch(answers, byName), character)) {
            return;
        }
    }
}

// The list Qt's font database is filled from, as Qt asks for it: every
// font, with these objects.
void AskForList(Answers& answers) {
    answers.listQuestion = FcPatternCreate();
    answers.listObjects =
        FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_SPACING, FC_FILE, FC_INDEX,
                         FC_LANG, FC_CHARSET, FC_FOUNDRY, FC_SCALABLE, FC_PIXEL_SIZE, FC_WIDTH,
                         FC_FAMILYLANG, FC_CAPABILITY, static_cast<char*>(nullptr));
    if (answers.listQuestion != nullptr && answers.listObjects != nullptr) {
        answers.list = RealList(nullptr, answers.listQuestion, answers.listObjects);
    }
}

// The same objects, in any order.
bool SameObjects(const FcObjectSet* a, const FcObjectSet* b) {
    if (a == nullptr || b == nullptr || a->nobject != b->nobject) {
        return false;
    }
    for (int i = 0; i < a->nobject; ++i) {
        bool found = false;
        for (int j = 0; j < b->nobject && !found; ++j) {
            found = std::strcmp(a->objects[i], b->objects[j]) == 0;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

FcFontSet* CopyOfFonts(const FcFontSet* fonts) {
    FcFontSet* copy = FcFontSetCreate();
    if (copy == nullptr) {
        return nullptr;
    }
    // A sort's fonts are fontconfig's own patterns, shared by reference.
    for (int i = 0; i < fonts->nfont; ++i) {
        FcPatternReference(fonts->fonts[i]);
        if (FcFontSetAdd(copy, fonts->fonts[i]) == FcFalse) {
            FcPatternDestroy(fonts->fonts[i]);
            FcFontSetDestroy(copy);
            return nullptr;
        }
    }
    return copy;
}

} // namespace

void PrepareFontMatches(const WindowFontQuestions& questions) {
    static std::atomic<bool> asked{false};
    if (asked.exchange(true)) {
        return;
    }
    try {
        auto answers = std::make_unique<Answers>();
        answers->config = FcConfigGetCurrent();
        for (const FaceAhead& face : questions.faces) {
            AskForEngine(*answers, face, questions.pixelSize);
        }
        if (!questions.family.empty() && questions.character != 0) {
            AskForFallbacks(*answers, questions.family, questions.character);
        }
        AskForList(*answers);
        for (auto* list : {&answers->substitutions, &answers->matches, &answers->sorts}) {
            for (Answer& answer : *list) {
                answer.hash = FcPatternHash(answer.question);
            }
        }
        gAnswers.store(answers.release(), std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // Out of memory: nothing is answered ahead, every question goes to
        // fontconfig (what was asked so far is not given back).
    }
}

bool SamePattern(const FcPattern* a, const FcPattern* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (FcPatternObjectCount(a) != FcPatternObjectCount(b)) {
        return false;
    }
    // Both hold their objects in fontconfig's one order.
    FcPatternIter ia;
    FcPatternIter ib;
    FcPatternIterStart(a, &ia);
    FcPatternIterStart(b, &ib);
    for (bool more = FcPatternIterIsValid(a, &ia); more; more = FcPatternIterNext(a, &ia)) {
        if (FcPatternIterIsValid(b, &ib) == FcFalse ||
            std::strcmp(FcPatternIterGetObject(a, &ia), FcPatternIterGetObject(b, &ib)) != 0) {
            return false;
        }
        const int count = FcPatternIterValueCount(a, &ia);
        if (count != FcPatternIterValueCount(b, &ib)) {
            return false;
        }
        for (int id = 0; id < count; ++id) {
            FcValue va{};
            FcValue vb{};
            FcValueBinding ba = FcValueBindingStrong;
            FcValueBinding bb = FcValueBindingStrong;
            if (FcPatternIterGetValue(a, &ia, id, &va, &ba) != FcResultMatch ||
                FcPatternIterGetValue(b, &ib, id, &vb, &bb) != FcResultMatch || ba != bb ||
                !SameValue(va, vb)) {
                return false;
            }
        }
        FcPatternIterNext(b, &ib);
    }
    return true;
}

int PreparedFontAnswers() {
    return gAnswered.load();
}

int FontQuestionsPassedOn() {
    return gPassedOn.load();
}

} // namespace vm

extern "C" FcBool FcConfigSubstitute(FcConfig* config, FcPattern* pattern, FcMatchKind kind) {
    const vm::Answers* answers =
        kind == FcMatchPattern && pattern != nullptr ? vm::AnswersFor(config) : nullptr;
    if (const vm::Answer* answer =
            answers != nullptr ? vm::Find(answers->substitutions, pattern) : nullptr) {
        if (vm::CopyInto(pattern, answer->pattern)) {
            ++vm::gAnswered;
            return FcTrue;
        }
        // Out of memory on the way: the question as it was, asked as usual.
        vm::CopyInto(pattern, answer->question);
    }
    if (answers != nullptr) {
        ++vm::gPassedOn;
    }
    return vm::RealSubstitute(config, pattern, kind);
}

extern "C" FcPattern* FcFontMatch(FcConfig* config, FcPattern* pattern, FcResult* result) {
    const vm::Answers* answers =
        pattern != nullptr && result != nullptr ? vm::AnswersFor(config) : nullptr;
    if (const vm::Answer* answer =
            answers != nullptr ? vm::Find(answers->matches, pattern) : nullptr) {
        FcPattern* match =
            answer->pattern != nullptr ? FcPatternDuplicate(answer->pattern) : nullptr;
        if (match != nullptr || answer->pattern == nullptr) {
            ++vm::gAnswered;
            *result = answer->result;
            return match;
        }
    }
    if (answers != nullptr) {
        ++vm::gPassedOn;
    }
    return vm::RealMatch(config, pattern, result);
}

extern "C" FcFontSet* FcFontSort(FcConfig* config, FcPattern* pattern, FcBool trim,
                                 FcCharSet** coverage, FcResult* result) {
    const vm::Answers* answers =
        pattern != nullptr && result != nullptr && trim == FcFalse && coverage == nullptr
            ? vm::AnswersFor(config)
            : nullptr;
    if (const vm::Answer* answer =
            answers != nullptr ? vm::Find(answers->sorts, pattern) : nullptr) {
        FcFontSet* fonts = answer->fonts != nullptr ? vm::CopyOfFonts(answer->fonts) : nullptr;
        if (fonts != nullptr || answer->fonts == nullptr) {
            ++vm::gAnswered;
            *result = answer->result;
            return fonts;
        }
    }
    if (answers != nullptr) {
        ++vm::gPassedOn;
    }
    return vm::RealSort(config, pattern, trim, coverage, result);
}

extern "C" FcFontSet* FcFontList(FcConfig* config, FcPattern* pattern, FcObjectSet* objects) {
    const vm::Answers* answers =
        pattern != nullptr && objects != nullptr ? vm::AnswersFor(config) : nullptr;
    if (answers != nullptr && vm::SamePattern(pattern, answers->listQuestion) &&
        vm::SameObjects(objects, answers->listObjects)) {
        if (FcFontSet* fonts = answers->list.exchange(nullptr)) {
            ++vm::gAnswered;
            return fonts;
        }
    }
    if (answers != nullptr) {
        ++vm::gPassedOn;
    }
    return vm::RealList(config, pattern, objects);
}
