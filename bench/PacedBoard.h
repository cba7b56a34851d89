#pragma once
// A board that never pauses, for the benchmarks of the watch of a board's program: the master
// end of a pseudo-terminal whose slave has a COM name, written from a thread at a serial line's
// pace (10 bits a byte), and the process's memory to compare early and late.

#include "platform/ComPortMap.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

// The resident memory of this process in KiB, or -1.
inline long RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

class TPacedBoard {
public:
    TPacedBoard()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const QString slave = QString::fromLocal8Bit(::ptsname(master_));
        // Held open so that the line stays up between the tool's opens.
        slave_ = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        comName_ = RegisterComPort(slave);
    }
    ~TPacedBoard()
    {
        Stop();
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    TPacedBoard(const TPacedBoard&) = delete;
    TPacedBoard& operator=(const TPacedBoard&) = delete;

    // Empty when there is no pseudo-terminal.
    QString ComName() const { return comName_; }

    // Sends line(n) for n = 1, 2, … at `rate` bit/s for `seconds`, from a thread of its own.
    void Play(int rate, double seconds, std::function<QByteArray(long long n)> line)
    {
        Stop();
        stop_ = false;
        sent_ = 0;
        thread_ = std::thread([this, rate, seconds, line = std::move(line)] {
            using Clock = std::chrono::steady_clock;
            const auto start = Clock::now();
            double bytes = 0;
            while (!stop_) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                if (elapsed >= seconds)
                    break;
                while (bytes < elapsed * rate / 10.0) {
                    const QByteArray text = line(sent_ + 1);
                    WriteAll(text);
                    bytes += static_cast<double>(text.size());
                    ++sent_;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // Ends the playing at once; the lines sent so far.
    long long Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return sent_;
    }

private:
    void WriteAll(const QByteArray& text)
    {
        for (qsizetype off = 0; off < text.size() && !stop_;) {
            const ssize_t w = ::write(master_, text.constData() + off, static_cast<size_t>(text.size() - off));
            if (w < 0) {
                pollfd pf{master_, POLLOUT, 0};
                ::poll(&pf, 1, 10);
                continue;
            }
            off += w;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    QString comName_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
};
