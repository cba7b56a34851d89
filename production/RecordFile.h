#pragma once
// A production line's record: one JSON object per board and line, appended under the same kind
// of exclusive lock as the counter, so that several processes (and stations on one folder) can
// write one file without mixing their lines.

#include <QJsonObject>
#include <QString>

// Appends `record` as one line of compact JSON to the file at `path`, creating it. False with
// the line that says why in *error.
bool AppendRecord(const QString& path, const QJsonObject& record, QString* error);
