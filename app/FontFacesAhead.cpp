/*
 * Lets one thread make a FreeType library and open the window's faces while the drawing thread
 * does other work, then hands both over. A single record, guarded by its mutex, carries the
 * hand-over: the drawing thread registers first, the other thread publishes once, and the
 * FT_Init_FreeType defined below waits for that. Faces are then claimed one by one through
 * FT_New_Face, and FT_Done_FreeType empties the record. The fontconfig questions that choose the
 * font files are asked here too.
 */
#include "app/FontFacesAhead.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "app/FontFileReads.h"
#include "ui/WindowFontSize.h"

namespace vm {
namespace {

// FreeType's own FT_Init_FreeType and FT_Done_FreeType, which this
// program's stand before.
FT_Error LibraryInit(FT_Library* library) {
    using Init = FT_Error (*)(FT_Library*);
    // RTLD_NEXT skips this program's own definition; calling FT_Init_FreeType by name would come
    // back here through the hook below.
    static const auto real = reinterpret_cast<Init>(::dlsym(RTLD_NEXT, "FT_Init_FreeType"));
    return real != nullptr ? real(library) : FT_Err_Unimplemented_Feature;
}

FT_Error LibraryDone(FT_Library library) {
    using Done = FT_Error (*)(FT_Library);
    static const auto real = reinterpret_cast<Done>(::dlsym(RTLD_NEXT, "FT_Done_FreeType"));
    return real != nullptr ? real(library) : FT_Err_Unimplemented_Feature;
}

// Path and index together are the key. The face belongs to the library, so dropping an entry
// closes nothing.
struct PreparedFace {
    std::string path;
    FT_Long index = 0;
    FT_Face face = nullptr;
    bool taken = false;
};

// What the start-up thread made, and who has taken what.
struct Prepared {
    std::mutex mutex;
    std::condition_variable ready;
    bool expected = false; // ExpectFontFacesAhead was called
    bool done = false;     // PrepareFontFaces or AbandonFontFaces has run
    // Set even if the library turned out null; until then TakePreparedFace refuses every request.
    bool libraryTaken = false;
    std::thread::id drawingThread;
    FT_Library library = nullptr;
    std::vector<PreparedFace> faces;
};

Prepared& State() {
    static Prepared state;
    return state;
}

void Publish(FT_Library library, std::vector<PreparedFace> faces) {
    Prepared& state = State();
    {
        // The lock ends before the notify, so the woken thread does not run straight into a held
        // mutex.
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.library = library;
        state.faces = std::move(faces);
        state.done = true;
    }
    state.ready.notify_all();
}

// The window's text is hinted lightly (fontconfig's hintslight), which is
// FreeType's auto-hinter; its first glyph of a script sets the hinter up.
void SetUpHinter(FT_Face face, FT_ULong character) {
    // A glyph can only be loaded at a set size. If this fails the face is still handed over, just
    // without its hinter set up.
    if (FT_Set_Pixel_Sizes(face, 0, kWindowFontPixels) != 0) {
        return;
    }
    const FT_UInt glyph = FT_Get_Char_Index(face, character);
    if (glyph != 0) {
        // Loaded for its side effect on the face, so the result is not looked at.
        FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT);
    }
}

// fontconfig's best match for a request, which it takes: the request's
// substitutions made, as Qt makes them. Null when nothing matches.
FcPattern* BestMatch(FcPattern* request) {
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, request, &result);
    // The request is gone after this, match or not; the caller owns only the match.
    FcPatternDestroy(request);
    return match;
}

// The file and face index fontconfig matches for a pattern, with a character
// the face must hold when `character` is not 0.
bool Match(const char* pattern, FT_ULong character, FaceAhead& face) {
    FcPattern* request = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (request == nullptr) {
        return false;
    }
    if (character != 0) {
        // The pattern keeps its own reference, so the set can be released at once. fontconfig
        // ranks fonts by this rather than filtering them: if none has the character, some font
        // still comes back.
        FcCharSet* set = FcCharSetCreate();
        FcCharSetAddChar(set, static_cast<FcChar32>(character));
        FcPatternAddCharSet(request, FC_CHARSET, set);
        FcCharSetDestroy(set);
    }
    FcPattern* match = BestMatch(request);
    bool found = false;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The strings belong to the match, so they are copied before it is destroyed.
        face.path = reinterpret_cast<const char*>(file);
        face.index = index;
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
            face.family = reinterpret_cast<const char*>(family);
        }
        found = true;
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    return found;
}

} // namespace

void ExpectFontFacesAhead() {
    Prepared& state = State();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.expected = true;
    // Only this thread will ever wait, so the call must be made on the thread that draws.
    state.drawingThread = std::this_thread::get_id();
}

void PrepareFontFaces(const std::vector<FaceAhead>& faces) {
    FT_Library library = nullptr;
    std::vector<PreparedFace> made;
    try {
        // Calls FreeType's own function, not the hook, as this library is the one the hook waits
        // for.
        if (LibraryInit(&library) != 0) {
            library = nullptr;
        }
        // Without a library the loop runs over an empty list, and an empty result is still
        // published.
        for (const FaceAhead& wanted : library != nullptr ? faces : std::vector<FaceAhead>{}) {
            FT_Face face = nullptr;
            if (OpenFontFileFace(library, wanted.path.c_str(), wanted.index, &face) != 0) {
                continue;
            }
            SetUpHinter(face, wanted.character);
            made.push_back({wanted.path, wanted.index, face, false});
        }
    } catch (...) {
        // Out of memory: what was made stays in the library, which the
        // drawing thread still takes and ends.
    }
    // Outside the try, so it runs after an exception too; otherwise the drawing thread would wait
    // forever.
    Publish(library, std::move(made));
}

