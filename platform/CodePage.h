#pragma once
// Text in code page 932 (Shift_JIS as Windows has it), as the boot programs and older tools
// write device names and files, and text in the system's own ANSI code page.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string_view>

// Decodes text; each byte that starts no valid character becomes U+FFFD and decoding goes on
// with the next byte.
QString DecodeCp932(std::string_view text);

// Decodes text in the code page that programs of this system write plain text in when they do
// not write UTF-8 (AnsiCodePageName), bytes that decode to nothing as DecodeCp932 treats them.
QString DecodeAnsi(std::string_view text);

// The code page DecodeAnsi reads: Windows' ANSI code page (CP932 on a Japanese Windows), else
// the character set of the locale, as AnsiCodePageFor settles it.
QByteArray AnsiCodePageName();

// The code page for text that is not UTF-8, given the character set the system names ("CP932",
// "ISO-8859-15", "ANSI_X3.4-1968"): that one, unless it is UTF-8 itself (which the text has just
// failed) or adds nothing to ASCII, or is not named at all; then CP932, what a Japanese Windows
// and the older tools on it wrote.
QByteArray AnsiCodePageFor(QByteArrayView codeset);
