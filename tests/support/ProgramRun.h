#pragma once
// A command-line program run to its end as a script runs it: arguments in, the lines of its
// standard output, its standard error and its exit status out.

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

struct TRun {
    int exitCode = -1;  // -1 when it crashed or did not end in time
    QStringList out;
    QString err;
};

inline TRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& environment,
                       int timeoutMs, const QString& workingDirectory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    EXPECT_TRUE(process.waitForFinished(timeoutMs)) << args.join(' ').toStdString();
    TRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The lines of a run's output that are JSON objects holding `key` (a result object: "result").
inline std::vector<QJsonObject> JsonObjects(const QStringList& lines, const char* key)
{
    std::vector<QJsonObject> objects;
    for (const QString& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains(QLatin1String(key)))
            objects.push_back(object);
    }
    return objects;
}
