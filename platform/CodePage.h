#pragma once
// Text in code page 932 (Shift_JIS as Windows has it), as the boot programs and older tools
// write device names and files.

#include <QString>

#include <string_view>

// Decodes text; each byte that starts no valid character becomes U+FFFD and decoding goes on
// with the next byte.
QString DecodeCp932(std::string_view text);
