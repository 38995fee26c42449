// libFuzzer target over the resource directory, the version information and
// the manifest: one input is a flags byte and the bytes of a resource
// section, put at RVA 0x1000 of an image built around them (bit 0 of the
// flags: PE32+; bit 1: a directory Size of 16 instead of the section's
// bytes). The tree is read, then the first version and manifest resources,
// then their JSON; the input's bytes are also parsed as a VS_VERSIONINFO
// block on their own (at an RVA of the flags byte, for the alignment) and
// searched as a manifest text.
//
// Besides the sanitizers it stops on results no input may give: more
// entries read than the directory's bytes hold 8-byte entries, more leaves
// than entries or than are kept, a leaf offset whose data the file does not
// hold, a key naming no name, more strings or translations than the
// resource's bytes could hold, a manifest past its cap, JSON of the structures
// that is not one object's members.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pe/FileView.h"
#include "pe/Image.h"
#include "pe/Manifest.h"
#include "pe/Parts.h"
#include "pe/Resources.h"
#include "pe/Utiles.h"
#include "pe/VersionInfo.h"
#include "report/JsonParts.h"
#include "support/ResourceBuilder.h"

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "vellmark-fuzz-resources: %s\n", what);
        std::abort();
    }
}

class KeepAll final : public jsonparts::ItemOut {
public:
    explicit KeepAll(std::string& s) : ItemOut(s) {}

private:
    jsonparts::Added AdmitItem(std::size_t) override { return jsonparts::Added::Kept; }
};

void CheckVersion(const peversion::VersionInfo& v, std::size_t bytes) {
    std::size_t strings = 0;
    for (const peversion::Table& t : v.tables) {
        strings += t.strings.size();
    }
    // Every block takes at least its 6-byte header.
    Check(strings + v.tables.size() <= bytes / 6, "more strings than the bytes hold");
    Check(v.translations.size() <= bytes / 4, "more translations than the bytes hold");
}

void CheckTree(const peimage::Image& image, const peresource::Resources& r) {
    const std::uint64_t held = image.BytesHeldFrom(image.DirectoryAt(peimage::kResource).rva);
    Check(r.entries <= held / peresource::kEntrySize, "more entries than the bytes hold");
    Check(r.leaves.size() <= r.entries && r.leaves.size() <= peresource::kMostLeaves,
          "more leaves than entries");
    for (const peresource::Leaf& leaf : r.leaves) {
        if (leaf.offset) {
            Check(*leaf.offset + leaf.size <= image.FileSize(), "a leaf's offset past the file");
        }
        for (const peresource::Key& key : leaf.path) {
            Check(key.kind != peresource::Key::Kind::Name || key.value < r.names.size(),
                  "a key naming no name");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (std::size_t{1} << 20)) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::vector<std::uint8_t> body(data + 1, data + size);

    peimage::Anomalies alone;
    CheckVersion(peversion::ParseVersionInfo(body, flags, alone), body.size());
    (void)pemanifest::ExecutionLevel(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));

    const testpe::Bytes image = testpe::ImageWithResources(
        testpe::Bytes(body), (flags & 1) != 0,
        (flags & 2) != 0 ? std::optional<std::uint32_t>(16) : std::nullopt);
    const peview::FileView view(image.data());
    TFileStruct info;
    ReadFileStruct(view, "input", info);
    Check(info.Status == kStatusLoaded, "the built image does not load");
    const peimage::Image img(view, info);
    static const auto imports = std::make_unique<TDLLTable>();
    const peparts::Parts parts = peparts::ReadParts(img, *imports);
    if (parts.resources) {
        CheckTree(img, *parts.resources);
    }
    if (parts.versionInfo) {
        CheckVersion(*parts.versionInfo, 0xFFFF);
    }
    if (parts.manifest) {
        // A UTF-16 manifest grows by half at most as UTF-8.
        Check(parts.manifest->text.size() <= pemanifest::kMostBytes / 2 * 3,
              "a manifest past its cap");
    }
    std::string json;
    KeepAll out(json);
    Check(jsonparts::EmitParts(out, parts) == jsonparts::Added::Kept, "an item was not kept");
    Check(json.size() >= 2 && json[0] == ',' && json.back() == ']',
          "the structures' JSON is not members");
    return 0;
}
