#pragma once
// The records of a line's database as `pelwin-cli records` shows them on a terminal: one row per
// board, the headings and outcomes in the CLI's language.

#include <QJsonObject>
#include <QString>

#include <vector>

// The table, ending with a line that counts the records; `records` as TProductionDb::Records
// gives them.
QString RecordsTable(const std::vector<QJsonObject>& records);
