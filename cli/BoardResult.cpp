/*
 * Turns a board's result into a JSON object and reads it back, so that it can pass between
 * processes as one line of text. What a run does not have is written as null or its key is left
 * out; the reader tests a value's type before it fills an optional field, so both count as absent.
 * StampRecord adds who ran the tool and where, and JsonLine gives the text form.
 */
#include "cli/BoardResult.h"

#include "cli/Console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QJsonValue>

#include <cmath>

namespace {

const QString kComplete = QStringLiteral("complete");
const QString kFailed = QStringLiteral("failed");

// The time is moved to a fixed offset first because Qt writes no offset for a local time. Eight
// o'clock, nine hours ahead of UTC, ends in "T08:00:00.000+09:00". An invalid time becomes null.
QJsonValue TimeValue(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs)) : QJsonValue();
}

// Null reads as an empty string, which parses to an invalid time, so a time that was never set
// comes back unset.
QDateTime TimeFrom(const QJsonValue& value) { return QDateTime::fromString(value.toString(), Qt::ISODateWithMs); }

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
    // Tests whether the option is set, not its value, so a count of 0 is still written.
    if (result.OutsideSkipped)
        object[QStringLiteral("outsideSkipped")] = static_cast<qint64>(*result.OutsideSkipped);
    object[QStringLiteral("tries")] = result.Tries;
    if (result.Interrupted)
        object[QStringLiteral("interrupted")] = true;
    if (result.Monitor) {
        object[QStringLiteral("monitor")] = QJsonObject{
            {QStringLiteral("rate"), result.Monitor->Rate},
            {QStringLiteral("lines"), result.Monitor->Lines},
            {QStringLiteral("matched"), result.Monitor->Matched ? QJsonValue(*result.Monitor->Matched) : QJsonValue()}};
    }
    object[QStringLiteral("imageSha256")] = result.ImageSha256.isEmpty() ? QJsonValue() : QJsonValue(result.ImageSha256);
    QJsonArray files;
    for (const TRunResult::TFile& file : result.Files) {
        files.append(QJsonObject{{QStringLiteral("path"), file.Path},
                                 {QStringLiteral("format"), file.Format},
                                 {QStringLiteral("sha256"), file.Sha256}});
    }
    object[QStringLiteral("files")] = files;
    // A JSON number is a double: serial numbers beyond 2^53 would lose digits.
    object[QStringLiteral("serial")] = !result.Serial ? QJsonValue()
                                       : *result.Serial < (std::uint64_t{1} << 53)
                                           ? QJsonValue(static_cast<qint64>(*result.Serial))
                                           : QJsonValue(QString::number(*result.Serial));
    object[QStringLiteral("toolVersion")] = result.ToolVersion;
    object[QStringLiteral("operator")] = result.Operator;
    object[QStringLiteral("station")] = result.Station;
    object[QStringLiteral("started")] = TimeValue(result.Started);
    object[QStringLiteral("ended")] = TimeValue(result.Ended);
    if (result.RecordId)
        object[QStringLiteral("recordId")] = *result.RecordId;
    return object;
}

bool ResultFromJson(const QJsonObject& object, TBoardResult& result)
{
    // Checked before `result` is touched, so a refused object leaves it unchanged. A missing key
    // reads as an empty string and is refused too, which tells a result object from the log and
    // progress lines of a JSON run.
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
    if (const QJsonValue outside = object.value(QStringLiteral("outsideSkipped")); outside.isDouble())
        result.OutsideSkipped = static_cast<std::uint64_t>(outside.toInteger());
    if (const QJsonValue monitor = object.value(QStringLiteral("monitor")); monitor.isObject()) {
        const QJsonObject watched = monitor.toObject();
        TBoardResult::TMonitor m;
        m.Rate = watched.value(QStringLiteral("rate")).toInt();
        m.Lines = watched.value(QStringLiteral("lines")).toInteger();
        // Only a real boolean counts: null has to stay unset, and toBool would make it false.
        if (const QJsonValue matched = watched.value(QStringLiteral("matched")); matched.isBool())
            m.Matched = matched.toBool();
        result.Monitor = m;
    }
    result.ImageSha256 = object.value(QStringLiteral("imageSha256")).toString();
    result.Files.clear();
    for (const QJsonValue& value : object.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        result.Files.push_back({file.value(QStringLiteral("path")).toString(), file.value(QStringLiteral("format")).toString(),
                                file.value(QStringLiteral("sha256")).toString()});
    }
    const QJsonValue serial = object.value(QStringLiteral("serial"));
    result.Serial.reset();
    // The writer uses a number below 9007199254740992 (2^53) and decimal text from there on, so
    // both forms are read. Text that is not a whole unsigned number leaves the serial unset.
    if (serial.isDouble()) {
        result.Serial = static_cast<std::uint64_t>(serial.toInteger());
    } else if (serial.isString()) {
        bool ok = false;
        const qulonglong value = serial.toString().toULongLong(&ok);
        if (ok)
            result.Serial = value;
    }
    result.ToolVersion = object.value(QStringLiteral("toolVersion")).toString();
    result.Operator = object.value(QStringLiteral("operator")).toString();
    result.Station = object.value(QStringLiteral("station")).toString();
    result.Started = TimeFrom(object.value(QStringLiteral("started")));
    result.Ended = TimeFrom(object.value(QStringLiteral("ended")));
    // Cleared first, then set only from a number, so an id cannot be left over from an earlier use
    // of `result`.
    result.RecordId.reset();
    if (const QJsonValue id = object.value(QStringLiteral("recordId")); id.isDouble())
        result.RecordId = id.toInteger();
    return true;
}

// Must run in the process whose user and machine are meant, since both are looked up at the moment
// of the call. An operator that was given wins over the login name.
void StampRecord(TBoardResult& result, const QString& given)
{
    result.ToolVersion = QStringLiteral(PELWIN_VERSION);
    result.Operator = given.isEmpty() ? LoginName() : given;
    result.Station = QSysInfo::machineHostName();
}

// Compact output holds no raw line break, as one inside a string is escaped, so the final one ends
// exactly one object and a reader can split by lines.
QByteArray JsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }
