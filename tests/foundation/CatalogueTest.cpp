/*
 * Checks the device catalogue, the choice of board models from it, and the serial speed
 * arithmetic. The first tests pin the catalogue row by row, then its lookups by key, id and
 * position. The model tests join two lists: a board model names its device by catalogue key, and
 * the answers are positions in the board list, not in the catalogue. The rate tests go from a
 * clock in Hz and a wanted rate to a divider setting with its error, then to the list of rates
 * that come close enough.
 */
#include "catalogue/H8Ctrl.h"
#include "catalogue/ModelMatch.h"
#include "catalogue/SerialRates.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

TEST(Catalogue, HoldsTheNineDevicesInOrder)
{
    // romEnd is the last address, not a size: 0x1FFFF means 128 KiB from 0, 0x7FFFF 512 KiB and
    // 0xFFFFF 1 MiB. A row with an empty wrctrl has wrctrlAddr 0.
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
    // The order matters, because the index lookups return these positions. Protocol 1 does not
    // imply a wrctrl file: CPU7145 has protocol 1 and none.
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
    // This must stop the test on failure: with fewer rows, GetItem would throw inside the loop.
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
    // Case, spaces and length all count, and a miss gives -1 instead of an exception, for the
    // empty key too.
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
    // 257 is 0x101, the id in row 2.
    EXPECT_EQ(db.IndexOfId(257), 2);
    EXPECT_EQ(db.IndexOfId(0x601), 8);
    EXPECT_EQ(db.IndexOfId(0), -1);
    // 2 is a valid position but no row's id, so ids and positions cannot be interchanged.
    EXPECT_EQ(db.IndexOfId(2), -1);
    EXPECT_EQ(db.GetItem(8).DispName, "SH7216");
    // Unlike the searches, which return -1, access by position throws at either end; with nine
    // rows the last position is 8.
    EXPECT_THROW(db.GetItem(9), std::out_of_range);
    EXPECT_THROW(db.GetItem(-1), std::out_of_range);
}

