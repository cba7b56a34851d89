#include "image/BinaryFile.h"

#include "image/FlashImage.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <vector>

bool TBinaryReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& /*log*/)
{
    // The whole file must fit before a byte is read, so a file far larger than the flash is
    // refused at once.
    const auto size = static_cast<std::uint64_t>(std::max<qint64>(file.size(), 0));
    if (size == 0)
        return true;
    if (!image.CheckRange(base_, size))
        return false;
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
