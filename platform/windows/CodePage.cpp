#include "platform/CodePage.h"

#include <windows.h>

namespace {

// Decodes text in the Windows code page `codePage`, one character at a time so that a byte
// that starts none becomes U+FFFD and decoding goes on with the next byte.
QString Decode(UINT codePage, std::string_view text)
{
    QString result;
    result.reserve(static_cast<qsizetype>(text.size()));
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<BYTE>(text[i]);
        const int length = IsDBCSLeadByteEx(codePage, lead) && i + 1 < text.size() ? 2 : 1;
        wchar_t wide[2] = {};
        const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data() + i, length, wide, 2);
        if (n > 0) {
            result.append(QString::fromWCharArray(wide, n));
            i += static_cast<std::size_t>(length);
        } else {
            result.append(QChar(0xFFFD));
            ++i;
        }
    }
    return result;
}

} // namespace

QString DecodeCp932(std::string_view text)
{
    return Decode(932, text);
}

QByteArray AnsiCodePageName()
{
    return AnsiCodePageFor("CP" + QByteArray::number(GetACP()));
}

QString DecodeAnsi(std::string_view text)
{
    const QByteArray name = AnsiCodePageName();
    bool ok = false;
    const UINT codePage = name.startsWith("CP") ? name.mid(2).toUInt(&ok) : 0;
    if (!ok || !IsValidCodePage(codePage))
        return DecodeCp932(text);
    return Decode(codePage, text);
}
