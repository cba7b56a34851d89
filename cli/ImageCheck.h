#pragma once
// The file of a gang write, read once in the parent before any board's port opens, so a bad
// file fails at once for every board instead of after each board's matching.

#include <QString>
#include <QStringList>

// Loads `file` as the write sequence will for board model `modelRow`, a raw binary at
// `binaryBase`. True when it has data
// to program; `lines` gets the loader's log lines, ending with the reason when it fails.
#include <cstdint>

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines);
