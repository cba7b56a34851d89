/*
 * Turns the text of a serial option into a format and address, and a number into the bytes that
 * format calls for. ParseSerialPlacement splits off the address and hands the rest to
 * ParseSerialFormat, whose digit limits keep the arithmetic in Max() within 64 bits. EncodeSerial
 * checks the value against Max() and then fills Size() bytes, so a new encoding has to be added to
 * all of these together. No state is shared, and failure comes back as an empty result.
 */
#include "production/SerialNumber.h"

#include "common/common.h"

#include <QCoreApplication>

namespace {

constexpr int kMaxDecimalDigits = 19;  // 10^19 - 1 still fits 64 bits
constexpr int kMaxHexDigits = 16;


} // namespace

int TSerialFormat::Size() const
{
    switch (Encoding) {
    case TSerialEncoding::U16Le:
    case TSerialEncoding::U16Be:
        return 2;
    case TSerialEncoding::U32Le:
    case TSerialEncoding::U32Be:
        return 4;
    case TSerialEncoding::Decimal:
    case TSerialEncoding::Hex:
        return Digits;
    }
    return 0;
}

std::uint64_t TSerialFormat::Max() const
{
    switch (Encoding) {
    case TSerialEncoding::U16Le:
    case TSerialEncoding::U16Be:
        return 0xFFFF;
    case TSerialEncoding::U32Le:
    case TSerialEncoding::U32Be:
        return 0xFFFFFFFF;
    case TSerialEncoding::Decimal: {
        // dec:3 multiplies 1 by ten three times and answers 999. At the parser's limit of 19
        // digits the product is 10^19, still under 2^64 (about 1.8 * 10^19); a twentieth digit
        // would wrap.
        std::uint64_t max = 1;
        for (int i = 0; i < Digits; ++i)
            max *= 10;
        return max - 1;
    }
    case TSerialEncoding::Hex:
        // A hex digit is four bits: hex:6 gives (1 << 24) - 1 = 0xFFFFFF. Sixteen digits would
        // shift a 64-bit value by 64, which C++ leaves undefined, so that case takes all ones
        // instead.
        return Digits >= kMaxHexDigits ? ~std::uint64_t{0} : (std::uint64_t{1} << (4 * Digits)) - 1;
    }
    return 0;
}

QString TSerialFormat::Name() const
{
    switch (Encoding) {
    case TSerialEncoding::U16Le:
        return QStringLiteral("u16le");
    case TSerialEncoding::U16Be:
        return QStringLiteral("u16be");
    case TSerialEncoding::U32Le:
        return QStringLiteral("u32le");
    case TSerialEncoding::U32Be:
        return QStringLiteral("u32be");
    case TSerialEncoding::Decimal:
        return QStringLiteral("dec:%1").arg(Digits);
    case TSerialEncoding::Hex:
        return QStringLiteral("hex:%1").arg(Digits);
    }
    return QString();
}

std::optional<TSerialFormat> ParseSerialFormat(const QString& text, QString* error)
{
    static const struct {
        const char* Name;
        TSerialEncoding Encoding;
    } kBinary[] = {{"u16le", TSerialEncoding::U16Le},
                   {"u16be", TSerialEncoding::U16Be},
                   {"u32le", TSerialEncoding::U32Le},
                   {"u32be", TSerialEncoding::U32Be}};
    const QString word = text.trimmed().toLower();
    for (const auto& binary : kBinary) {
        if (word == QLatin1String(binary.Name))
            return TSerialFormat{binary.Encoding, 0};
    }
    const qsizetype colon = word.indexOf(QLatin1Char(':'));
    // A colon in first place leaves no kind before it, so ":8" ends in the unknown-format error.
    // So does "dec:x", whose digits are no number, while "dec:20" gets the error that states the
    // range.
    if (colon > 0) {
        const QString kind = word.left(colon);
        bool number = false;
        const int digits = word.mid(colon + 1).toInt(&number);
        const bool decimal = kind == QLatin1String("dec");
        if ((decimal || kind == QLatin1String("hex")) && number) {
            const int most = decimal ? kMaxDecimalDigits : kMaxHexDigits;
            if (digits >= 1 && digits <= most)
                return TSerialFormat{decimal ? TSerialEncoding::Decimal : TSerialEncoding::Hex, digits};
            if (error != nullptr)
                *error = QCoreApplication::translate("SerialNumber", "シリアル番号の桁数は 1 から %1 です(%2)").arg(most).arg(text);
            return std::nullopt;
        }
    }
    if (error != nullptr)
        *error = QCoreApplication::translate("SerialNumber", "シリアル番号の形式が不明です(%1: u16le, u16be, u32le, u32be, dec:N, hex:N)").arg(text);
    return std::nullopt;
}

std::optional<TSerialPlacement> ParseSerialPlacement(const QString& text, QString* error)
{
    // The first colon divides, since the format may hold one of its own: "1000:dec:8" is address
    // 1000 and format "dec:8".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const std::optional<std::uint32_t> address = colon < 0 ? std::nullopt : ParseHexAddress(text.left(colon));
    if (!address) {
        if (error != nullptr)
            *error = QCoreApplication::translate("SerialNumber", "シリアル番号の指定が正しくありません(%1: アドレス:形式)").arg(text);
        return std::nullopt;
    }
    const std::optional<TSerialFormat> format = ParseSerialFormat(text.mid(colon + 1), error);
    if (!format)
        return std::nullopt;
    return TSerialPlacement{*address, *format};
}

QByteArray EncodeSerial(const TSerialFormat& format, std::uint64_t value)
{
    if (value > format.Max())
        return QByteArray();
    QByteArray bytes(format.Size(), '\0');
    switch (format.Encoding) {
    case TSerialEncoding::U16Le:
    case TSerialEncoding::U32Le:
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        break;
    case TSerialEncoding::U16Be:
    case TSerialEncoding::U32Be:
        // Filled from the end: 0x1234 in u16be puts 0x34 last and 0x12 before it, where u16le
        // stores 34 12.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[bytes.size() - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        break;
    case TSerialEncoding::Decimal:
        // The check against Max() has bounded the value, so padding alone gives Size() bytes: 1234
        // in dec:8 becomes "00001234".
        bytes = QByteArray::number(static_cast<qulonglong>(value)).rightJustified(format.Digits, '0');
        break;
    case TSerialEncoding::Hex:
        bytes = QByteArray::number(static_cast<qulonglong>(value), 16).toUpper().rightJustified(format.Digits, '0');
        break;
    }
    return bytes;
}
