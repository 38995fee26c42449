#include "pe/SavePreview.h"

#include <cstdio>

namespace {

std::string HexBytes(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
        if (!text.empty()) {
            text += ' ';
        }
        text += two;
    }
    return text;
}

} // namespace

bool PreviewSavePlan(SaveTarget& target, const SavePlan& plan, std::vector<PreviewRun>& runs) {
    runs.clear();
    if (plan.Refused()) {
        return true;
    }
    for (const ByteRun& run : plan.runs) {
        std::string old(run.bytes.size(), '\0');
        if (target.ReadAt(run.offset, old.data(), old.size()) != old.size()) {
            runs.clear();
            return false;
        }
        if (old != run.bytes) {
            runs.push_back({run.offset, run.what, std::move(old), run.bytes});
        }
    }
    return true;
}

std::string PreviewText(const std::vector<PreviewRun>& runs) {
    std::string text;
    for (const PreviewRun& run : runs) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "0x%08llX",
                      static_cast<unsigned long long>(run.offset));
        text += std::string(offset) + "  " + run.what + "  " + HexBytes(run.oldBytes) + " -> " +
                HexBytes(run.newBytes) + "\n";
    }
    return text;
}
