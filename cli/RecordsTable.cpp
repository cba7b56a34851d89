/*
 * Turns database records into a plain text table for the terminal. Each record becomes one row of
 * nine texts through the helpers below, which put words or a dash where a value is absent. The
 * column widths are taken only when all rows exist, since a late row may be the widest; then
 * headings, rows and the count are written with the same widths.
 */
#include "cli/RecordsTable.h"

#include "cli/GangDisplay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonValue>

#include <algorithm>
#include <array>

namespace {

QString Outcome(const QString& result)
{
    if (result == QLatin1String("complete"))
        return QCoreApplication::translate("RecordsTable", "完了");
    if (result == QLatin1String("failed"))
        return QCoreApplication::translate("RecordsTable", "失敗");
    // The board's outcome never reached the database: it may still be under way, or its
    // writer ended without a word.
    return QCoreApplication::translate("RecordsTable", "開始のみ");
}

// Shows a number as an integer and anything else as its string. A missing field, a null or an
// empty string all come out as "-", so no cell is left blank.
QString Text(const QJsonValue& value)
{
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString().isEmpty() ? QStringLiteral("-") : value.toString();
}

// A time as the station's clock showed it, to the second.
QString When(const QJsonValue& value)
{
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // A missing or unreadable time parses as invalid and shows "-".
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

} // namespace

QString RecordsTable(const std::vector<QJsonObject>& records)
{
    const std::array<QString, 9> headings{QCoreApplication::translate("RecordsTable", "ID"),       QCoreApplication::translate("RecordsTable", "シリアル番号"), QCoreApplication::translate("RecordsTable", "結果"),   QCoreApplication::translate("RecordsTable", "開始"), QCoreApplication::translate("RecordsTable", "試行"),
                                          QCoreApplication::translate("RecordsTable", "モデル"),   QCoreApplication::translate("RecordsTable", "ポート"),       QCoreApplication::translate("RecordsTable", "作業者"), QCoreApplication::translate("RecordsTable", "ステーション")};
    std::vector<std::array<QString, 9>> rows;
    for (const QJsonObject& record : records) {
        // The order of these cells must match that of the headings above; nothing else ties a
        // value to its column.
        rows.push_back({Text(record.value(QStringLiteral("id"))), Text(record.value(QStringLiteral("serial"))),
                        Outcome(record.value(QStringLiteral("result")).toString()), When(record.value(QStringLiteral("started"))),
                        Text(record.value(QStringLiteral("tries"))), Text(record.value(QStringLiteral("model"))),
                        Text(record.value(QStringLiteral("port"))), Text(record.value(QStringLiteral("operator"))),
                        Text(record.value(QStringLiteral("station")))});
    }
    std::array<int, 9> widths{};
    for (std::size_t c = 0; c < headings.size(); ++c) {
        widths[c] = DisplayWidth(headings[c]);
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    const auto line = [&widths](const std::array<QString, 9>& cells) {
        QString text;
        // The last column gets no padding, so lines carry no trailing blanks.
        for (std::size_t c = 0; c < cells.size(); ++c)
            text += c + 1 < cells.size() ? PadRight(cells[c], widths[c]) + QStringLiteral("  ") : cells[c];
        return text + QLatin1Char('\n');
    };
    QString out = line(headings);
    for (const auto& row : rows)
        out += line(row);
    out += QCoreApplication::translate("RecordsTable", "%1 件").arg(records.size()) + QLatin1Char('\n');
    return out;
}
