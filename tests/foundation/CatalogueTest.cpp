#include "catalogue/H8Ctrl.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Catalogue, HoldsTheNineDevicesInOrder)
{
    struct Row {
        std::int32_t id;
        const char* manage;
        const char* disp;
        const char* device;
        std::int32_t protocol;
        std::int32_t romEnd;
        const char* wrctrl;
        std::int32_t wrctrlAddr;
    };
    const Row rows[] = {
        {0x001, "CPU3048", "H8/3048", "HD64F3048", 1, 0x1FFFF, "WC_H8_3048.mot", 0xFFF300},
        {0x003, "CPU3067", "H8/3067", "HD64F3067", 1, 0x1FFFF, "WC_H8_3067.mot", 0xFFF400},
        {0x101, "CPU3069", "H8/3069", "HD64F3069", 2, 0x7FFFF, "", 0},
        {0x200, "CPU2378", "H8S/2378", "HD64F2378", 2, 0x7FFFF, "", 0},
        {0x300, "CPU1664", "H8SX/1664", "R5F61654", 2, 0x7FFFF, "", 0},
        {0x301, "CPU1668", "H8SX/1668", "R5F61658", 2, 0xFFFFF, "", 0},
        {0x501, "CPU7085", "SH7085", "R5F7085", 2, 0x7FFFF, "", 0},
        {0x600, "CPU7145", "SH7145", "R5F7145", 1, 0x7FFFF, "", 0},
        {0x601, "CPU7216", "SH7216", "R5F7216", 2, 0xFFFFF, "", 0},
    };
    const TCpuDb db;
    ASSERT_EQ(db.Count(), 9);
    for (int i = 0; i < 9; ++i) {
        const TCpuInfo& info = db.GetItem(i);
        SCOPED_TRACE(rows[i].manage);
        EXPECT_EQ(info.CpuId, rows[i].id);
        EXPECT_EQ(info.ManageName, rows[i].manage);
        EXPECT_EQ(info.DispName, rows[i].disp);
        EXPECT_EQ(info.DeviceName, rows[i].device);
        EXPECT_EQ(info.Protocol, rows[i].protocol);
        EXPECT_EQ(info.RomStart, 0);
        EXPECT_EQ(info.RomEnd, rows[i].romEnd);
        EXPECT_EQ(info.WrCtrlFile, QString::fromLatin1(rows[i].wrctrl));
        EXPECT_EQ(info.WrCtrlAddr, rows[i].wrctrlAddr);
    }
}

TEST(Catalogue, IndexOfManageMatchesWholeKeysExactly)
{
    const struct {
        const char* key;
        std::int32_t index;
    } cases[] = {
        {"CPU3069", 2}, {"CPU2378", 3}, {"CPU1664", 4}, {"CPU7216", 8},
        {"cpu3069", -1}, {"CPU3069 ", -1}, {"CPU306", -1}, {"", -1}, {" CPU3069", -1},
    };
    const TCpuDb db;
    for (const auto& c : cases)
        EXPECT_EQ(db.IndexOfManage(QString::fromLatin1(c.key)), c.index) << '"' << c.key << '"';
}

TEST(Catalogue, IndexOfIdAndIndexErrors)
{
    const TCpuDb db;
    EXPECT_EQ(db.IndexOfId(257), 2);
    EXPECT_EQ(db.IndexOfId(0x601), 8);
    EXPECT_EQ(db.IndexOfId(0), -1);
    EXPECT_EQ(db.IndexOfId(2), -1);
    EXPECT_EQ(db.GetItem(8).DispName, "SH7216");
    EXPECT_THROW(db.GetItem(9), std::out_of_range);
    EXPECT_THROW(db.GetItem(-1), std::out_of_range);
}
