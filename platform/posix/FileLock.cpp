#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in `folder` outlast a power cut; some file systems cannot, which costs nothing
// but that guarantee.
void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

TFileLock::TFileLock(const QString& path, TUse use)
{
    const QByteArray name = QFile::encodeName(path);
    // 0666 under the umask: on a shared folder the other users' processes must open it too.
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (use == TUse::Append ? O_APPEND : 0);
    FFd = ::open(name.constData(), flags, 0666);
    int reason = errno;
    // flock() needs no write access, so a lock file made by another user still serves; where
    // there is none, the folder's refusal is the reason.
    if (FFd < 0 && reason == EACCES && use == TUse::LockOnly) {
        FFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0 && errno != ENOENT)
            reason = errno;
    }
    if (FFd < 0) {
        FError = SystemError(reason);
        return;
    }
    int result = 0;
    do
        result = ::flock(FFd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        FError = SystemError(errno);
        return;
    }
    FLocked = true;
}

TFileLock::~TFileLock()
{
    // Closing the last descriptor of the open file lets go of the lock.
    if (FFd >= 0)
        ::close(FFd);
}

bool TFileLock::AppendLine(const QByteArray& line, QString* error)
{
    auto fail = [&](int code) {
        if (error != nullptr)
            *error = SystemError(code);
        return false;
    };
    if (!FLocked)
        return fail(ENOLCK);
    struct stat status {};
    if (::fstat(FFd, &status) != 0)
        return fail(errno);
    QByteArray text = line;
    if (status.st_size > 0) {
        char last = '\n';
        if (::pread(FFd, &last, 1, status.st_size - 1) != 1)
            return fail(errno);
        if (last != '\n')
            text.prepend('\n');
    }
    if (!WriteAll(FFd, text.constData(), static_cast<std::size_t>(text.size())) || ::fdatasync(FFd) != 0)
        return fail(errno);
    return true;
}

bool ReplaceFileContents(const QString& path, const QByteArray& contents, QString* error)
{
    auto fail = [&](int code) {
        if (error != nullptr)
            *error = SystemError(code);
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    const QByteArray draft = target + ".tmp";
    struct stat old {};
    const bool replacing = ::stat(target.constData(), &old) == 0;

    ::unlink(draft.constData());  // a crash's left-over would keep its own permissions
    const int fd = ::open(draft.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(errno);
    if (replacing) {
        // The counter may be shared by a group: keep its owner where we may (root), its group
        // where we belong to it, and its permissions.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        }
        ::fchmod(fd, old.st_mode & 07777);
    }
    const bool written = WriteAll(fd, contents.constData(), static_cast<std::size_t>(contents.size())) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        const int code = written ? errno : writeError;
        ::unlink(draft.constData());
        return fail(code);
    }
    if (::rename(draft.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(draft.constData());
        return fail(code);
    }
    SyncFolder(QFileInfo(path).absolutePath());
    return true;
}
