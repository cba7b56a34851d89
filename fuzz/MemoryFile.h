#pragma once
// A file that lives in memory (memfd) and can still be opened by name, so that harnesses
// feed readers which take a file name without touching the disk for every input.

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

class TMemoryFile {
public:
    TMemoryFile() : Fd(::memfd_create("pelwin-fuzz", MFD_CLOEXEC)) {}
    ~TMemoryFile()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    bool Valid() const { return Fd >= 0; }

    // A name that opens the file afresh, from its start.
    QString Path() const { return QStringLiteral("/proc/self/fd/%1").arg(Fd); }

    // Replaces the contents; false when the bytes could not all be stored.
    bool Assign(const void* data, std::size_t size)
    {
        if (::ftruncate(Fd, 0) != 0)
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(Fd, bytes + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int Fd;
};
