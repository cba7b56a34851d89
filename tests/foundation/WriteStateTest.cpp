/*
 * Checks what a new TWriteState holds and what SetTargetModel copies into it from a row of the
 * device table. Every test allocates its own state on the heap, because the image and map alone
 * take over a megabyte. The table must be in CpuDb before SetTargetModel is called, and each later
 * call overwrites what the previous one left.
 */
#include "writer/SetTargetModel.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

TEST(WriteState, StartsEmpty)
{
    const auto state = std::make_unique<TWriteState>();
    EXPECT_EQ(state->CommPort, nullptr);
    EXPECT_EQ(state->CpuDb, nullptr);
    EXPECT_EQ(state->SettingsFile, nullptr);
    EXPECT_EQ(state->FlashImage.size(), 0x100000u);
    EXPECT_EQ(state->WorkBuffer.size(), 0x10000u);
    // A new image is all zero, not the erased value H'FF, which a load fills in.
    EXPECT_TRUE(std::all_of(state->FlashImage.begin(), state->FlashImage.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(state->WorkBuffer.begin(), state->WorkBuffer.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(state->ClockModeList.size(), 11u);
    EXPECT_TRUE(state->ComPortName.isEmpty());
    EXPECT_TRUE(state->DevCode.empty());
    EXPECT_EQ(state->WaitCount, 0);
    EXPECT_EQ(state->PageSize, 0);
    EXPECT_FALSE(state->Busy);
}

TEST(SetTargetModel, ResolvesEachRowAndKeepsFieldsForOthers)
{
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    const struct {
        int row;
        std::int32_t cpuId, freq, mainMul, subMul;
        const char* devCode;
    } rows[] = {
        {0, 0x101, 24000000, 1, 1, "HD64F3069"},
        {2, 0x300, 12000000, 4, 2, "R5F61654"},
        {1, 0x200, 24000000, 1, 1, "HD64F2378"},
    };
    // Rows are taken out of order so that no result can come from a simple walk through the table.
    for (const auto& r : rows) {
        SetTargetModel(*state, r.row);
        EXPECT_EQ(state->CpuId, r.cpuId) << r.row;
        EXPECT_EQ(state->InputFreq, r.freq);
        EXPECT_EQ(state->MainMul, r.mainMul);
        EXPECT_EQ(state->SubMul, r.subMul);
        EXPECT_EQ(state->DevCode, r.devCode);
        EXPECT_EQ(state->Protocol, 2);
        EXPECT_EQ(state->RomStart, 0);
        EXPECT_EQ(state->RomEnd, 0x7FFFF);
    }

    // Every copied field is replaced, also the write-control ones a previous device set.
    state->WrCtrlFile = QStringLiteral("WC_H8_3048.mot");
    state->WrCtrlAddr = 0xFFF300;
    SetTargetModel(*state, 0);
    EXPECT_TRUE(state->WrCtrlFile.isEmpty());
    EXPECT_EQ(state->WrCtrlAddr, 0);

    // Row 3 is the first past the end. The expected CpuId and InputFreq are those of row 0,
    // selected just above, so that call must stay before this loop.
    for (int outside : {3, -1, 1000}) {
        state->DevCode = "kept";
        SetTargetModel(*state, outside);
        EXPECT_EQ(state->DevCode, "kept") << outside;
        EXPECT_EQ(state->CpuId, 0x101);
        EXPECT_EQ(state->InputFreq, 24000000);
    }
}
