#include "app/PathDisplay.h"

#include <QFontMetrics>
#include <QStringList>

QString ShortenPathToWidth(const QString& path, const QFontMetrics& metrics, int width)
{
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text) <= width; };
    if (path.isEmpty() || fits(path))
        return path;

    const QString separator = QStringLiteral("/");
    const QString ellipsis = QStringLiteral("...");
    const bool rooted = path.startsWith(separator);
    QStringList folders = path.split(separator, Qt::SkipEmptyParts);
    const QString tail = path.endsWith(separator) || folders.isEmpty() ? QString() : folders.takeLast();
    const bool hadFolders = !folders.isEmpty();

    // Each step keeps the root and drops one more folder on the left.
    while (!folders.isEmpty()) {
        folders.removeFirst();
        QStringList shown{ellipsis};
        shown += folders;
        shown << tail;
        const QString candidate = (rooted ? separator : QString()) + shown.join(separator);
        if (fits(candidate))
            return candidate;
    }
    const QString withoutRoot = ellipsis + separator + tail;
    if (rooted && hadFolders && fits(withoutRoot))
        return withoutRoot;
    return tail;
}
