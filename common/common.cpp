/*
 * Converts between hexadecimal text and 32-bit numbers, and fronts the platform's text decoding,
 * folder lookup and clock. The functions share no state and do not call each other. The two hex
 * readers differ on bad input: HexToInt still yields a number, ParseHexAddress yields none.
 */
#include "common/common.h"

#include "platform/CodePage.h"
#include "platform/SpecialFolders.h"

#include <QTime>

#include <algorithm>

std::int32_t HexToInt(std::string_view text)
{
    // Unsigned arithmetic gives the two's-complement wrap without undefined behaviour.
    std::uint32_t value = 0;
    for (char raw : text) {
        unsigned char c = static_cast<unsigned char>(raw);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        std::int32_t digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        // A digit of -1 becomes 0xFFFFFFFF here, so adding it subtracts one modulo 2^32: "1G"
        // gives 16 - 1 = 15.
        value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> ParseHexAddress(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || digits.startsWith(QLatin1String("H'"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // toULongLong would take blanks and a sign; an address is digits alone.
    const bool hex = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    bool number = false;
    const qulonglong value = hex ? digits.toULongLong(&number, 16) : 0;
    // Text past 64 bits, like text that failed the digit check, leaves number false; "100000000"
    // converts but exceeds 32 bits, so the range test rejects it.
    if (!number || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

QString IntToHex(std::uint32_t value, int minDigits)
{
    // Padding never truncates: with minDigits 4, 0x1F gives "001F" and 0x12345 keeps its five
    // digits.
    return QString::number(value, 16).toUpper().rightJustified(minDigits, QLatin1Char('0'));
}

QString Cp932ToUtf16(std::string_view text)
{
    return DecodeCp932(text);
}

QString GetSpecialFolderPath(int id)
{
    return id == CSIDL_APPDATA ? AppDataFolder() : QString();
}

QString TimeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("[HH:mm:ss] "));
}
