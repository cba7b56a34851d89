#include "platform/CodePage.h"

#include <windows.h>

QString DecodeCp932(std::string_view text)
{
    constexpr UINT kCp932 = 932;
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<BYTE>(text[i]);
        const int length = IsDBCSLeadByteEx(kCp932, lead) && i + 1 < text.size() ? 2 : 1;
        wchar_t wide[2] = {};
        const int n = MultiByteToWideChar(kCp932, MB_ERR_INVALID_CHARS, text.data() + i, length, wide, 2);
        if (n > 0) {
            result.append(QString::fromWCharArray(wide, n));
            i += static_cast<std::size_t>(length);
        } else {
            // As on other systems: one undecodable byte, then on with the next.
            result.append(QChar(0xFFFD));
            ++i;
        }
    }
    return result;
}
