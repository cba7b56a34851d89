#pragma once
// The bit rate set on a terminal, read and written with termios2 so that any rate works
// (76800, 230400, odd test rates), not only the classic Bnnn constants.

#include <cstdint>

// The output speed of the terminal fd in bit/s, or 0 when it cannot be read.
std::uint32_t ReadLineSpeed(int fd);

// Sets both speeds of the terminal fd to rate bit/s, leaving every other setting alone.
bool SetLineSpeed(int fd, std::uint32_t rate);
