#pragma once
// pelwin-cli plan: the plan of a write as text for a person and as JSON for a build script.

#include "writer/WritePlan.h"

#include <QJsonObject>
#include <QString>

// A run of consecutive pages: [Start, End).
struct TPageRun {
    std::uint32_t Start = 0;
    std::uint64_t End = 0;
    std::size_t Pages = 0;
};
std::vector<TPageRun> PageRuns(const TWritePlan& plan);

// `width` characters for `area`, one per slice of it: '#' where the planned pages cover the
// whole slice, '+' where they cover part of it, '.' where none.
QString UsageBar(const TWritePlan& plan, const TUserMatArea& area, int width);

// The plan for board model `modelRow`, the file named `file`.
QString PlanText(const TWritePlan& plan, const QString& file, int modelRow);
QJsonObject PlanJson(const TWritePlan& plan, const QString& file, int modelRow);
