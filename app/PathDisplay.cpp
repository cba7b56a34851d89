#include "app/PathDisplay.h"

#include <QFontMetrics>
#include <QStringList>

QString ShortenPathToWidth(const QString& fullPath, const QFontMetrics& metrics, int width, QChar separatorChar)
{
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; };
    // Qt keeps paths with "/" on every system; the user reads them as the system writes them.
    const QString path = QString(fullPath).replace(QLatin1Char('/'), separatorChar);
    if (path.isEmpty() || fits(path))
        return path;

    const QString separator(separatorChar);
    const QString ellipsis = QStringLiteral("...");
    // The root that stays in front: the drive of "C:\...", or the separator of "/...".
    const bool drive = path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter();
    const QString root = drive ? path.left(2) + separator : path.startsWith(separator) ? separator : QString();
    QStringList folders = path.mid(drive ? 2 : 0).split(separator, Qt::SkipEmptyParts);
    const QString tail = path.endsWith(separator) || folders.isEmpty() ? QString() : folders.takeLast();
    const bool hadFolders = !folders.isEmpty();

    // Each step keeps the root and drops one more folder on the left.
    while (!folders.isEmpty()) {
        folders.removeFirst();
        QStringList shown{ellipsis};
        shown += folders;
        shown << tail;
        const QString candidate = root + shown.join(separator);
        if (fits(candidate))
            return candidate;
    }
    const QString withoutRoot = ellipsis + separator + tail;
    if (!root.isEmpty() && hadFolders && fits(withoutRoot))
        return withoutRoot;
    return tail;
}
