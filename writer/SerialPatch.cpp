/*
 * Checks that a serial number fits its format and its place in the flash image, and writes its
 * bytes there. Both checks return an empty string on success and a translated message otherwise.
 * PatchSerial reports nothing, so the checks come first; the placement check must also precede the
 * patch, because afterwards the number's own bytes would be found as data.
 */
#include "writer/SerialPatch.h"

#include "common/common.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {


// Shifting by a negative or too large count is undefined, so PatchSerial's shift is held to 0 -
// 30.
int PageShiftOf(const TWriteState& state) { return std::clamp<int>(state.PageShift, 0, 30); }

} // namespace

QString SerialValueError(const TSerialFormat& format, std::uint64_t value)
{
    if (value <= format.Max())
        return QString();
    return QCoreApplication::translate("SerialNumber", "シリアル番号 %1 は %2 に収まりません(最大 %3)")
        .arg(QString::number(value), format.Name(), QString::number(format.Max()));
}

QString SerialPlacementError(const TWriteState& state, const TSerialPlacement& placement, const TProgramLoad& load)
{
    const std::int64_t first = placement.Address;
    const std::int64_t last = first + placement.Format.Size() - 1;
    // The cap at the image's last index keeps the loop below inside FlashImage even when RomEnd
    // lies beyond it.
    const std::int64_t romEnd = std::min<std::int64_t>(state.RomEnd, static_cast<std::int64_t>(FlashImageSize) - 1);
    if (first < state.RomStart || last > romEnd) {
        return QCoreApplication::translate("SerialNumber", "シリアル番号のアドレスがフラッシュの外です(0x%1 - 0x%2、フラッシュ 0x%3 - 0x%4)")
            .arg(IntToHex(static_cast<std::uint32_t>(first), 6), IntToHex(static_cast<std::uint32_t>(last), 6),
                 IntToHex(static_cast<std::uint32_t>(state.RomStart), 6), IntToHex(static_cast<std::uint32_t>(state.RomEnd), 6));
    }
    for (std::int64_t a = first; a <= last; ++a) {
        if (state.FlashImage[static_cast<std::size_t>(a)] == 0xFF)
            continue;
        QString file;
        for (const TFileLoad& loaded : load.Files) {
            for (const TAddressSpan& span : loaded.Summary.Stored) {
                if (a >= span.Address && a < span.Address + span.Length)
                    file = QFileInfo(loaded.File.Path).fileName();
            }
        }
        return QCoreApplication::translate("SerialNumber", "シリアル番号の位置にプログラムファイルのデータがあります(0x%1: %2)")
            .arg(IntToHex(static_cast<std::uint32_t>(a), 6), file);
    }
    return QString();
}

void PatchSerial(TWriteState& state, const TSerialPlacement& placement, std::uint64_t value)
{
    const QByteArray bytes = EncodeSerial(placement.Format, value);
    const int shift = PageShiftOf(state);
    // A number may straddle pages, so each byte marks its own: with shift 8, four bytes at 0x1FE
    // mark pages 1 and 2. Bytes before an out-of-range one stay written.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const std::size_t at = placement.Address + static_cast<std::size_t>(i);
        if (at >= FlashImageSize || (at >> shift) >= WorkBufferSize)
            return;
        state.FlashImage[at] = static_cast<std::uint8_t>(bytes[i]);
        state.WorkBuffer[at >> shift] = 1;
    }
}
