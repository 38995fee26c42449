// Build step: writes the report's fixed texts as GBK byte strings into a
// header, using Qt's GBK codec. A text GBK cannot hold exactly fails the build.
#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

#include <cstdio>
#include <string>
#include <string_view>

#include "ReportLiterals.h"

namespace {

// Encodes one text and writes it as a constant. The result is decoded again and compared with the
// source, so a character replaced on the way is caught even if no codec reports an error.
bool Emit(std::FILE* out, QStringEncoder& encoder, const char* name, std::u16string_view text) {
    const QStringView source(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray bytes = encoder(source);
    QStringDecoder decoder("GBK");
    const QString back = decoder(bytes);
    if (encoder.hasError() || decoder.hasError() || back != source) {
        std::fprintf(stderr, "EncodeReportLiterals: %s has no exact GBK form\n", name);
        return false;
    }
    std::fprintf(out, "inline constexpr std::string_view kGbk%s{\"", name);
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended: C4 would otherwise print as
        // FFFFFFC4.
        std::fprintf(out, "\\x%02X", static_cast<unsigned char>(c));
    }
    // The length counts GBK bytes, not characters.
    std::fprintf(out, "\", %lld};\n", static_cast<long long>(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: EncodeReportLiterals OUTPUT.h\n");
        return 2;
    }
    QStringEncoder encoder("GBK");
    if (!encoder.isValid()) {
        std::fprintf(stderr, "EncodeReportLiterals: Qt has no GBK codec\n");
        return 1;
    }
    const std::string path = argv[1];
    // The header is built under another name and renamed at the end, so a failed run never leaves
    // a partial header at the output path.
    const std::string temporary = path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::fprintf(out, "// Made by EncodeReportLiterals from ReportLiterals.h.\n#pragma once\n\n"
                      "#include <string_view>\n\n");
    bool ok = true;
// Emit stands before the && so that it runs for each text even after a failure, and one build
// names all the bad ones.
#define VELLMARK_EMIT(name, text) ok = Emit(out, encoder, #name, text) && ok;
    VELLMARK_REPORT_LITERALS(VELLMARK_EMIT)
#undef VELLMARK_EMIT
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