TEST(ModelMatch, ReportedDevicesNameTheirModels)
{
    const TCpuDb db;
    // The rows are positions in the built-in board list. A reported name may be longer than the
    // catalogue's device name: HD64F3069FA begins with HD64F3069 and so fits. The result follows
    // the board list, not the order of the reported names.
    const struct {
        std::vector<std::string> names;
        std::vector<int> rows;
    } cases[] = {
        {{"HD64F3069FA"}, {0}},
        {{"HD64F2377", "HD64F2378"}, {1}},  // the H8S board reports its sister device first
        {{"R5F61654"}, {2}},
        {{"R5F61658"}, {}},                 // in the catalogue, but no board model has it
        {{"XR5F61654"}, {}},                // the device's name must begin the reported one
        {{"R5F61654", "HD64F3069"}, {0, 2}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelsOfDevices(db, c.names), c.rows) << ::testing::PrintToString(c.names);

    // Two boards with one chip: both fit, in list order.
    const std::array<TBoardModel, 3> twins{{{u"A", "CPU1664", 12000000, 4, 2},
                                            {u"B", "CPU3069", 24000000, 1, 1},
                                            {u"C", "CPU1664", 24000000, 2, 1}}};
    EXPECT_EQ(ModelsOfDevices(db, std::vector<std::string>{"R5F61654"}, twins), (std::vector<int>{0, 2}));
}

TEST(ModelMatch, GenerationsAndFlashRanges)
{
    const TCpuDb db;
    EXPECT_EQ(ModelsOfProtocol(db, 2), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(ModelsOfProtocol(db, 1).empty());
    // The protocol comes from the catalogue through the key: CPU3048 and CPU3067 have 1, CPU7216
    // has 2, so protocol 1 selects positions 0 and 2.
    const std::array<TBoardModel, 3> older{{{u"A", "CPU3048", 16000000, 1, 1},
                                            {u"B", "CPU7216", 12000000, 4, 2},
                                            {u"C", "CPU3067", 20000000, 1, 1}}};
    EXPECT_EQ(ModelsOfProtocol(db, 1, older), (std::vector<int>{0, 2}));
    EXPECT_EQ(WidestFlashModel(db, older), 1);  // 1 MiB against 128 KiB
    EXPECT_EQ(WidestFlashModel(db), 0);         // all three 512 KiB: the first

    EXPECT_EQ(ModelDisplayText(1), QStringLiteral("VR-4　VR-6　PLN-5532"));
    // The built-in list ends at position 2; one past it gives an empty text, not an exception.
    EXPECT_EQ(ModelDisplayText(3), QString());
    EXPECT_EQ(ModelDisplayTexts({0, 2}), QStringLiteral("VR-2　PLN-4410、VR-71C"));
}

TEST(SerialRates, NearestSettingOfTheSerialUnit)
{
    // The expected values follow rate = clock / (32 * 4^n * (divider + 1)), with divider at most
    // 255. For 24 MHz and 9600, 750000 / 9600 is 78.125, so divider 77 gives about 9615, 0.16 %
    // high. For 2400 that quotient is 312.5, too large for n = 0, so n becomes 1. For 20 even the
    // slowest setting gives about 45.8, and it is still returned, with its large error.
    const struct {
        double clock;
        std::uint32_t rate;
        int n;
        int divider;
        double errorPct;
    } cases[] = {
        {24e6, 750000, 0, 0, 0.0},      {24e6, 9600, 0, 77, 0.16},     {24e6, 115200, 0, 6, -6.99},
        {24e6, 230400, 0, 2, 8.51},     {24e6, 2400, 1, 77, 0.16},     {24e6, 1000000, 0, 0, -25.0},
        {12.288e6, 38400, 0, 9, 0.0},   {24e6, 300, 2, 155, 0.16},     {24e6, 20, 3, 255, 128.88},
    };
    for (const auto& c : cases) {
        const auto s = NearestSerialSetting(c.clock, c.rate);
        ASSERT_TRUE(s.has_value()) << c.rate;
        EXPECT_EQ(s->ClockSelect, c.n) << c.rate;
        EXPECT_EQ(s->Divider, c.divider) << c.rate;
        EXPECT_NEAR(s->ErrorPct, c.errorPct, 0.01) << c.rate;
    }
    // Only a zero rate or clock gives no setting here; a poor fit still gives one, so a value
    // being present does not mean the rate is usable.
    EXPECT_FALSE(NearestSerialSetting(24e6, 0).has_value());
    EXPECT_FALSE(NearestSerialSetting(0, 9600).has_value());
    EXPECT_EQ(BoardPeripheralClock(BoardModels()[2]), 24e6);  // VR-71C: 12 MHz x2
}

TEST(SerialRates, ReachableRatesAreWithinTheToleranceAndRising)
{
    // 1.0 is the tolerance in percent, followed by the lowest and highest rate. The list ends at
    // 750000 because divider 0 with n = 0 gives 24 MHz / 32 and nothing faster exists.
    const auto rates = ReachableRates(24e6, 1.0, 9600, 1000000);
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front().Rate, 9600u);
    EXPECT_EQ(rates.back().Rate, 750000u);
    std::uint32_t previous = 0;
    for (const TReachableRate& r : rates) {
        // Strictly greater, so a duplicate fails as well as a wrong order.
        EXPECT_GT(r.Rate, previous);
        EXPECT_LE(std::abs(r.Setting.ErrorPct), 1.0) << r.Rate;
        EXPECT_EQ(r.Rate % 100, 0u) << r.Rate;
        previous = r.Rate;
    }
    const auto has = [&](std::uint32_t rate) {
        return std::any_of(rates.begin(), rates.end(), [rate](const TReachableRate& r) { return r.Rate == rate; });
    };
    // 187500 is 750000 / 4, 57600 is served by 750000 / 13, about 57692, and 7500 would be 750000
    // / 100.
    EXPECT_TRUE(has(187500));   // exact, though no usual rate
    EXPECT_TRUE(has(57600));    // a usual rate 0.16 % off
    EXPECT_FALSE(has(115200));  // 7 % off
    EXPECT_FALSE(has(7500));    // exact but below the range
}
