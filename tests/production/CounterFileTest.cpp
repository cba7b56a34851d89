/*
 * Checks a serial number counter kept in a text file, where a peek reads the number and a take
 * returns it and leaves the next one behind. Each fixture test works on files in a temporary
 * folder of its own. The earlier tests call the functions directly and compare numbers, file
 * contents, error texts and permissions. The later ones start worker processes on one shared
 * counter and read the numbers they print, to show that no number is given twice and that a killed
 * process neither spoils the file nor keeps the lock.
 */
#include "production/CounterFile.h"

#include "Worker.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <random>
#include <set>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// The largest 64-bit value has no successor, so a counter that holds it is refused. Starting at
// kLast - 2 therefore allows two takes: the first leaves kLast - 1, the second returns that and
// leaves kLast.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();

class CounterFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.isValid()); }

    QString Path(const QString& name = QStringLiteral("serial.txt")) const { return Folder.filePath(name); }

    // A failed ASSERT returns from this helper only; it marks the test as failed, but the calling
    // test carries on.
    void Write(const QByteArray& contents, const QString& name = QStringLiteral("serial.txt")) const
    {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(contents), contents.size());
    }

    // Text that is no number stands in for a file that cannot be opened, so a comparison fails
    // visibly instead of passing for an empty file.
    QByteArray Contents(const QString& name = QStringLiteral("serial.txt")) const
    {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    QTemporaryDir Folder;
};

TEST_F(CounterFile, TakesTheNumberAndLeavesTheNextOne)
{
    const struct {
        QByteArray Contents;
        std::uint64_t Number;
    } cases[] = {
        {"41", 41},
        {"41\n", 41},
        {" \t41\r\n\r\n", 41},
        {"\xEF\xBB\xBF" "41\r\n", 41},  // a byte order mark, as some Windows editors write it
        {"007", 7},
        {"0", 0},
        {"18446744073709551613", kLast - 2},
    };
    // For "41\n" the peek gives 41 and leaves the file alone, the first take gives 41 and leaves
    // "42\n", and the second gives 42. The start number 5 has no say, because the file exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Contents.toStdString());
        Write(c.Contents);
        QString error;
        EXPECT_EQ(PeekSerialNumber(Path(), std::nullopt, &error), c.Number) << error.toStdString();
        EXPECT_EQ(Contents(), c.Contents);
        EXPECT_EQ(TakeSerialNumber(Path(), 5, {}, &error), c.Number) << error.toStdString();
        // A take writes the plain form whatever it found: "007" becomes "8\n", and a byte order
        // mark or blanks around the number are gone.
        EXPECT_EQ(Contents(), QByteArray::number(static_cast<qulonglong>(c.Number + 1)) + '\n');
        EXPECT_EQ(TakeSerialNumber(Path(), std::nullopt, {}, &error), c.Number + 1) << error.toStdString();
    }
}

TEST_F(CounterFile, AStartNumberCreatesAMissingFile)
{
    QString error;
    // For a missing file the peek answers with the start number, the one a take would hand out.
    EXPECT_EQ(PeekSerialNumber(Path(), 1000, &error), 1000u) << error.toStdString();
    EXPECT_FALSE(QFile::exists(Path()));  // only a take creates it
    EXPECT_EQ(TakeSerialNumber(Path(), 1000, {}, &error), 1000u) << error.toStdString();
    EXPECT_EQ(Contents(), "1001\n");
    // Once there, the file counts and the start number no longer does.
    EXPECT_EQ(TakeSerialNumber(Path(), 1000, {}, &error), 1001u) << error.toStdString();
}

