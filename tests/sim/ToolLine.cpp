/*
 * Plays the tool's end of a serial line for the tests, over one descriptor that the constructor
 * opens raw and the destructor closes. Prepare uses Write, Read and SetRate to take a board from
 * matching to the point where it accepts page frames.
 */
#include "ToolLine.h"

#include "sim/LineSpeed.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

TToolLine::TToolLine(const QString& device, std::uint32_t rate)
{
    _Fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_Fd < 0)
        return;
    termios raw{};
    ::tcgetattr(_Fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(_Fd, TCSANOW, &raw);
    SetRate(rate);
}

TToolLine::~TToolLine()
{
    if (_Fd >= 0)
        ::close(_Fd);
}

bool TToolLine::SetRate(std::uint32_t rate)
{
    return SetLineSpeed(_Fd, rate);
}

void TToolLine::Write(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(_Fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// The quiet time starts afresh after each chunk, so it limits a pause and not the whole read. A
// short result means the line fell silent, closed or failed; bytes beyond count stay queued for
// the next call.
std::vector<std::uint8_t> TToolLine::Read(std::size_t count, int quietMs)
{
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        pollfd fd{_Fd, POLLIN, 0};
        if (::poll(&fd, 1, quietMs) <= 0)
            break;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(_Fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

bool TToolLine::Prepare(const std::vector<std::uint8_t>& deviceCode, std::uint8_t clockMode,
                        const std::vector<std::uint8_t>& bitRateFrame, std::uint32_t rate)
{
    using Bytes = std::vector<std::uint8_t>;
    Write(Bytes(30, 0x00));
    if (Read(1) != Bytes{0x00})
        return false;
    Write({0x55});
    if (Read(1) != Bytes{0xE6})
        return false;
    Bytes select{0x10, 0x04};
    select.insert(select.end(), deviceCode.begin(), deviceCode.end());
    Write(WithChecksum(select));
    if (Read(1) != Bytes{0x06})
        return false;
    Write(WithChecksum({0x11, 0x01, clockMode}));
    if (Read(1) != Bytes{0x06})
        return false;
    Write(bitRateFrame);
    // The board still answers this frame at the old rate, so the line may switch only after that
    // 0x06 is read. The 0x06 sent next confirms the new rate.
    if (Read(1) != Bytes{0x06} || !SetRate(rate))
        return false;
    Write({0x06});
    if (Read(1) != Bytes{0x06})
        return false;
    Write({0x40});
    if (Read(1) != Bytes{0x06})
        return false;
    Write({0x43});
    return Read(1) == Bytes{0x06};
}
