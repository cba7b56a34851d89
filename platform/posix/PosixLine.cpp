// Only the kernel's terminal definitions here: <termios.h> would redefine struct termios.
#include "platform/posix/PosixLine.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace posixline {
namespace {

using namespace comm;

int GetLine(int fd, termios2& t)
{
    return ::ioctl(fd, TCGETS2, &t) == 0 ? 0 : errno;
}

int SetLine(int fd, const termios2& t)
{
    // TCSETS2 acts at once, without waiting for queued output to be sent.
    return ::ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

// The speed field of c_cflag holds a code and not a rate: B9600 is looked up as 9600, while BOTHER
// says that the number is in c_ospeed. An unlisted code falls back to c_ospeed too.
DWORD SpeedOf(const termios2& t)
{
    struct Classic {
        unsigned code;
        DWORD rate;
    };
    static constexpr Classic kClassic[] = {
        {B50, 50}, {B75, 75}, {B110, 110}, {B134, 134}, {B150, 150}, {B200, 200}, {B300, 300},
        {B600, 600}, {B1200, 1200}, {B1800, 1800}, {B2400, 2400}, {B4800, 4800}, {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
        {B460800, 460800}, {B500000, 500000}, {B576000, 576000}, {B921600, 921600},
        {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
    };
    const unsigned code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return t.c_ospeed;
    for (const auto& c : kClassic) {
        if (c.code == code)
            return c.rate;
    }
    return t.c_ospeed;
}

} // namespace

// Clears only the bits named here, so bit rate, character size, parity and stop bits stay as they
// were.
int MakeRaw(int fd)
{
    termios2 t{};
    if (const int e = GetLine(fd, t))
        return e;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
                                        | IXOFF | IXANY | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL keeps a dropped carrier from hanging up the line, and without CREAD nothing would be
    // received.
    t.c_cflag |= CLOCAL | CREAD;
    // With both values 0 a read returns what is waiting, or 0 bytes at once if there is nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return SetLine(fd, t);
}

int ReadBitRate(int fd, DWORD& rate)
{
    termios2 t{};
    if (const int e = GetLine(fd, t))
        return e;
    rate = SpeedOf(t);
    return 0;
}

// Flags is built afresh and not merged, which is why ReadState puts the remembered word back
// afterwards.
int ReadDcb(int fd, DCB& dcb)
{
    termios2 t{};
    if (const int e = GetLine(fd, t))
        return e;
    dcb.BaudRate = SpeedOf(t);
    switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    // CMSPAR changes the meaning of PARODD from odd or even to mark or space, so it has to be
    // tested first.
    if (!(t.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // One bit stands for two settings, told apart by the character size, so ByteSize must be
    // filled in before this. CS5 with CSTOPB reads as 1.5 stop bits, CS8 with CSTOPB as 2.
    if (!(t.c_cflag & CSTOPB))
        dcb.StopBits = ONESTOPBIT;
    else
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;

    DWORD flags = dcbflag::fBinary;
    if (t.c_iflag & INPCK)
        flags |= dcbflag::fParity;
    if (t.c_cflag & CRTSCTS) {
        flags |= dcbflag::fOutxCtsFlow | (RTS_CONTROL_HANDSHAKE << dcbflag::RtsControlShift);
    } else {
        flags |= RTS_CONTROL_ENABLE << dcbflag::RtsControlShift;
    }
    // termios holds no DTR mode, so DTR is reported as enabled whatever its state.
    flags |= DTR_CONTROL_ENABLE << dcbflag::DtrControlShift;
    if (t.c_iflag & IXON)
        flags |= dcbflag::fOutX;
    if (t.c_iflag & IXOFF)
        flags |= dcbflag::fInX;
    dcb.Flags = flags;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return 0;
}

// Builds the new settings on a copy of the present ones and checks the whole DCB before SetLine,
// so an early EINVAL has not touched the device. What the driver made of them is then read back
// and compared.
int WriteDcb(int fd, const DCB& dcb)
{
    termios2 old{};
    if (const int e = GetLine(fd, old))
        return e;
    termios2 t = old;

    if (dcb.BaudRate == 0)
        return EINVAL;  // 0 would hang the line up
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;  // input speed 0 in the upper field means "as output"
    t.c_ospeed = dcb.BaudRate;
    t.c_ispeed = dcb.BaudRate;

    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return EINVAL;
    }

    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (dcb.Parity) {
    case NOPARITY: break;
    case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: t.c_cflag |= PARENB; break;
    case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
    default: return EINVAL;
    }
    // Checking without a parity bit has nothing to check, so fParity is ignored with NOPARITY.
    // With INPCK set and both IGNPAR and PARMRK clear, a bad character is read as a zero byte.
    const bool checkParity = (dcb.Flags & dcbflag::fParity) && dcb.Parity != NOPARITY;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
    if (checkParity)
        t.c_iflag |= INPCK;

    // The usual UART sends 1.5 stop bits only with 5-bit characters (where CSTOPB means 1.5)
    // and 2 stop bits only with 6 to 8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    switch (dcb.StopBits) {
    case ONESTOPBIT: break;
    case ONE5STOPBITS:
        if (dcb.ByteSize != 5)
            return EINVAL;
        t.c_cflag |= CSTOPB;
        break;
    case TWOSTOPBITS:
        if (dcb.ByteSize == 5)
            return EINVAL;
        t.c_cflag |= CSTOPB;
        break;
    default: return EINVAL;
    }

    // Linux knows no DTR/DSR handshake and no RTS toggling.
    if ((dcb.Flags & dcbflag::fOutxDsrFlow) || dcbflag::DtrControl(dcb.Flags) == DTR_CONTROL_HANDSHAKE
        || dcbflag::RtsControl(dcb.Flags) == RTS_CONTROL_TOGGLE)
        return EINVAL;
    // CRTSCTS covers both directions at once, so asking for either half turns on the whole
    // handshake.
    const bool rtsCts = (dcb.Flags & dcbflag::fOutxCtsFlow)
                        || dcbflag::RtsControl(dcb.Flags) == RTS_CONTROL_HANDSHAKE;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (rtsCts)
        t.c_cflag |= CRTSCTS;

    const bool outX = dcb.Flags & dcbflag::fOutX;
    const bool inX = dcb.Flags & dcbflag::fInX;
    // One character cannot both stop and restart the flow. Without software flow control the two
    // may be equal.
    if ((outX || inX) && dcb.XonChar == dcb.XoffChar)
        return EINVAL;
    // With IXANY cleared, only the Xon character restarts stopped output.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (outX)
        t.c_iflag |= IXON;
    if (inX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    t.c_cflag |= CLOCAL | CREAD;

    if (const int e = SetLine(fd, t))
        return e;

    // A driver adapts what its hardware cannot do instead of failing; such a line is refused
    // and put back as it was.
    termios2 now{};
    if (const int e = GetLine(fd, now))
        return e;
    const DWORD rate = SpeedOf(now);
    // The values are unsigned, so the smaller is taken from the larger.
    const DWORD diff = rate > dcb.BaudRate ? rate - dcb.BaudRate : dcb.BaudRate - rate;
    const tcflag_t kept = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
    // Allows the rate to be off by up to 3 percent. For 115200 the limit is 345600: a driver
    // giving 117647 is off by 2447, and 244700 passes, while 110000 is off by 5200, and 520000 is
    // refused. The products are 64 bits wide because high rates could overflow 32.
    if (rate == 0 || static_cast<std::uint64_t>(diff) * 100 > static_cast<std::uint64_t>(dcb.BaudRate) * 3
        || (now.c_cflag & kept) != (t.c_cflag & kept)) {
        // The outcome of restoring is not checked; the caller gets EINVAL either way.
        SetLine(fd, old);
        return EINVAL;
    }
    return 0;
}

// Asked for neither queue, it succeeds without touching the device.
int Flush(int fd, bool input, bool output)
{
    if (!input && !output)
        return 0;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ::ioctl(fd, TCFLSH, which) == 0 ? 0 : errno;
}

} // namespace posixline
