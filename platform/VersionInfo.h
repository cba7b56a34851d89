#pragma once
// The program's own file version, as its build recorded it: the executable's version resource on
// Windows, the version compiled in elsewhere.

#include <QString>

// The whole version text, such as "1.0.0.3"; empty when the program carries none.
QString ProgramVersion();  // "1.0.0.3"
