#include "production/CounterFile.h"

#include "platform/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// A counter holds a few digits; anything much longer is not one, and is not read whole.
constexpr qint64 kMostRead = 256;

bool Fail(QString* error, const QString& line)
{
    if (error != nullptr)
        *error = line;
    return false;
}

// What the file holds, as a line can show it.
QString Shown(const QByteArray& text)
{
    QString shown = QString::fromUtf8(text.left(32));
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return text.size() > 32 ? shown + QStringLiteral("...") : shown;
}

// Decimal digits between optional white space (a text editor's line end among it, and the byte
// order mark some of them put first); no sign, no other base, nothing past 64 bits.
std::optional<std::uint64_t> ParseCounter(const QString& path, const QByteArray& contents, QString* error)
{
    QByteArray text = contents;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text = text.trimmed();
    if (text.isEmpty()) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルが空です(%1)").arg(path));
        return std::nullopt;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルの内容が10進数ではありません(%1: %2)").arg(path, Shown(text)));
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        value = value * 10 + digit;
    }
    if (overflow) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルの番号が64ビットを超えています(%1: %2)").arg(path, Shown(text)));
        return std::nullopt;
    }
    return value;
}

// Why the counter at `path` may not be replaced, or empty. The replacement is a rename in its
// folder, which the file's own mode does not stop, and root may write any file: a counter made
// read-only is one nobody may take from, so its mode counts as much as what the system allows.
QString WhyNotWritable(const QString& path)
{
    QFile file(path);
    constexpr QFileDevice::Permissions kWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (!(file.permissions() & kWrite))
        return QString::fromLocal8Bit(std::strerror(EACCES));
    // Opened to append, the file is not changed, and the system says whether it may be.
    if (!file.open(QIODevice::Append | QIODevice::ExistingOnly))
        return file.errorString();
    return {};
}

// The counter's number under its lock; with `refuse` the number is taken and the one after it
// written back, without it only read.
std::optional<std::uint64_t> Count(const QString& path, std::optional<std::uint64_t> start,
                                   const std::function<QString(std::uint64_t)>* refuse, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists() && !start) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルがありません(%1)").arg(path));
        return std::nullopt;
    }
    if (info.exists() && !info.isFile()) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルが通常のファイルではありません(%1)").arg(path));
        return std::nullopt;
    }
    // The lock is a file of its own beside the counter: the counter is replaced by a rename,
    // and a lock on the file it replaced would let a waiter in on the old one. Every name of
    // the counter (a link, a relative path) comes to the same lock.
    QString counter = info.canonicalFilePath();
    if (counter.isEmpty()) {
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        counter = folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
    }
    const QString lockPath = counter + QStringLiteral(".lock");
    TFileLock lock(lockPath, TFileLock::TUse::LockOnly);
    if (!lock.Locked()) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルをロックできません(%1: %2)").arg(lockPath, lock.Error()));
        return std::nullopt;
    }

    std::uint64_t value = 0;
    QFile file(counter);
    if (!file.exists()) {
        if (!start) {
            Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルがありません(%1)").arg(path));
            return std::nullopt;
        }
        value = *start;
    } else {
        if (!file.open(QIODevice::ReadOnly)) {
            Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルを読み込めません(%1: %2)").arg(path, file.errorString()));
            return std::nullopt;
        }
        const QByteArray contents = file.read(kMostRead);
        if (file.error() != QFileDevice::NoError) {
            Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルを読み込めません(%1: %2)").arg(path, file.errorString()));
            return std::nullopt;
        }
        file.close();
        if (refuse != nullptr) {
            if (const QString why = WhyNotWritable(counter); !why.isEmpty()) {
                Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルを書き換えられません(%1: %2)").arg(path, why));
                return std::nullopt;
            }
        }
        const std::optional<std::uint64_t> parsed = ParseCounter(path, contents, error);
        if (!parsed)
            return std::nullopt;
        value = *parsed;
    }
    if (value == std::numeric_limits<std::uint64_t>::max()) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号が上限に達しています(%1: %2)").arg(path).arg(value));
        return std::nullopt;
    }
    if (refuse == nullptr)
        return value;
    if (*refuse) {
        const QString reason = (*refuse)(value);
        if (!reason.isEmpty()) {
            Fail(error, reason);
            return std::nullopt;
        }
    }
    QString reason;
    if (!ReplaceFileContents(counter, QByteArray::number(static_cast<qulonglong>(value + 1)) + '\n', &reason)) {
        Fail(error, QCoreApplication::translate("SerialNumber", "シリアル番号ファイルを書き換えられません(%1: %2)").arg(path, reason));
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::uint64_t> TakeSerialNumber(const QString& path, std::optional<std::uint64_t> start,
                                              const std::function<QString(std::uint64_t)>& refuse, QString* error)
{
    return Count(path, start, &refuse, error);
}

std::optional<std::uint64_t> PeekSerialNumber(const QString& path, std::optional<std::uint64_t> start, QString* error)
{
    return Count(path, start, nullptr, error);
}
