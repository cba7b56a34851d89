#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// Decodes text from the iconv character set `codeset`; nothing when iconv does not know it.
std::optional<QString> Decode(const char* codeset, std::string_view text)
{
    iconv_t cd = iconv_open("UTF-16LE", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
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

} // namespace

QString DecodeCp932(std::string_view text)
{
    if (text.empty())
        return {};
    if (auto decoded = Decode("CP932", text))
        return *decoded;
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QByteArray AnsiCodePageName()
{
    // The locale the program runs in (QCoreApplication takes the user's); before that, or in the
    // "C" locale, this names ASCII and the fallback applies.
    return AnsiCodePageFor(nl_langinfo(CODESET));
}

QString DecodeAnsi(std::string_view text)
{
    if (text.empty())
        return {};
    if (auto decoded = Decode(AnsiCodePageName().constData(), text))
        return *decoded;
    return DecodeCp932(text);
}
