/*
 * Holds two fixed tables, the microcontrollers and the board models, with the lookups over the
 * first. A board row carries only its chip's key, which IndexOfManage turns into an index that
 * GetItem resolves to the entry.
 */
#include "catalogue/H8Ctrl.h"

#include "common/common.h"

#include <stdexcept>

TCpuDb::TCpuDb()
{
    // RomEnd is the last address, not a size: 0 to 0x7FFFF spans 0x80000 bytes.
    _Items = {
        {0x001, "CPU3048", "H8/3048", "HD64F3048", 1, 0, 0x1FFFF, QStringLiteral("WC_H8_3048.mot"), 0xFFF300},
        {0x003, "CPU3067", "H8/3067", "HD64F3067", 1, 0, 0x1FFFF, QStringLiteral("WC_H8_3067.mot"), 0xFFF400},
        {0x101, "CPU3069", "H8/3069", "HD64F3069", 2, 0, 0x7FFFF, QString(), 0},
        {0x200, "CPU2378", "H8S/2378", "HD64F2378", 2, 0, 0x7FFFF, QString(), 0},
        {0x300, "CPU1664", "H8SX/1664", "R5F61654", 2, 0, 0x7FFFF, QString(), 0},
        {0x301, "CPU1668", "H8SX/1668", "R5F61658", 2, 0, 0xFFFFF, QString(), 0},
        {0x501, "CPU7085", "SH7085", "R5F7085", 2, 0, 0x7FFFF, QString(), 0},
        {0x600, "CPU7145", "SH7145", "R5F7145", 1, 0, 0x7FFFF, QString(), 0},
        {0x601, "CPU7216", "SH7216", "R5F7216", 2, 0, 0xFFFFF, QString(), 0},
    };
}

const TCpuInfo& TCpuDb::GetItem(int Index) const
{
    // The -1 of a failed lookup ends here as an exception; cast unchecked, it would become a huge
    // index.
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return _Items[static_cast<std::size_t>(Index)];
}

std::int32_t TCpuDb::IndexOfManage(const QString& manageName) const
{
    for (int i = 0; i < Count(); ++i) {
        if (Cp932ToUtf16(_Items[static_cast<std::size_t>(i)].ManageName) == manageName)
            return i;
    }
    return -1;
}

std::int32_t TCpuDb::IndexOfId(std::int32_t id) const
{
    for (int i = 0; i < Count(); ++i) {
        if (_Items[static_cast<std::size_t>(i)].CpuId == id)
            return i;
    }
    return -1;
}

const std::array<TBoardModel, 3>& BoardModels()
{
    // Built on the first call and kept until exit, so the returned reference stays valid. Rows are
    // addressed by position: reordering them changes what a row number selects.
    static const std::array<TBoardModel, 3> models{{
        {u"VR-2\u3000PLN-4410", "CPU3069", 24000000, 1, 1},
        {u"VR-4\u3000VR-6\u3000PLN-5532", "CPU2378", 24000000, 1, 1},
        {u"VR-71C", "CPU1664", 12000000, 4, 2},
    }};
    return models;
}
