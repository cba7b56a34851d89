#pragma once
// Line settings of a terminal device through the kernel's termios2 interface (any bit rate).
// Kept apart from <termios.h>, whose struct termios clashes with the kernel's.
// Each function returns 0 or an errno value.

#include "platform/CommApi.h"

namespace posixline {

// Raw mode: no echo, no line editing, no character translation, reads never block;
// CLOCAL and CREAD set.
int MakeRaw(int fd);

// Reads the line into the DCB fields that termios carries (bit rate, size, parity, stop bits,
// flow control flags, Xon/Xoff characters); the other fields are left as they are.
int ReadDcb(int fd, comm::DCB& dcb);

// Applies those fields; EINVAL for what the line cannot do, after which the line is unchanged.
int WriteDcb(int fd, const comm::DCB& dcb);

// The bit rate the line carries now.
int ReadBitRate(int fd, comm::DWORD& rate);

// Discards the input and/or output queue.
int Flush(int fd, bool input, bool output);

} // namespace posixline