void AbandonFontFaces() {
    Publish(nullptr, {});
}

std::vector<FaceAhead> WindowFontFaces() {
    struct Wanted {
        const char* pattern;
        FT_ULong needs;     // a character the face must hold, or 0
        FT_ULong character; // the hinter's first glyph
    };
    static constexpr Wanted kWanted[] = {
        {"sans-serif", 0, 'o'},
        {"sans-serif:weight=bold", 0, 'o'},
        {"sans-serif:weight=bold:width=75", 0, 'o'},
        {"sans-serif", kFirstChineseCharacter, kFirstChineseCharacter},
    };
    std::vector<FaceAhead> faces;
    for (const Wanted& wanted : kWanted) {
        FaceAhead face;
        face.character = wanted.character;
        if (!Match(wanted.pattern, wanted.needs, face)) {
            continue;
        }
        bool again = false;
        // Two patterns can resolve to one face, say bold and condensed bold when no condensed font
        // is installed; it is kept once. Index counts as well: faces 0 and 2 of one collection
        // file both stay.
        for (const FaceAhead& earlier : faces) {
            again = again || (earlier.path == face.path && earlier.index == face.index);
        }
        if (!again) {
            faces.push_back(std::move(face));
        }
    }
    return faces;
}

FcPattern* FallbackFamiliesQuestion(const char* family) {
    FcPattern* request = FcPatternCreate();
    if (request == nullptr) {
        return nullptr;
    }
    FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcValue weak{};
    weak.type = FcTypeString;
    weak.u.s = reinterpret_cast<const FcChar8*>("sans-serif");
    // FcTrue appends, so the named family stays ahead of sans-serif. Answers prepared from this
    // question are found by comparing values, their order and their binding, so changing any of
    // these loses them.
    FcPatternAddWeak(request, FC_FAMILY, weak, FcTrue);
    FcPatternAddInteger(request, FC_SLANT, FC_SLANT_ROMAN);
    return request;
}

std::string SansSerifFamily() {
    FcPattern* request = FallbackFamiliesQuestion(kGenericSansFamily);
    if (request == nullptr) {
        return {};
    }
    // The default language, as Qt adds it for text of no script of its own.
    if (FcPattern* defaults = FcPatternCreate()) {
        // Filled in on a separate pattern so that only the language reaches the request before the
        // configuration's rules run.
        FcDefaultSubstitute(defaults);
        FcChar8* language = nullptr;
        if (FcPatternGetString(defaults, FC_LANG, 0, &language) == FcResultMatch) {
            FcPatternAddString(request, FC_LANG, language);
        }
        FcPatternDestroy(defaults);
    }
    FcPattern* match = BestMatch(request);
    std::string family;
    FcChar8* name = nullptr;
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
        family = reinterpret_cast<const char*>(name);
    }
    if (match != nullptr) {
        FcPatternDestroy(match);
    }
    return family;
}

bool TakePreparedLibrary(FT_Library* library) {
    Prepared& state = State();
    std::unique_lock<std::mutex> lock(state.mutex);
    // Checked before waiting: with nothing expected, or on another thread, the caller goes on at
    // once.
    if (!state.expected || state.libraryTaken ||
        std::this_thread::get_id() != state.drawingThread) {
        return false;
    }
    // Waiting releases the mutex, which Publish needs. If done is already set, this does not
    // block.
    state.ready.wait(lock, [&] { return state.done; });
    state.libraryTaken = true;
    if (state.library == nullptr) {
        return false;
    }
    *library = state.library;
    return true;
}

bool TakePreparedFace(FT_Library library, const char* path, FT_Long index, FT_Face* face) {
    if (path == nullptr || face == nullptr) {
        return false;
    }
    Prepared& state = State();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // The null test matters because the record's library is null too after an abandoned or ended
    // one.
    if (!state.libraryTaken || library == nullptr || library != state.library) {
        return false;
    }
    for (PreparedFace& prepared : state.faces) {
        // A second request for the same path and index finds the entry taken and gets false, so
        // FT_New_Face opens a separate face for it. Two callers never share one.
        if (!prepared.taken && prepared.index == index && prepared.path == path) {
            prepared.taken = true;
            *face = prepared.face;
            return true;
        }
    }
    return false;
}

void ForgetPreparedLibrary(FT_Library library) {
    Prepared& state = State();
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (library != nullptr && library == state.library) {
        // Its faces go with it; a later library at the same address is
        // another one.
        state.library = nullptr;
        state.faces.clear();
    }
}

} // namespace vm

extern "C" FT_Error FT_Done_FreeType(FT_Library library) {
    // Forgotten before it is freed: once freed, its address could be given to another thread's new
    // library and match the record.
    vm::ForgetPreparedLibrary(library);
    return vm::LibraryDone(library);
}

extern "C" FT_Error FT_Init_FreeType(FT_Library* library) {
    if (library != nullptr && vm::TakePreparedLibrary(library)) {
        return FT_Err_Ok;
    }
    return vm::LibraryInit(library);
}
