// The window's GBK conversions against Qt's GBK converter itself: ASCII text
// takes a shorter way, which must give exactly what the converter gives.
#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

#include "ui/QtPlatform.h"

namespace {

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
        QStringLiteral("\u00e9"), // not in GBK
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
