/*
 * Checks the record appender by the exact bytes it leaves on disk. The first two tests call
 * AppendRecord directly, on a temporary folder of their own. The last one goes through
 * StartWorker, whose processes call the same AppendRecord on one shared file. RecordPadLength ties
 * the two sides together: the worker pads each record by it, and the test computes the same length
 * again from what it reads back.
 */
#include "production/RecordFile.h"

#include "Worker.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// A file that cannot be opened reads as empty, so it shows up as a mismatch in the caller's
// comparison.
QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RecordFile, AppendsOneLineOnALineOfItsOwn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("boards.jsonl"));
    // QJsonObject sorts its keys, so "note" is expected before "serial". The line break in the
    // note must come out escaped, or the record would span two lines.
    const QJsonObject first{{QStringLiteral("serial"), 1}, {QStringLiteral("note"), QStringLiteral("two\nlines")}};
    QString error;
    ASSERT_TRUE(AppendRecord(path, first, &error)) << error.toStdString();
    EXPECT_EQ(Contents(path), "{\"note\":\"two\\nlines\",\"serial\":1}\n");

    // A writer that died mid-line: its half stays, and the next record starts a line of its own.
    {
        // The inner scope closes the file, which flushes the half line to disk before the next
        // append looks at it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"serial\":2,\"no");
    }
    ASSERT_TRUE(AppendRecord(path, QJsonObject{{QStringLiteral("serial"), 3}}, &error)) << error.toStdString();
    EXPECT_EQ(Contents(path), "{\"note\":\"two\\nlines\",\"serial\":1}\n{\"serial\":2,\"no\n{\"serial\":3}\n");
}

TEST(RecordFile, AFileThatCannotBeWrittenIsAClearError)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder.jsonl")));
    for (const QString& path : {folder.filePath(QStringLiteral("folder.jsonl")), folder.filePath(QStringLiteral("none/boards.jsonl"))}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        EXPECT_FALSE(AppendRecord(path, QJsonObject{{QStringLiteral("serial"), 1}}, &error));
        const QString expected = QStringLiteral("記録ファイルに書き込めません(%1: ").arg(path);
        // More than one character must follow the prefix, so a closing bracket with no reason
        // before it fails.
        EXPECT_TRUE(error.startsWith(expected) && error.size() > expected.size() + 1) << error.toStdString();
    }
}

TEST(RecordFile, ParallelWritersNeverMixTheirLines)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("boards.jsonl"));
    constexpr int kWriters = 8;
    constexpr int kLines = 200;
    std::vector<std::unique_ptr<QProcess>> writers;
    // All workers are started before the first wait, so that their appends can overlap.
    for (int writer = 0; writer < kWriters; ++writer)
        writers.push_back(StartWorker({QStringLiteral("append"), path, QString::number(writer), QString::number(kLines)}));
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(240000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }

    QList<QByteArray> lines = Contents(path).split('\n');
    // 8 * 200 = 1600 terminated lines split into 1601 pieces, the last one empty; it is taken off
    // before the JSON parsing.
    ASSERT_EQ(lines.size(), kWriters * kLines + 1);
    EXPECT_TRUE(lines.takeLast().isEmpty());
    std::set<std::pair<int, int>> seen;
    for (const QByteArray& line : lines) {
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &parse);
        ASSERT_EQ(parse.error, QJsonParseError::NoError) << line.left(200).toStdString();
        const int writer = document[QStringLiteral("writer")].toInt(-1);
        const int n = document[QStringLiteral("n")].toInt(-1);
        // For writer 3, record 10: (9970 + 393) % 9000 = 1363. A missing field reads as -1 and
        // gives a negative length, which no string has.
        EXPECT_EQ(document[QStringLiteral("pad")].toString().size(), RecordPadLength(writer, n));
        EXPECT_TRUE(seen.emplace(writer, n).second) << writer << " " << n;
    }
    EXPECT_EQ(seen.size(), std::size_t{kWriters * kLines});
    EXPECT_EQ(seen.begin()->first, 0);
    EXPECT_EQ(seen.rbegin()->first, kWriters - 1);
}

} // namespace