TEST_F(CounterFile, BadFilesAreRefusedAndLeftAsTheyAre)
{
    enum class TKind { Contents, Missing, ADirectory, Unreadable, MissingFolder };
    const QString path = Path();
    // The texts are compared in full where they can be, so they also fix how bad contents are
    // quoted: a line break shows as '?', and 300 digits are cut to 32 and "...". In the row
    // without a folder it is the lock file that is named, because locking comes before reading,
    // for a peek as well.
    const struct {
        const char* Name;
        TKind Kind;
        QByteArray Contents;
        // The empty file is refused although a start number is given: that number stands in for a
        // missing file, not for a damaged one.
        std::optional<std::uint64_t> Start;
        QString Error;  // with the system's words after it where it ends in ": "
    } cases[] = {
        {"missing", TKind::Missing, {}, std::nullopt, QStringLiteral("シリアル番号ファイルがありません(%1)").arg(path)},
        {"empty", TKind::Contents, "", 7, QStringLiteral("シリアル番号ファイルが空です(%1)").arg(path)},
        {"blank", TKind::Contents, " \r\n", std::nullopt, QStringLiteral("シリアル番号ファイルが空です(%1)").arg(path)},
        {"letters", TKind::Contents, "abc\n", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: abc)").arg(path)},
        {"negative", TKind::Contents, "-1", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: -1)").arg(path)},
        {"plus", TKind::Contents, "+1", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: +1)").arg(path)},
        {"hex", TKind::Contents, "0x10", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: 0x10)").arg(path)},
        {"trailing", TKind::Contents, "12x", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: 12x)").arg(path)},
        {"two lines", TKind::Contents, "12\n13\n", std::nullopt, QStringLiteral("シリアル番号ファイルの内容が10進数ではありません(%1: 12?13)").arg(path)},
        {"2^64", TKind::Contents, "18446744073709551616", std::nullopt, QStringLiteral("シリアル番号ファイルの番号が64ビットを超えています(%1: 18446744073709551616)").arg(path)},
        {"long", TKind::Contents, QByteArray(300, '9'), std::nullopt, QStringLiteral("シリアル番号ファイルの番号が64ビットを超えています(%1: %2...)").arg(path, QString(32, QLatin1Char('9')))},
        {"at its end", TKind::Contents, "18446744073709551615\n", std::nullopt, QStringLiteral("シリアル番号が上限に達しています(%1: 18446744073709551615)").arg(path)},
        {"folder", TKind::ADirectory, {}, 7, QStringLiteral("シリアル番号ファイルが通常のファイルではありません(%1)").arg(path)},
        {"unreadable", TKind::Unreadable, "12\n", std::nullopt, QStringLiteral("シリアル番号ファイルを読み込めません(%1: ").arg(path)},
        {"no folder", TKind::MissingFolder, {}, 7, QStringLiteral("シリアル番号ファイルをロックできません(%1: ").arg(Path(QStringLiteral("none/serial.txt.lock")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QString target = path;
        // Clears what the row before left, be it a file or a folder, since all rows share one
        // path.
        QFile::remove(path);
        QDir(path).removeRecursively();
        switch (c.Kind) {
        case TKind::Contents:
            Write(c.Contents);
            break;
        case TKind::Missing:
            break;
        case TKind::ADirectory:
            ASSERT_TRUE(QDir(Folder.path()).mkdir(QStringLiteral("serial.txt")));
            break;
        case TKind::Unreadable:
#ifndef _WIN32
            if (::geteuid() == 0)
                continue;  // root reads it all the same
            Write(c.Contents);
            // With no permission bits left the file exists but cannot be opened for reading, which
            // must not be mistaken for a missing one.
            QFile::setPermissions(path, QFileDevice::Permissions());
            break;
#else
            continue;
#endif
        case TKind::MissingFolder:
            target = Path(QStringLiteral("none/serial.txt"));
            break;
        }
        // The peek runs first and the take second on the same file. Both must fail with the same
        // message, and the contents are checked only after both, so neither may have touched them.
        for (const bool take : {false, true}) {
            QString error;
            const std::optional<std::uint64_t> number =
                take ? TakeSerialNumber(target, c.Start, {}, &error) : PeekSerialNumber(target, c.Start, &error);
            EXPECT_FALSE(number) << *number;
            // The system's own words differ between platforms, so only the part before them is
            // fixed; at least two characters must follow, more than a closing bracket alone.
            if (c.Error.endsWith(QLatin1String(": "))) {
                EXPECT_TRUE(error.startsWith(c.Error) && error.size() > c.Error.size() + 1) << error.toStdString();
            } else {
                EXPECT_EQ(error, c.Error);
            }
        }
        switch (c.Kind) {
        case TKind::Contents:
            EXPECT_EQ(Contents(), c.Contents);
            break;
        case TKind::Unreadable:
            // Reading the contents back needs the permission that the case took away.
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            EXPECT_EQ(Contents(), c.Contents);
            break;
        case TKind::Missing:
        case TKind::MissingFolder:
            // The row without a folder has a start number, and even so neither the folder nor the
            // file may appear.
            EXPECT_FALSE(QFileInfo::exists(target));
            break;
        case TKind::ADirectory:
            EXPECT_TRUE(QFileInfo(path).isDir());
            break;
        }
    }
}

TEST_F(CounterFile, ARefusedNumberStaysForTheNextTake)
{
    Write("65535\n");
    std::vector<std::uint64_t> seen;
    QString error;
    // The callback sees the number before the file is changed. A text it returns refuses the
    // number and becomes the error; an empty string accepts it.
    const auto refuse = [&seen](std::uint64_t n) {
        seen.push_back(n);
        return QStringLiteral("シリアル番号 %1 は u16le に収まりません").arg(n);
    };
    EXPECT_FALSE(TakeSerialNumber(Path(), std::nullopt, refuse, &error));
    EXPECT_EQ(error, QStringLiteral("シリアル番号 65535 は u16le に収まりません"));
    // One take offers one number: after a refusal it does not go on to try the next.
    EXPECT_EQ(seen, std::vector<std::uint64_t>{65535});
    EXPECT_EQ(Contents(), "65535\n");
    EXPECT_EQ(TakeSerialNumber(Path(), std::nullopt, [](std::uint64_t) { return QString(); }, &error), 65535u);
    EXPECT_EQ(Contents(), "65536\n");
}

#ifndef _WIN32
// A shared counter keeps its permissions when it is replaced, every name of it counts through
// one lock, and a lock file that another user made (read-only to us) still serves.
TEST_F(CounterFile, KeepsItsPermissionsAndItsLinks)
{
    Write("10\n");
    // Read and write for owner and group, as for a counter that several users share. A replacement
    // file created with default permissions could shut the group out.
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(Path(), shared));
    ASSERT_TRUE(QFile::link(Path(), Path(QStringLiteral("link.txt"))));
    QString error;
    // Taken through the link, the number must change in the file behind it while the link stays a
    // link. The lock is named after that file too, so takers using different names still exclude
    // each other.
    EXPECT_EQ(TakeSerialNumber(Path(QStringLiteral("link.txt")), std::nullopt, {}, &error), 10u) << error.toStdString();
    EXPECT_TRUE(QFileInfo(Path(QStringLiteral("link.txt"))).isSymLink());
    EXPECT_EQ(Contents(), "11\n");
    // Qt also reports the bits of the current user, which repeat the owner's here, so they are
    // masked out before comparing.
    EXPECT_EQ(QFile::permissions(Path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), shared);
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("serial.txt.lock"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("link.txt.lock"))));

    // The lock file can now only be opened for reading, and the take has to manage with that.
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("serial.txt.lock")), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    EXPECT_EQ(TakeSerialNumber(Path(), std::nullopt, {}, &error), 11u) << error.toStdString();
    EXPECT_EQ(Contents(), "12\n");
}
#endif

