// Receive latency and transmit throughput of TCommX on a pseudo-terminal pair.
//
// The master end plays the board from a thread of its own. Printed: the delay from a byte
// entering the master to ReceiveChar returning it (median and worst), the rate of one large
// TransBlock, and the programming-loop pattern (a 262-byte frame with TransBlock, then a
// 1-byte answer with ReceiveChar) in frames per second.

#include "platform/ComPortMap.h"
#include "serial/CommX.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Owns one descriptor and closes it when the scope ends, so the early returns in main need no
// cleanup of their own. Copying is deleted because two owners would close the same number twice; a
// negative value is left alone.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd() { if (Fd >= 0) ::close(Fd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// Gathers n bytes over as many reads as it takes, since a terminal may hand over a block in
// pieces. The 5 s limit restarts with each poll, so it bounds a silence and not the whole
// transfer; a time-out, an end of file or an error gives false.
bool ReadExactly(int fd, unsigned char* p, size_t n)
{
    while (n > 0) {
        pollfd pf{fd, POLLIN, 0};
        if (::poll(&pf, 1, 5000) <= 0)
            return false;
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

double Micro(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    // Set before the application object exists and before the port is registered, so that
    // configuration paths resolved through Qt fall in the temporary directory, which goes when
    // main returns.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);

    const TFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.Fd < 0 || ::grantpt(master.Fd) != 0 || ::unlockpt(master.Fd) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(::ptsname(master.Fd));
    // Held for the whole run so that the slave side stays open whether or not comm has it open; on
    // Linux, reading a master with no open slave fails.
    const TFd keepSlave(::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const QString name = RegisterComPort(slave);

    TCommX comm;
    comm.SetPortNo(ComPortNumber(name));
    comm.SetBitRate(230400);
    comm.SetFlowCtrl(cfcNone);
    try {
        comm.PortOpen();
    } catch (const ECommError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    // 1. Receive latency.
    constexpr int kSamples = 1000;
    // Sized before the thread starts, so the elements stay in place while the board stores times
    // and the loop below reads them.
    std::vector<Clock::time_point> sent(kSamples);
    std::vector<double> latency;
    latency.reserve(kSamples);
    {
        std::thread board([&] {
            // The fixed seed repeats the same pauses in each run.
            std::mt19937 random(7);
            std::uniform_int_distribution<int> pause(200, 3000);
            for (int i = 0; i < kSamples; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                const unsigned char b = static_cast<unsigned char>(i);
                // Stamped before the write, so the time is there when the byte arrives; the delay
                // therefore includes the write call.
                sent[static_cast<size_t>(i)] = Clock::now();
                [[maybe_unused]] const auto n = ::write(master.Fd, &b, 1);
            }
        });
        for (int i = 0; i < kSamples; ++i) {
            const int c = comm.ReceiveChar();
            const auto now = Clock::now();
            // The board sends the low 8 bits of i, so byte 300 is expected as 44.
            if (c != (i & 0xFF)) {
                std::fprintf(stderr, "byte %d: got %d\n", i, c);
                break;
            }
            latency.push_back(Micro(now - sent[static_cast<size_t>(i)]));
        }
        board.join();
    }
    std::sort(latency.begin(), latency.end());
    if (!latency.empty()) {
        // With 1000 samples these are entries 500, 990 and 999 of the sorted list.
        std::printf("receive latency over %zu bytes: median %.0f us, 99th %.0f us, worst %.0f us\n", latency.size(),
                    latency[latency.size() / 2], latency[latency.size() * 99 / 100], latency.back());
    }

    // 2. One large block.
    {
        constexpr int kSize = 4 * 1024 * 1024;
        std::vector<unsigned char> block(kSize, 0x5A);
        std::atomic<bool> ok{true};
        const auto start = Clock::now();
        // The board must read while TransBlock sends, because a pseudo-terminal buffers far less
        // than 4 MiB.
        std::thread board([&] {
            std::vector<unsigned char> in(kSize);
            ok = ReadExactly(master.Fd, in.data(), in.size());
        });
        comm.TransBlock(block.data(), kSize);
        board.join();
        // Taken after the join, so the time runs until the board has read the last byte, not just
        // until TransBlock returns.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("TransBlock of %d bytes: %.1f MB/s%s\n", kSize, kSize / seconds / 1e6, ok ? "" : " (incomplete)");
    }

    // 3. The programming loop: frame out, one-byte answer back.
    {
        constexpr int kFrames = 3000;
        constexpr int kFrame = 262;
        std::vector<unsigned char> frame(kFrame, 0x50);
        std::atomic<bool> ok{true};
        std::thread board([&] {
            unsigned char in[kFrame];
            const unsigned char ack = 0x06;
            for (int i = 0; i < kFrames && ok; ++i) {
                if (!ReadExactly(master.Fd, in, kFrame)) {
                    ok = false;
                    break;
                }
                [[maybe_unused]] const auto n = ::write(master.Fd, &ack, 1);
            }
        });
        const auto start = Clock::now();
        int acks = 0;
        for (int i = 0; i < kFrames; ++i) {
            comm.TransBlock(frame.data(), kFrame);
            if (comm.ReceiveChar() != 0x06)
                break;
            ++acks;
        }
        // If the loop above stopped early, the board gives up after 5 s without a frame, which
        // lets this join return.
        board.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A round moves 263 bytes, the frame and its answer: 3000 rounds in 1 s make 789000
        // bytes/s, printed as 34 times the 23040 bytes/s of a 230400 bit/s line at 10 bits a byte.
        const double bytesPerSecond = acks * (kFrame + 1) / seconds;
        std::printf("programming loop: %d frames of %d bytes in %.2f s, %.0f frames/s, %.0f us per frame;"
                    " %.0f x the byte rate of 230400 bit/s\n",
                    acks, kFrame, seconds, acks / seconds, seconds * 1e6 / std::max(acks, 1),
                    bytesPerSecond / 23040.0);
    }

    comm.PortClose();
    UnregisterComPort(name, slave);
    return 0;
}
