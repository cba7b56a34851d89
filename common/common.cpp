#include "common/common.h"

#include "platform/SpecialFolders.h"

#include <QTime>

#include <cerrno>
#include <iconv.h>
#include <memory>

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
        value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

QString IntToHex(std::uint32_t value, int minDigits)
{
    return QString::number(value, 16).toUpper().rightJustified(minDigits, QLatin1Char('0'));
}

QString Cp932ToUtf16(std::string_view text)
{
    if (text.empty())
        return {};
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const auto closer = [](iconv_t* handle) { iconv_close(*handle); };
    std::unique_ptr<iconv_t, decltype(closer)> guard(&cd, closer);

    QString result;
    std::u16string out(text.size() * 2 + 4, u'\0');
    std::string in(text);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(out.data());
        size_t outLeft = out.size() * sizeof(char16_t);
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const auto produced = static_cast<qsizetype>((out.size() * sizeof(char16_t) - outLeft) / sizeof(char16_t));
        result.append(QStringView(out.data(), produced));
        if (rc == static_cast<size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
            // Skip one undecodable byte and carry on with the rest.
            result.append(QChar(0xFFFD));
            ++inPtr;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return result;
}

QString GetSpecialFolderPath(int id)
{
    return id == CSIDL_APPDATA ? AppDataFolder() : QString();
}

QString TimeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("[HH:mm:ss] "));
}
