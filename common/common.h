#pragma once
// Small helpers shared by the engine, the window and the command line.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Hexadecimal text to a 32-bit signed value, wrapping on overflow ("FFFFFFFF" is -1).
// "0"-"9" and "A"-"F" (any case) are digits; every other character counts as -1,
// the value the seven characters between "9" and "A" have, so junk stays visible in
// the result instead of silently reading as a valid digit.
std::int32_t HexToInt(std::string_view text);

// "8000", "0x8000" or "H'8000" (blanks around it allowed): an address of 32 bits in
// hexadecimal; none for anything else, a value past 32 bits included.
std::optional<std::uint32_t> ParseHexAddress(const QString& text);

// Upper-case hexadecimal with at least `minDigits` digits, as every address in the log is shown.
QString IntToHex(std::uint32_t value, int minDigits);

// Device names and codes arrive as code page 932 (Shift-JIS) bytes; bytes that do not
// decode become U+FFFD so nothing is dropped silently.
QString Cp932ToUtf16(std::string_view text);

// Identifiers for GetSpecialFolderPath, numbered as the shell numbers them.
inline constexpr int CSIDL_APPDATA = 0x001A;

// The user's application-data folder: $XDG_CONFIG_HOME, else ~/.config. No trailing
// separator. Unknown ids give an empty text, which names no folder.
QString GetSpecialFolderPath(int id);

// "[hh:nn:ss] ": the local time of day that starts every log line.
QString TimeStamp();
