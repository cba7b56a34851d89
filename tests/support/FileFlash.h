#pragma once
// The bytes a board's flash must hold after a write of an S-record file: the file's data, erased
// (0xFF) elsewhere.

#include "image/SRecord.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline QByteArray ExpectedFlash(const QString& file, int size)
{
    QByteArray flash(size, static_cast<char>(0xFF));
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    while (!in.atEnd()) {
        const TSRecordLine record = DecodeSRecord(in.readLine().trimmed().toStdString());
        for (std::size_t i = 0; i < record.Data.size(); ++i)
            flash[static_cast<int>(record.Address + static_cast<int>(i))] = static_cast<char>(record.Data[i]);
    }
    return flash;
}
