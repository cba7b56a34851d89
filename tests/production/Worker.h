#pragma once
// The suite's worker program (production_worker): what its records hold, and how the tests
// start it.

#include <QProcess>
#include <QStringList>

#include <memory>

// The length of a writer's n-th record's padding: from none to several kilobytes and different
// for every writer, so that a torn or mixed line cannot pass for a whole one.
inline int RecordPadLength(int writer, int n)
{
    return (n * 997 + writer * 131) % 9000;
}

#ifdef PELWIN_PRODUCTION_WORKER
inline std::unique_ptr<QProcess> StartWorker(const QStringList& args)
{
    auto worker = std::make_unique<QProcess>();
    worker->start(QStringLiteral(PELWIN_PRODUCTION_WORKER), args);
    return worker;
}
#endif
