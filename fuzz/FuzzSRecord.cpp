// Any bytes as an S-record file: the decoder, the image loader at every page shift the
// write sequence produces, and the buffer loader.

#include "writer/SRecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static auto state = std::make_unique<TWriteState>();
    static std::vector<std::uint8_t> buffer(WorkBufferSize);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)DecodeSRecord(text);

    const QString path = dir.filePath(QStringLiteral("input.mot"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    // The first byte picks the device range, the second the base address of the buffer load.
    const std::int32_t romEnd = size > 0 && (data[0] & 1) ? 0xFFFFF : 0x7FFFF;
    for (std::int32_t shift = 4; shift <= 10; ++shift) {
        state->RomStart = 0;
        state->RomEnd = romEnd;
        state->PageShift = shift;
        (void)LoadFlashImage(*state, path, [](const QString&) {});
    }
    const std::int32_t base = size > 1 ? static_cast<std::int32_t>(data[1]) << 16 : 0;
    (void)LoadSRecordToBuffer(path, buffer, 0xFFFF, base);
    return 0;
}