#ifndef _WIN32
// A counter made read-only is not taken from, though its folder would let it be replaced, and
// root could write it: it is refused as one the system will not let us change, and kept.
TEST_F(CounterFile, AReadOnlyCounterIsRefusedAndKept)
{
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const struct {
        const char* Name;
        QFileDevice::Permissions Mode;
        QString Taken;  // the name it is taken by
    } cases[] = {
        {"0444", readable, QStringLiteral("serial.txt")},
        {"0400", QFileDevice::ReadOwner, QStringLiteral("serial.txt")},
        {"0444 through a link", readable, QStringLiteral("link.txt")},
    };
    // The link is made before its target exists; the first Write in the loop creates the file.
    ASSERT_TRUE(QFile::link(Path(), Path(QStringLiteral("link.txt"))));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The row before left the file read-only, and Write could not open it. In the first row
        // there is no file yet, so the result is not asserted.
        QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Write("12\n");
        ASSERT_TRUE(QFile::setPermissions(Path(), c.Mode));
        QString error;
        EXPECT_EQ(PeekSerialNumber(Path(c.Taken), std::nullopt, &error), 12u) << error.toStdString();
        // Records whether the callback ran. The refusal has to come before any number is offered,
        // or the caller might already have acted on a number it then does not get.
        bool asked = false;
        const auto refuse = [&asked](std::uint64_t) {
            asked = true;
            return QString();
        };
        EXPECT_FALSE(TakeSerialNumber(Path(c.Taken), 5, refuse, &error));
        // The message names the path the caller gave, the link in the last row, and not the file
        // behind it.
        const QString expected = QStringLiteral("シリアル番号ファイルを書き換えられません(%1: ").arg(Path(c.Taken));
        EXPECT_TRUE(error.startsWith(expected) && error.size() > expected.size() + 1) << error.toStdString();
        EXPECT_FALSE(asked);
        EXPECT_EQ(Contents(), "12\n");
        EXPECT_EQ(QFile::permissions(Path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), c.Mode);
        // A refused take must not leave a half-made replacement next to the counter.
        EXPECT_FALSE(QFile::exists(Path(QStringLiteral("serial.txt.tmp"))));
    }
    // Made writable again, it counts on.
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QString error;
    // After three refused takes the number is still 12, so none of them used one up.
    EXPECT_EQ(TakeSerialNumber(Path(), std::nullopt, {}, &error), 12u) << error.toStdString();
    EXPECT_EQ(Contents(), "13\n");
}
#endif

