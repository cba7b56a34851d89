#pragma once
// The program's own file version, as the build embedded it in the executable.

#include <QString>

#include <cstdint>

struct TVersion {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Revision = 0;
    std::int32_t Build = 0;
    QString StringVersion;  // the whole text, such as 1.0.0.3
};

// Reads the version the build recorded in the running executable (its version resource where
// the system has one). Without it the record stays all zero with an empty text; parts that are
// missing or not decimal read as 0.
TVersion LoadVersionInfo();

// The same rule on a given text, for the resource reader and its tests.
TVersion ParseVersionText(const QString& text);
