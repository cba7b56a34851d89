/*
 * Runs tables of cases through the serial number parsers and the encoder. The first test parses a
 * format, encodes a value with it and holds the bytes against the format's own Max, Size and Name.
 * The second parses an address together with a format and compares both the result and the exact
 * message.
 */
#include "production/SerialNumber.h"

#include "tests/support/QtPrinters.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

TEST(SerialFormat, BytesOfAValueAndTheLargestItHolds)
{
    // The binary rows give their length explicitly, because a zero byte would end the literal
    // early: "\x00\x00" would turn into the empty array that stands for a value that does not fit.
    // Nineteen decimal digits are the most whose every value fits 64 bits.
    const struct {
        const char* Format;
        std::uint64_t Value;
        QByteArray Bytes;  // empty: the value does not fit
    } cases[] = {
        {"u16le", 0x1234, QByteArray("\x34\x12", 2)},
        {"u16be", 0x1234, QByteArray("\x12\x34", 2)},
        {"u32le", 0x12345678, QByteArray("\x78\x56\x34\x12", 4)},
        {"u32be", 0x12345678, QByteArray("\x12\x34\x56\x78", 4)},
        {" U32LE ", 1, QByteArray("\x01\x00\x00\x00", 4)},
        {"u16le", 0, QByteArray("\x00\x00", 2)},
        {"u16le", 0xFFFF, QByteArray("\xFF\xFF", 2)},
        {"u16le", 70000, QByteArray()},
        {"u16be", 0x10000, QByteArray()},
        {"u32be", 0xFFFFFFFF, QByteArray("\xFF\xFF\xFF\xFF", 4)},
        {"u32le", 0x100000000, QByteArray()},
        {"dec:8", 1234, "00001234"},
        {"dec:3", 999, "999"},
        {"dec:3", 1000, QByteArray()},
        {"dec:19", 9999999999999999999u, "9999999999999999999"},
        {"dec:19", 10000000000000000000u, QByteArray()},
        {"hex:6", 0xABC, "000ABC"},
        {"hex:2", 0xFF, "FF"},
        {"hex:2", 0x100, QByteArray()},
        {"hex:16", ~std::uint64_t{0}, "FFFFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Format) + " " + std::to_string(c.Value));
        QString error;
        const std::optional<TSerialFormat> format = ParseSerialFormat(QString::fromLatin1(c.Format), &error);
        // The format has to parse even in the rows whose value is too large; only the encoding
        // turns those down, with an empty result.
        ASSERT_TRUE(format) << error.toStdString();
        const QByteArray bytes = EncodeSerial(*format, c.Value);
        EXPECT_EQ(bytes.toHex(' ').toStdString(), c.Bytes.toHex(' ').toStdString());
        // Max and the encoder must agree on the limit: for dec:3, 999 is encoded and 1000 is not.
        EXPECT_EQ(c.Value <= format->Max(), !c.Bytes.isEmpty());
        if (!c.Bytes.isEmpty()) {
            EXPECT_EQ(format->Size(), bytes.size());
        }
        // The name is what the option takes back.
        EXPECT_EQ(ParseSerialFormat(format->Name(), nullptr), format);
    }
}

TEST(SerialFormat, PlacementsAndTheirErrors)
{
    const QString unknown = QStringLiteral("シリアル番号の形式が不明です(%1: u16le, u16be, u32le, u32be, dec:N, hex:N)");
    // The first arg() fills in the digit limit, 19 or 16, and the second the format text.
    const QString digits = QStringLiteral("シリアル番号の桁数は 1 から %1 です(%2)");
    const QString placement = QStringLiteral("シリアル番号の指定が正しくありません(%1: アドレス:形式)");
    // The first colon ends the address, so 0x1FF00:dec:8 leaves dec:8 as the format. Addresses are
    // hexadecimal with or without a prefix: 400 means 0x400, and 100000000 is one past the 32-bit
    // range. A bad format is quoted without its address, a bad placement as a whole.
    const struct {
        const char* Text;
        std::optional<TSerialPlacement> Placement;
        QString Error;
    } cases[] = {
        {"400:u32le", TSerialPlacement{0x400, {TSerialEncoding::U32Le, 0}}, {}},
        {"0x1FF00:dec:8", TSerialPlacement{0x1FF00, {TSerialEncoding::Decimal, 8}}, {}},
        {"H'FFFFFFF0:hex:16", TSerialPlacement{0xFFFFFFF0, {TSerialEncoding::Hex, 16}}, {}},
        {"400:u64le", std::nullopt, unknown.arg(QStringLiteral("u64le"))},
        {"400:dec", std::nullopt, unknown.arg(QStringLiteral("dec"))},
        {"400:dec:x", std::nullopt, unknown.arg(QStringLiteral("dec:x"))},
        {"400:dec:0", std::nullopt, digits.arg(19).arg(QStringLiteral("dec:0"))},
        {"400:dec:20", std::nullopt, digits.arg(19).arg(QStringLiteral("dec:20"))},
        {"400:hex:17", std::nullopt, digits.arg(16).arg(QStringLiteral("hex:17"))},
        {"u32le", std::nullopt, placement.arg(QStringLiteral("u32le"))},
        {":u32le", std::nullopt, placement.arg(QStringLiteral(":u32le"))},
        {"zz:u32le", std::nullopt, placement.arg(QStringLiteral("zz:u32le"))},
        {"100000000:u16le", std::nullopt, placement.arg(QStringLiteral("100000000:u16le"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // A fresh string for each case keeps an earlier message out; a successful parse must leave
        // it empty.
        QString error;
        EXPECT_EQ(ParseSerialPlacement(QString::fromLatin1(c.Text), &error), c.Placement);
        EXPECT_EQ(error, c.Error);
    }
}

} // namespace
