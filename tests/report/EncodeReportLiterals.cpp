// Writes the report's fixed texts as GBK byte strings into a header, using
// Qt's GBK codec; a text GBK cannot hold exactly is an error. The same header
// gets the table from Unicode to GBK that the report uses for file names.
// The header is kept in the sources (report/ReportLiteralsGbk.h), so that the
// report builds and runs without Qt; with --check this program tells whether
// the kept header is still what the texts and the codec make.
//
//   EncodeReportLiterals OUTPUT.h          writes the header
//   EncodeReportLiterals --check KEPT.h    exit 0 when KEPT.h is current
#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "report/ReportLiterals.h"

namespace {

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
        std::fprintf(out, "\\x%02X", static_cast<unsigned char>(c));
    }
    std::fprintf(out, "\", %lld};\n", static_cast<long long>(bytes.size()));
    return true;
}

// Every character of the Basic Multilingual Plane beyond ASCII that GBK holds
// exactly (encoded and decoded back to itself), as (code point << 16) | GBK
// code, in rising order of code point. A code below 0x100 is one byte (the
// euro sign), any other two bytes, lead byte first. GBK has nothing outside
// that plane.
bool EmitGbkTable(std::FILE* out) {
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    std::fprintf(out, "\n// Unicode to GBK: (code point << 16) | GBK code, by code point.\n"
                      "inline constexpr std::uint32_t kGbkFromUnicode[] = {\n");
    int count = 0;
    for (char32_t u = 0x80; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) {
            continue;
        }
        const QChar c(static_cast<char16_t>(u));
        // The codec's error flag stays set once raised, so exactness is
        // judged by the way back alone: a substitute ("?") decodes to
        // another character.
        const QByteArray bytes = encoder(QStringView(&c, 1));
        if (bytes.isEmpty() || bytes.size() > 2) {
            continue;
        }
        const QString back = decoder(bytes);
        if (back.size() != 1 || back[0] != c) {
            continue;
        }
        unsigned code = static_cast<unsigned char>(bytes[0]);
        if (bytes.size() == 2) {
            code = (code << 8) | static_cast<unsigned char>(bytes[1]);
        }
        std::fprintf(out, "0x%04X%04Xu,%s", static_cast<unsigned>(u), code,
                     ++count % 8 == 0 ? "\n" : " ");
    }
    std::fprintf(out, "\n};\n");
    if (count < 20000) {
        std::fprintf(stderr, "EncodeReportLiterals: Qt's GBK codec maps only %d characters\n",
                     count);
        return false;
    }
    return true;
}

// The whole header into out; false when a text has no exact GBK form.
bool EmitHeader(std::FILE* out, QStringEncoder& encoder) {
    std::fprintf(out, "// Made by EncodeReportLiterals (tests/report) from ReportLiterals.h with\n"
                      "// Qt's GBK codec; a test checks that it is current. Do not edit: rewrite\n"
                      "// it with  build/tests/report/EncodeReportLiterals "
                      "report/ReportLiteralsGbk.h\n"
                      "// clang-format off\n#pragma once\n\n"
                      "#include <cstdint>\n#include <string_view>\n\n");
    bool ok = true;
#define VELLMARK_EMIT(name, text) ok = Emit(out, encoder, #name, text) && ok;
    VELLMARK_REPORT_LITERALS(VELLMARK_EMIT)
#undef VELLMARK_EMIT
    return EmitGbkTable(out) && ok;
}

int Check(QStringEncoder& encoder, const char* kept) {
    char* made = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&made, &size);
    if (out == nullptr) {
        std::perror("open_memstream");
        return 1;
    }
    const bool ok = EmitHeader(out, encoder);
    std::fclose(out);
    const std::string expected(made, size);
    std::free(made);
    if (!ok) {
        return 1;
    }
    std::ifstream in(kept, std::ios::binary);
    const std::string actual((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::fprintf(stderr, "EncodeReportLiterals: cannot read %s\n", kept);
        return 1;
    }
    if (actual != expected) {
        std::fprintf(stderr,
                     "EncodeReportLiterals: %s is not what ReportLiterals.h and the codec make;\n"
                     "rewrite it with: EncodeReportLiterals %s\n",
                     kept, kept);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fprintf(stderr, "usage: EncodeReportLiterals OUTPUT.h | --check KEPT.h\n");
        return 2;
    }
    QStringEncoder encoder("GBK");
    if (!encoder.isValid()) {
        std::fprintf(stderr, "EncodeReportLiterals: Qt has no GBK codec\n");
        return 1;
    }
    if (check) {
        return Check(encoder, argv[2]);
    }
    const std::string path = argv[1];
    const std::string temporary = path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    bool ok = EmitHeader(out, encoder);
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
