#pragma once
// An exclusive lock on a file that processes share (on one machine or on a shared folder): one
// holder at a time, and the system lets go of it when its holder ends, however it ends, so a
// crashed or killed program never leaves it taken.

#include <QByteArray>
#include <QString>

class TFileLock {
public:
    enum class TUse {
        LockOnly,  // a file that stands for something else; read access is enough to lock it
        Append,    // a file that lines are appended to while the lock is held
    };

    // Opens the file at `path`, creating it empty when missing, and waits as long as it takes
    // for the exclusive lock. Other processes this one starts do not inherit it.
    TFileLock(const QString& path, TUse use);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    bool Locked() const { return FLocked; }
    // Why the file could not be opened or locked, in the system's words.
    const QString& Error() const { return FError; }

    // Appends `line` (ending with a line end) in one write, on a line of its own even where a
    // writer that died mid-line left the last line open, and flushes it to the disk. Only with
    // TUse::Append. False with the system's words in *error.
    bool AppendLine(const QByteArray& line, QString* error);

private:
#ifdef _WIN32
    void* FHandle = nullptr;
#else
    int FFd = -1;
#endif
    bool FLocked = false;
    QString FError;
};

// Replaces the file at `path` with `contents` in one step: a crash leaves the old contents or the
// new, never a mixture. The new contents are written to "<path>.tmp" and flushed to the disk
// first, then renamed over the file, which keeps its permissions. Two replacements of one file
// must not overlap (hold a lock around them); a left-over "<path>.tmp" is overwritten. False
// with the system's words in *error.
bool ReplaceFileContents(const QString& path, const QByteArray& contents, QString* error);
