#include "production/RecordFile.h"

#include "platform/FileLock.h"

#include <QCoreApplication>
#include <QJsonDocument>

bool AppendRecord(const QString& path, const QJsonObject& record, QString* error)
{
    // Compact JSON escapes every line end inside its strings, so a record is one line.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // The lock is on the record file itself: nothing replaces it, and on some systems only the
    // lock's holder may write where it is locked.
    TFileLock lock(path, TFileLock::TUse::Append);
    QString reason = lock.Error();
    if (lock.Locked() && lock.AppendLine(line, &reason))
        return true;
    if (error != nullptr)
        *error = QCoreApplication::translate("ProductionRecord", "記録ファイルに書き込めません(%1: %2)").arg(path, reason);
    return false;
}
