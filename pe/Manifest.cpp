/*
 * Fetches the first manifest resource, turns its bytes into text and scans that text for the
 * requested execution level without a full XML parse. ReadManifest drives the steps: it reads a
 * bounded run of bytes, ManifestText decodes them, and ExecutionLevel finds the element and hands
 * the rest of its tag to Attribute. Data that is short or too long is noted as an anomaly, and
 * what was read is still used unless it is empty.
 */
#include "pe/Manifest.h"

#include "pe/Utf16.h"

namespace pemanifest {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The colon counts as a name character, so an attribute "x:level" is read as one name and does not
// match "level".
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// The value of the attribute `name` in the tag's text (what follows the
// element's name up to its '>').
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
    std::size_t at = 0;
    // Each pass takes one name="value" pair and either returns or moves past the closing quote, so
    // the loop ends. Anything that breaks this pattern ends the search with no value.
    while (at < tag.size()) {
        while (at < tag.size() && IsSpace(tag[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < tag.size() && IsNameChar(tag[at])) {
            ++at;
        }
        const std::string_view attribute = tag.substr(start, at - start);
        while (at < tag.size() && IsSpace(tag[at])) {
            ++at;
        }
        if (attribute.empty() || at >= tag.size() || tag[at] != '=') {
            return std::nullopt; // no attribute here: the tag ends, or is not one
        }
        ++at;
        while (at < tag.size() && IsSpace(tag[at])) {
            ++at;
        }
        if (at >= tag.size() || (tag[at] != '"' && tag[at] != '\'')) {
            return std::nullopt;
        }
        const char quote = tag[at++];
        // Looks for the same kind of quote that opened the value, so a double-quoted value may
        // contain an apostrophe.
        const std::size_t close = tag.find(quote, at);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        if (attribute == name) {
            // The value is returned as written; entities such as &amp; are not decoded.
            return std::string(tag.substr(at, close - at));
        }
        at = close + 1;
    }
    return std::nullopt;
}

} // namespace

std::string ManifestText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes = bytes.subspan(3);
    } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return peutf16::ToUtf8(bytes.subspan(2)).text;
    }
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> ExecutionLevel(std::string_view text) {
    constexpr std::string_view kElement = "requestedExecutionLevel";
    for (std::size_t at = text.find(kElement); at != std::string_view::npos;
         at = text.find(kElement, at + 1)) {
        // An element's name: after '<' or a prefix's ':', and ended.
        const std::size_t end = at + kElement.size();
        // The at == 0 test must come first, as text[at - 1] would otherwise read before the text.
        // A closing tag is passed over because '/' precedes its name.
        if (at == 0 || (text[at - 1] != '<' && text[at - 1] != ':') ||
            (end < text.size() && IsNameChar(text[end]))) {
            continue;
        }
        if (text[at - 1] == ':') {
            // Walks back over the prefix to require '<' before it: in
            // "<v3:requestedExecutionLevel" p stops at the 'v'. A closing tag "</v3:..." fails
            // here, as '/' comes before the prefix.
            std::size_t p = at - 1;
            while (p > 0 && IsNameChar(text[p - 1]) && text[p - 1] != ':') {
                --p;
            }
            if (p == 0 || text[p - 1] != '<') {
                continue;
            }
        }
        const std::size_t close = text.find('>', end);
        std::string_view tag =
            text.substr(end, close == std::string_view::npos ? text.size() - end : close - end);
        if (!tag.empty() && tag.back() == '/') {
            tag.remove_suffix(1);
        }
        // The first element found decides, even when it has no level; later ones are not looked
        // at.
        return Attribute(tag, "level");
    }
    return std::nullopt;
}

std::optional<Manifest> ReadManifest(const peimage::Image& image,
                                     const peresource::Resources& resources,
                                     peimage::Anomalies& anomalies) {
    const peresource::Leaf* leaf = resources.FirstOfType(peresource::kTypeManifest);
    if (leaf == nullptr) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> bytes = peresource::DataOf(image, *leaf, kMostBytes);
    // Measured against the capped size, so stopping at kMostBytes is not taken for missing data. A
    // resource of size 0 passes and gives a manifest with empty text.
    if (bytes.size() < std::min<std::uint64_t>(leaf->size, kMostBytes)) {
        peimage::Note(anomalies, kManifestDataCut);
        if (bytes.empty()) {
            return std::nullopt;
        }
    }
    // Both codes can be noted for one resource: with a claimed size of 2 MiB and 4096 bytes held,
    // the data is short and the size is over the limit.
    if (leaf->size > kMostBytes) {
        peimage::Note(anomalies, kManifestCut);
    }
    Manifest manifest;
    manifest.text = ManifestText(bytes);
    manifest.executionLevel = ExecutionLevel(manifest.text);
    return manifest;
}

} // namespace pemanifest
