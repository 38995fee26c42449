// One value of a JSON line as its text, for checks of the keys a line
// gives: the text after the first "key": (from a position on) up to the
// comma, brace or bracket that ends it outside any string; the whole object
// or list where the value is one.
#pragma once

#include <cstddef>
#include <string>

namespace testpe {

// "<absent>" when the line has no such key from `from` on.
inline std::string JsonValue(const std::string& line, const std::string& key,
                             std::size_t from = 0) {
    const std::string quoted = "\"" + key + "\":";
    const std::size_t at = line.find(quoted, from);
    if (at == std::string::npos) {
        return "<absent>";
    }
    const std::size_t start = at + quoted.size();
    std::size_t end = start;
    int depth = 0;
    bool inString = false;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (inString) {
            if (c == '\\') {
                ++end;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && depth-- == 0) {
            break;
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    return line.substr(start, end - start);
}

} // namespace testpe
