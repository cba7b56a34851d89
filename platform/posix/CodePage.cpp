#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>
#include <string>

QString DecodeCp932(std::string_view text)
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
