// Takes serial numbers or appends records the way a station does, so that the tests can run
// several at once and kill them where they like.
//   production_worker take COUNTER UNTIL   takes numbers until the counter reaches UNTIL
//   production_worker forever COUNTER      takes numbers until it is killed
//   production_worker hold COUNTER         holds the counter's lock until it is killed
//   production_worker append FILE WRITER N appends N records of different lengths
// Each number taken is printed on a line of its own as soon as it is taken; "hold" prints "held"
// once it holds the lock.

#include "Worker.h"

#include "production/CounterFile.h"
#include "production/RecordFile.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

int Fail(const QString& error)
{
    std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return 1;
}

void Print(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return Fail(QStringLiteral("usage: production_worker take|forever|hold|append FILE ..."));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString file = QString::fromLocal8Bit(argv[2]);
    QString error;
    if (mode == QLatin1String("take") && argc == 4) {
        const std::uint64_t until = QByteArray(argv[3]).toULongLong();
        const auto reached = [until](std::uint64_t n) { return n >= until ? QStringLiteral("reached") : QString(); };
        for (;;) {
            const std::optional<std::uint64_t> n = TakeSerialNumber(file, std::nullopt, reached, &error);
            if (!n)
                return error == QLatin1String("reached") ? 0 : Fail(error);
            Print(QByteArray::number(static_cast<qulonglong>(*n)).append('\n').constData());
        }
    }
    if (mode == QLatin1String("forever")) {
        for (;;) {
            const std::optional<std::uint64_t> n = TakeSerialNumber(file, std::nullopt, {}, &error);
            if (!n)
                return Fail(error);
            Print(QByteArray::number(static_cast<qulonglong>(*n)).append('\n').constData());
        }
    }
    if (mode == QLatin1String("hold")) {
        // The lock is held while the number is looked at; this never lets go.
        TakeSerialNumber(file, std::nullopt, [](std::uint64_t) {
            Print("held\n");
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
            return QString();
        }, &error);
        return Fail(error);
    }
    if (mode == QLatin1String("append") && argc == 5) {
        const int writer = QByteArray(argv[3]).toInt();
        const int count = QByteArray(argv[4]).toInt();
        for (int n = 0; n < count; ++n) {
            const QJsonObject record{{QStringLiteral("writer"), writer},
                                     {QStringLiteral("n"), n},
                                     {QStringLiteral("pad"), QString(RecordPadLength(writer, n), QLatin1Char('x'))}};
            if (!AppendRecord(file, record, &error))
                return Fail(error);
        }
        return 0;
    }
    return Fail(QStringLiteral("unknown mode or arguments: %1").arg(mode));
}