// Reads a worker's numbers, one a line.
std::vector<std::uint64_t> Numbers(QProcess& worker)
{
    // Reading drains the process's buffer, so a second call returns only what came since. The
    // callers wait for the worker to finish first, which makes the list complete. The empty piece
    // after the last line break is skipped.
    std::vector<std::uint64_t> numbers;
    for (const QByteArray& line : worker.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            numbers.push_back(line.toULongLong());
    }
    return numbers;
}

TEST_F(CounterFile, EightProcessesTakeEveryNumberOnce)
{
    Write("0\n");
    std::vector<std::unique_ptr<QProcess>> workers;
    // The last argument is the counter value at which a worker stops, not a number of takes: the
    // eight together take 0 to 99 and leave 100.
    for (int i = 0; i < 8; ++i)
        workers.push_back(StartWorker({QStringLiteral("take"), Path(), QStringLiteral("100")}));
    // A multiset keeps duplicates, so a number handed to two workers makes the comparison fail; a
    // plain set would hide it.
    std::multiset<std::uint64_t> taken;
    for (const auto& worker : workers) {
        ASSERT_TRUE(worker->waitForFinished(120000));
        EXPECT_EQ(worker->exitCode(), 0) << worker->readAllStandardError().toStdString();
        for (const std::uint64_t n : Numbers(*worker))
            taken.insert(n);
    }
    std::multiset<std::uint64_t> all;
    for (std::uint64_t n = 0; n < 100; ++n)
        all.insert(n);
    EXPECT_EQ(taken, all);
    EXPECT_EQ(Contents(), "100\n");
}

TEST_F(CounterFile, AKilledTakerLeavesANumberNoOneHasHad)
{
    Write("1\n");
    // The fixed seed gives the same series of delays in every run, each below 20 ms, though where
    // in a take the kill lands still varies.
    std::mt19937 random(20261216);
    // Kept across all the rounds, so a number printed by one worker and again by a later one is
    // caught as well.
    std::set<std::uint64_t> given;
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE(kill);
        const auto worker = StartWorker({QStringLiteral("forever"), Path()});
        // Killed at once at times, or somewhere in its stream of takes.
        ASSERT_TRUE(worker->waitForReadyRead(30000)) << worker->readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        worker->kill();
        ASSERT_TRUE(worker->waitForFinished(30000));
        const std::vector<std::uint64_t> numbers = Numbers(*worker);
        ASSERT_FALSE(numbers.empty());
        QString error;
        // The kill may come at any moment of a take, yet the file must still hold a valid number.
        const std::optional<std::uint64_t> next = PeekSerialNumber(Path(), std::nullopt, &error);
        ASSERT_TRUE(next) << error.toStdString() << " " << Contents().toStdString();
        // The file must already be past the last number printed: after 57 it holds 58 or more. It
        // may be further on, as a worker can die between changing the file and printing, and a gap
        // is acceptable where a repeat is not.
        EXPECT_GT(*next, numbers.back());
        for (const std::uint64_t n : numbers)
            EXPECT_TRUE(given.insert(n).second) << n << " given twice";
    }
}

TEST_F(CounterFile, TheLockDiesWithItsHolder)
{
    Write("500\n");
    // The worker prints its line once it has the lock, so waiting for that output makes sure the
    // taker below starts against a held lock.
    const auto holder = StartWorker({QStringLiteral("hold"), Path()});
    ASSERT_TRUE(holder->waitForReadyRead(30000)) << holder->readAllStandardError().toStdString();
    // Text mode on Windows ends the line with CR LF.
    ASSERT_EQ(holder->readAllStandardOutput().trimmed(), "held");

    // With 501 as its end the taker needs just one number, 500, and then exits by itself.
    const auto taker = StartWorker({QStringLiteral("take"), Path(), QStringLiteral("501")});
    ASSERT_TRUE(taker->waitForStarted(30000));
    // Here the time-out is the expected result: a taker that finishes within the 500 ms did not
    // wait for the lock.
    EXPECT_FALSE(taker->waitForFinished(500)) << "took a number while another process held the lock";
    // A killed process gets no chance to release anything itself, so the taker can only go on if
    // the system drops the lock with its holder.
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(30000));
    // The holder died while looking at 500, which it did not take.
    ASSERT_TRUE(taker->waitForFinished(10000)) << "the dead holder's lock was not released";
    EXPECT_EQ(taker->exitCode(), 0) << taker->readAllStandardError().toStdString();
    EXPECT_EQ(Numbers(*taker), std::vector<std::uint64_t>{500});
    EXPECT_EQ(Contents(), "501\n");
}

} // namespace
