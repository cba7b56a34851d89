#include "cli/BoardResult.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace {

const QString kComplete = QStringLiteral("complete");
const QString kFailed = QStringLiteral("failed");

} // namespace

QJsonObject ResultToJson(const TBoardResult& result)
{
    QJsonObject object;
    object[QStringLiteral("port")] = result.Port;
    object[QStringLiteral("result")] = result.Complete ? kComplete : kFailed;
    object[QStringLiteral("last")] = result.Last;
    object[QStringLiteral("file")] = result.File;
    object[QStringLiteral("bytes")] = result.Bytes;
    object[QStringLiteral("pages")] = result.Pages;
    // Hundredths are what a line's records need; more digits only look precise.
    object[QStringLiteral("seconds")] = std::round(result.Seconds * 100.0) / 100.0;
    object[QStringLiteral("bitrate")] = result.BitRate > 0 ? QJsonValue(result.BitRate) : QJsonValue();
    object[QStringLiteral("model")] = result.Model.isEmpty() ? QJsonValue() : QJsonValue(result.Model);
    if (!result.Verify.isEmpty())
        object[QStringLiteral("verify")] = result.Verify;
    object[QStringLiteral("tries")] = result.Tries;
    if (result.Interrupted)
        object[QStringLiteral("interrupted")] = true;
    if (result.Monitor) {
        object[QStringLiteral("monitor")] = QJsonObject{
            {QStringLiteral("rate"), result.Monitor->Rate},
            {QStringLiteral("lines"), result.Monitor->Lines},
            {QStringLiteral("matched"), result.Monitor->Matched ? QJsonValue(*result.Monitor->Matched) : QJsonValue()}};
    }
    return object;
}

bool ResultFromJson(const QJsonObject& object, TBoardResult& result)
{
    const QString outcome = object.value(QStringLiteral("result")).toString();
    if (outcome != kComplete && outcome != kFailed)
        return false;
    result.Port = object.value(QStringLiteral("port")).toString();
    result.Complete = outcome == kComplete;
    result.Last = object.value(QStringLiteral("last")).toString();
    result.File = object.value(QStringLiteral("file")).toString();
    result.Bytes = object.value(QStringLiteral("bytes")).toInteger();
    result.Pages = object.value(QStringLiteral("pages")).toInt();
    result.Seconds = object.value(QStringLiteral("seconds")).toDouble();
    result.BitRate = object.value(QStringLiteral("bitrate")).toInt();
    result.Model = object.value(QStringLiteral("model")).toString();
    result.Tries = object.value(QStringLiteral("tries")).toInt();
    result.Interrupted = object.value(QStringLiteral("interrupted")).toBool();
    const QJsonValue verify = object.value(QStringLiteral("verify"));
    if (verify.isObject())
        result.Verify = verify.toObject();
    if (const QJsonValue monitor = object.value(QStringLiteral("monitor")); monitor.isObject()) {
        const QJsonObject watched = monitor.toObject();
        TBoardResult::TMonitor m;
        m.Rate = watched.value(QStringLiteral("rate")).toInt();
        m.Lines = watched.value(QStringLiteral("lines")).toInteger();
        if (const QJsonValue matched = watched.value(QStringLiteral("matched")); matched.isBool())
            m.Matched = matched.toBool();
        result.Monitor = m;
    }
    return true;
}

QByteArray JsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }
