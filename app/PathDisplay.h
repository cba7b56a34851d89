#pragma once
// The short form of a file path that fits a text box of a given width.

#include <QDir>
#include <QString>

class QFontMetrics;

// The path, written with `separator` (the system's: "\" on Windows), when it fits `width` pixels
// in `metrics`; otherwise the folders are replaced from the left, one per step, by "...", while
// the root ("/", or a drive such as "C:") stays as long as possible: /a/b/c/f.mot becomes
// /.../b/c/f.mot, /.../c/f.mot, /.../f.mot, then .../f.mot, and last the bare file name, which
// is returned even when it is still too wide; C:\a\b\c\f.mot goes the same way through
// C:\...\b\c\f.mot. An empty path gives an empty text.
QString ShortenPathToWidth(const QString& path, const QFontMetrics& metrics, int width, QChar separator = QDir::separator());
