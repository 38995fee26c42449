// The program's GBK codec against Qt's GBK converter (ICU's), which the
// window used before and whose text it must keep showing: every character
// both ways and every one- and two-byte sequence, through the window's
// conversions (ASCII text takes a shorter way there) and through the shared
// codec beneath them, whose characters the report writes too.
#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

#include <string>
#include <string_view>
#include <vector>

#include "report/Gbk.h"
#include "ui/QtPlatform.h"

namespace {

std::u16string_view Utf16(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

std::string_view Bytes(const QByteArray& bytes) {
    return {bytes.data(), static_cast<std::size_t>(bytes.size())};
}

QString FromUtf16(const std::u16string& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

std::string Hex(const QByteArray& bytes) {
    return bytes.toHex(' ').toStdString();
}

std::string Units(const QString& text) {
    std::string units;
    for (const QChar ch : text) {
        units += QString::number(ch.unicode(), 16).rightJustified(4, u'0').toStdString() + ' ';
    }
    return units;
}

// The differences found, the first few of them spelt out: a loop over a
// million characters must not print a million failures.
class Differences {
public:
    void Add(const std::string& what) {
        if (++count_ <= 20) {
            listed_ += what + '\n';
        }
    }
    int Count() const { return count_; }
    const std::string& Listed() const { return listed_; }

private:
    int count_ = 0;
    std::string listed_;
};

// The window and the shared codec against Qt on bytes.
void CompareDecoding(QStringDecoder& qt, const QByteArray& bytes, Differences& differences) {
    const QString expected = qt.decode(bytes);
    const QString window = vm::FromGbk(bytes);
    const QString shared = FromUtf16(DecodeGbk(Bytes(bytes)));
    if (window != expected || shared != expected) {
        differences.Add("bytes " + Hex(bytes) + ": Qt " + Units(expected) + "/ window " +
                        Units(window) + "/ shared " + Units(shared));
    }
}

// The window and the shared codec against Qt on text.
void CompareEncoding(QStringEncoder& qt, const QString& text, Differences& differences) {
    const QByteArray expected = qt.encode(text);
    const QByteArray window = vm::ToGbk(text);
    const std::string shared = EncodeGbk(Utf16(text));
    if (window != expected || shared != Bytes(expected) || vm::GbkLength(text) != expected.size()) {
        differences.Add("text " + Units(text) + ": Qt " + Hex(expected) + " / window " +
                        Hex(window) + " / shared " + Hex(QByteArray::fromStdString(shared)));
    }
}

// Every Unicode scalar value written as GBK and read back, and the report's
// code of it: the code Qt writes when Qt reads it back as that character,
// else none.
TEST(GbkText, EveryCharacterWrittenAndReadBackAsQtDoes) {
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    ASSERT_TRUE(encoder.isValid() && decoder.isValid());
    Differences differences;
    int mapped = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const QString text = QString::fromUcs4(&c, 1);
        CompareEncoding(encoder, text, differences);
        const QByteArray bytes = encoder.encode(text);
        CompareDecoding(decoder, bytes, differences);
        if (c < 0x80) {
            continue;
        }
        std::uint32_t expected = 0;
        if (decoder.decode(bytes) == text && !bytes.isEmpty() && bytes.size() <= 2) {
            expected = static_cast<unsigned char>(bytes[0]);
            if (bytes.size() == 2) {
                expected = expected << 8 | static_cast<unsigned char>(bytes[1]);
            }
            ++mapped;
        }
        if (GbkCode(c) != expected) {
            differences.Add("GbkCode of " + Units(text) + ": " + std::to_string(GbkCode(c)) +
                            ", Qt " + Hex(bytes));
        }
    }
    EXPECT_EQ(differences.Count(), 0) << differences.Listed();
    // GBK's characters beyond ASCII: 126 x 190 two-byte codes and two bytes.
    EXPECT_EQ(mapped, 126 * 190 + 2);
}

TEST(GbkText, EveryOneAndTwoByteSequenceReadAsQtDoes) {
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    ASSERT_TRUE(decoder.isValid());
    Differences differences;
    for (int first = 0; first < 0x100; ++first) {
        CompareDecoding(decoder, QByteArray(1, static_cast<char>(first)), differences);
        for (int second = 0; second < 0x100; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            CompareDecoding(decoder, QByteArray(pair, 2), differences);
        }
    }
    EXPECT_EQ(differences.Count(), 0) << differences.Listed();
}

// Longer sequences: every one of three and four bytes drawn from bytes of
// each kind (ASCII, trail bytes and the ones around them, lead bytes, the
// two single characters), so that what one byte leaves over meets every
// kind of byte after it.
TEST(GbkText, SequencesOfEveryKindOfByteReadAsQtDoes) {
    const std::vector<char> kinds = {'\x00', '\x3F', '\x40', '\x41', '\x7E', '\x7F',
                                     '\x80', '\x81', '\xA1', '\xB0', '\xFE', '\xFF'};
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    ASSERT_TRUE(decoder.isValid());
    Differences differences;
    for (const char a : kinds) {
        for (const char b : kinds) {
            for (const char c : kinds) {
                const char three[3] = {a, b, c};
                CompareDecoding(decoder, QByteArray(three, 3), differences);
                for (const char d : kinds) {
                    const char four[4] = {a, b, c, d};
                    CompareDecoding(decoder, QByteArray(four, 4), differences);
                }
            }
        }
    }
    EXPECT_EQ(differences.Count(), 0) << differences.Listed();
}

// Text typed or pasted can hold lone surrogates: every one of them alone
// and next to ASCII, a Chinese character, and either half of a pair.
TEST(GbkText, LoneSurrogatesWrittenAsQtDoes) {
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    ASSERT_TRUE(encoder.isValid());
    Differences differences;
    const QChar others[] = {QChar(u'a'), QChar(u'\u4EE3'), QChar(0xD800), QChar(0xDC00)};
    for (char16_t unit = 0xD800; unit <= 0xDFFF; ++unit) {
        const QChar lone(unit);
        CompareEncoding(encoder, QString(lone), differences);
        for (const QChar other : others) {
            CompareEncoding(encoder, QString(lone) + other, differences);
            CompareEncoding(encoder, QString(other) + lone, differences);
        }
    }
    EXPECT_EQ(differences.Count(), 0) << differences.Listed();
}

QString AllAsciiCharacters() {
    QString text;
    for (char16_t ch = 0; ch < 0x80; ++ch) {
        text.append(QChar(ch));
    }
    return text;
}

TEST(GbkText, DecodesAsTheConverterDoes) {
    QByteArray everyAsciiByte;
    for (int byte = 0; byte < 0x80; ++byte) {
        everyAsciiByte.append(static_cast<char>(byte));
    }
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("KERNEL32.dll"),
        everyAsciiByte,
        QByteArray("\x80", 1),          // the euro sign, one byte
        QByteArray("\xb4\xfa\xc2\xeb"), // "代码"
        QByteArray("a\xb4\xfa"
                   "b"),        // ASCII around a character
        QByteArray("\x81"),     // half of a character
        QByteArray("text\xff"), // a byte GBK does not use
        QByteArray("\x00\x7f\x80", 3),
    };
    for (const QByteArray& bytes : cases) {
        QStringDecoder converter("GBK", QStringConverter::Flag::Stateless);
        ASSERT_TRUE(converter.isValid());
        const QString expected = converter.decode(bytes);
        EXPECT_EQ(vm::FromGbk(bytes), expected) << bytes.toHex().constData();
    }
}

TEST(GbkText, EncodesAndCountsAsTheConverterDoes) {
    const QString cases[] = {
        QString(),
        QStringLiteral("00401000"),
        AllAsciiCharacters(),
        QStringLiteral("代码"),
        QStringLiteral("a代b"),
        QStringLiteral("\u20ac"), // the euro sign: one byte, 0x80
        QStringLiteral("\u00e9"), // two bytes, A8 A6
        QStringLiteral("\u00c4"), // not in GBK
        QStringLiteral("x\u007f\u0080"),
    };
    for (const QString& text : cases) {
        QStringEncoder converter("GBK", QStringConverter::Flag::Stateless);
        ASSERT_TRUE(converter.isValid());
        const QByteArray expected = converter.encode(text);
        EXPECT_EQ(vm::ToGbk(text), expected) << text.toStdString();
        EXPECT_EQ(vm::ToGbkString(text), expected.toStdString()) << text.toStdString();
        EXPECT_EQ(vm::GbkLength(text), expected.size()) << text.toStdString();
    }
}

} // namespace
