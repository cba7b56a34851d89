#include "image/ElfFile.h"

#include "common/common.h"
#include "image/FlashImage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kIdentSize = 16;
constexpr std::size_t kMachine = 18;  // e_machine, in both classes
// The CPUs these boards carry: EM_SH, EM_H8_300, EM_H8_300H and EM_H8S; and EM_NONE, which a
// conversion to a generic ELF target (objcopy -O elf64-big) leaves in the header.
constexpr std::array<std::uint64_t, 5> kOurMachines{42, 46, 47, 48, 0};
constexpr std::uint32_t kLoadSegment = 1;  // PT_LOAD
// Segment bytes are copied through a buffer of this size; only a range the flash accepts is
// read at all, so a huge segment costs no memory and no reading.
constexpr std::uint64_t kChunk = 65536;

// The fields of the header and of a program header entry, wherever the class puts them.
struct TLayout {
    std::size_t HeaderSize;
    std::size_t PhOff, PhEntSize, PhNum;
    std::size_t EntrySize;
    std::size_t Type, Offset, PAddr, FileSize;
    std::size_t Word;  // 4 or 8
};
constexpr TLayout kElf32{52, 28, 42, 44, 32, 0, 4, 12, 16, 4};
constexpr TLayout kElf64{64, 32, 54, 56, 56, 0, 8, 24, 32, 8};

class TFields {
public:
    TFields(const std::uint8_t* bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}
    std::uint64_t At(std::size_t offset, std::size_t size) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t b = bytes_[offset + (big_ ? i : size - 1 - i)];
            value = (value << 8) | b;
        }
        return value;
    }

private:
    const std::uint8_t* bytes_;
    bool big_;
};

// Reads exactly `size` bytes at `offset`; false when the file has fewer there.
bool ReadAt(QFile& file, std::uint64_t offset, std::uint8_t* into, std::uint64_t size)
{
    if (!file.seek(static_cast<qint64>(offset)))
        return false;
    const qint64 n = file.read(reinterpret_cast<char*>(into), static_cast<qint64>(size));
    if (n < 0)
        throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を読み込めません: %2")
                             .arg(file.fileName(), file.errorString()).toStdString());
    return static_cast<std::uint64_t>(n) == size;
}

// Whether [offset, offset + size) lies inside a file of `fileSize` bytes, without overflow.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

QString Address(std::uint64_t address)
{
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

} // namespace

bool TElfReader::Read(QFile& file, TFlashImageBuilder& image, const TLogSink& log)
{
    const auto fileSize = static_cast<std::uint64_t>(std::max<qint64>(file.size(), 0));
    const auto truncatedHeader = [&] {
        log(QCoreApplication::translate("ProgramFile", "  ELFヘッダが途中で切れています"));
        return false;
    };
    const auto badHeader = [&] {
        log(QCoreApplication::translate("ProgramFile", "  ELFヘッダが不正です"));
        return false;
    };

    std::array<std::uint8_t, 64> header{};
    if (fileSize < kIdentSize || !ReadAt(file, 0, header.data(), kIdentSize))
        return truncatedHeader();
    const std::uint8_t elfClass = header[4];
    const std::uint8_t dataOrder = header[5];
    if ((elfClass != 1 && elfClass != 2) || (dataOrder != 1 && dataOrder != 2))
        return badHeader();
    const TLayout& layout = elfClass == 1 ? kElf32 : kElf64;
    if (!Inside(0, layout.HeaderSize, fileSize) || !ReadAt(file, 0, header.data(), layout.HeaderSize))
        return truncatedHeader();
    const bool bigEndian = dataOrder == 2;
    const TFields fields(header.data(), bigEndian);
    // A program built for another CPU (the host's own, say) would be written byte for byte.
    if (const std::uint64_t machine = fields.At(kMachine, 2);
        std::find(kOurMachines.begin(), kOurMachines.end(), machine) == kOurMachines.end()) {
        log(QCoreApplication::translate("ProgramFile", "このELFファイルは対象外のCPU用です(%1: machine %2)")
                .arg(QFileInfo(file.fileName()).fileName())
                .arg(static_cast<qulonglong>(machine)));
        return false;
    }
    const std::uint64_t phOff = fields.At(layout.PhOff, layout.Word);
    const std::uint64_t phEntSize = fields.At(layout.PhEntSize, 2);
    const std::uint64_t phNum = fields.At(layout.PhNum, 2);
    if (phNum == 0)
        return true;
    if (phEntSize < layout.EntrySize)
        return badHeader();
    if (!Inside(phOff, phNum * phEntSize, fileSize)) {
        log(QCoreApplication::translate("ProgramFile", "  プログラムヘッダが途中で切れています"));
        return false;
    }

    std::array<std::uint8_t, 56> entry{};
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t index = 0; index < phNum; ++index) {
        if (!ReadAt(file, phOff + index * phEntSize, entry.data(), layout.EntrySize)) {
            log(QCoreApplication::translate("ProgramFile", "  プログラムヘッダが途中で切れています"));
            return false;
        }
        const TFields segment(entry.data(), bigEndian);
        if (segment.At(layout.Type, 4) != kLoadSegment)
            continue;
        const std::uint64_t offset = segment.At(layout.Offset, layout.Word);
        const std::uint64_t address = segment.At(layout.PAddr, layout.Word);
        const std::uint64_t size = segment.At(layout.FileSize, layout.Word);
        if (size == 0)
            continue;
        if (!Inside(offset, size, fileSize)) {
            log(QCoreApplication::translate("ProgramFile", "  セグメントがファイルの終わりを越えています(%1)").arg(Address(address)));
            return false;
        }
        // Only the part inside the flash is read; the rest gets its range-error line.
        image.RefuseOutside(address, size, false);
        const std::uint64_t from = std::max(address, image.RangeStart());
        const std::uint64_t to = address + std::min(size, image.RangeEnd() - std::min(address, image.RangeEnd()));
        for (std::uint64_t at = from; at < to;) {
            const std::uint64_t n = std::min(kChunk, to - at);
            chunk.resize(static_cast<std::size_t>(n));
            if (!ReadAt(file, offset + (at - address), chunk.data(), n)) {
                log(QCoreApplication::translate("ProgramFile", "  セグメントがファイルの終わりを越えています(%1)").arg(Address(address)));
                return false;
            }
            if (!image.StoreChecked(at, chunk))
                return false;
            at += n;
        }
    }
    return true;
}
