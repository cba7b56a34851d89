#include "image/BinaryFile.h"

#include "image/FlashImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

bool TBinaryReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    // A raw binary has no addresses of its own: a part of it is no program, so the whole file
    // must fit from its base, and that is known before a byte is read.
    const auto size = static_cast<std::uint64_t>(std::max<qint64>(file.size(), 0));
    if (size == 0)
        return true;
    if (base_ < image.RangeStart() || base_ >= image.RangeEnd()) {
        image.RefuseOutside(base_, size, false);
        return false;
    }
    const std::uint64_t room = image.RangeEnd() - base_;
    if (size > room) {
        image.NoteOutside(image.RangeEnd(), size - room);
        log(QCoreApplication::translate("ProgramFile", "バイナリファイルがフラッシュに収まりません(%1: %2 バイト、ベースアドレスからの空き %3 バイト)")
                .arg(QFileInfo(file.fileName()).fileName())
                .arg(static_cast<qulonglong>(size))
                .arg(static_cast<qulonglong>(room)));
        return false;
    }
    std::vector<std::uint8_t> chunk(65536);
    std::uint64_t done = 0;
    for (;;) {
        const qint64 n = file.read(reinterpret_cast<char*>(chunk.data()), static_cast<qint64>(chunk.size()));
        if (n < 0)
            throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を読み込めません: %2")
                                 .arg(file.fileName(), file.errorString()).toStdString());
        if (n == 0)
            return true;
        // A file that grows while it is read keeps to the size that was checked.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), size - done));
        if (take == 0)
            return true;
        if (!image.StoreChecked(base_ + done, std::span(chunk).first(take)))
            return false;
        done += take;
    }
}
