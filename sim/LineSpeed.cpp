// Kept apart from every file that includes <termios.h>: the kernel's termios2 definitions
// clash with the C library's.
#include "sim/LineSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t ReadLineSpeed(int fd)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return settings.c_ospeed;
}

bool SetLineSpeed(int fd, std::uint32_t rate)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}
