#pragma once
// The language the user runs the system in, where the system keeps it outside the environment.

#include <QString>

// The user's interface language as a locale name in the environment's form ("en_US", "ja_JP"):
// from the system's settings on Windows, which sets no LANG; empty on POSIX systems, whose
// LANGUAGE, LC_* and LANG variables are the answer themselves.
QString UserInterfaceLocale();
