// What a write expects the board to hold: the sum over the user MAT and the reads that cover
// the programmed pages.

#include "writer/Verify.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A device with unit 128 and the given range; `pages` are programmed with bytes a * 3 + 1.
std::unique_ptr<TWriteState> Programmed(std::initializer_list<std::uint32_t> pages, std::int32_t romEnd = 0x7FFFF)
{
    auto state = std::make_unique<TWriteState>();
    state->PageSize = 128;
    state->PageShift = 7;
    state->RomStart = 0;
    state->RomEnd = romEnd;
    state->FlashImage.fill(0xFF);
    for (const std::uint32_t page : pages) {
        state->WorkBuffer[page] = 1;
        for (std::uint32_t a = page << 7; a < (page + 1) << 7; ++a)
            state->FlashImage[a] = static_cast<std::uint8_t>(a * 3 + 1);
    }
    return state;
}

// The sum the slow way: every address of every area.
std::uint32_t SumByBytes(const TWriteState& state)
{
    std::uint32_t sum = 0;
    for (const TUserMatArea& area : state.UserMatAreas) {
        for (std::uint64_t a = area.Start; a <= area.End; ++a) {
            const bool programmed = a < FlashImageSize && (a >> 7) < WorkBufferSize && a <= 0x7FFFF &&
                                    state.WorkBuffer[a >> 7] != 0;
            sum += programmed ? state.FlashImage[a] : 0xFFu;
        }
    }
    return sum;
}

} // namespace

TEST(ExpectedUserMatSum, ProgrammedBytesInsideTheAreasAndErasedElsewhere)
{
    // Bytes outside the programmed pages count H'FF even where the image holds something else.
    auto state = Programmed({0, 2, 0xFFF});
    state->FlashImage[0x100 + 128 * 10] = 0x00;  // page 0x0C is not programmed
    const struct {
        const char* name;
        std::vector<TUserMatArea> areas;
    } cases[] = {
        {"WholeFlash", {{0, 0x7FFFF}}},
        {"TwoAreasSplittingAPage", {{0, 0x13F}, {0x140, 0x7FFFF}}},
        {"AreaBeyondTheDevice", {{0, 0xFFFFF}}},  // pages past RomEnd were never programmed
        {"NoArea", {}},
    };
    for (const auto& c : cases) {
        state->UserMatAreas = c.areas;
        EXPECT_EQ(ExpectedUserMatSum(*state), SumByBytes(*state)) << c.name;
    }
    state->UserMatAreas = {{0, 0x7F}};
    std::uint32_t page0 = 0;
    for (std::uint32_t a = 0; a < 128; ++a)
        page0 += static_cast<std::uint8_t>(a * 3 + 1);
    EXPECT_EQ(ExpectedUserMatSum(*state), page0);
}

TEST(PlanVerifyReads, ProgrammedPagesInLargeBlocksThatStayInTheirArea)
{
    const struct {
        const char* name;
        std::initializer_list<std::uint32_t> pages;
        std::vector<TUserMatArea> areas;
        std::uint32_t maxBlock;
        std::vector<TReadBlock> reads;
    } cases[] = {
        {"Contiguous", {0, 1, 2}, {{0, 0x7FFFF}}, 4096, {{0, 384}}},
        {"Gap", {0, 2}, {{0, 0x7FFFF}}, 4096, {{0, 128}, {256, 128}}},
        {"SplitAtTheBlockSize", {0, 1, 2, 3, 4}, {{0, 0x7FFFF}}, 256, {{0, 256}, {256, 256}, {512, 128}}},
        {"LastPageOfTheMat", {0xFFF}, {{0, 0x7FFFF}}, 4096, {{0x7FF80, 128}}},
        {"AreaBoundaryInsideAPage", {0, 1}, {{0, 0xBF}, {0xC0, 0x7FFFF}}, 4096, {{0, 0xC0}, {0xC0, 0x40}}},
        {"OnlyInsideTheAreas", {0, 4}, {{0x200, 0x3FF}}, 4096, {{0x200, 128}}},
        {"Nothing", {}, {{0, 0x7FFFF}}, 4096, {}},
    };
    for (const auto& c : cases) {
        auto state = Programmed(c.pages);
        state->UserMatAreas = c.areas;
        EXPECT_EQ(PlanVerifyReads(*state, c.maxBlock), c.reads) << c.name;
    }
}

TEST(RepairPlan, BlocksOfTheWrongBytesAndTheReadsInThem)
{
    const std::vector<TEraseBlock> blocks{{0, 0xFFF}, {0x1000, 0x1FFF}, {0x2000, 0x9FFF}};
    std::vector<int> numbers;
    EXPECT_TRUE(BlocksHolding(blocks, {0x2500, 0x0010, 0x2501, 0x0FFF}, numbers));
    EXPECT_EQ(numbers, (std::vector<int>{0, 2}));
    // A wrong byte that no block holds cannot be repaired.
    EXPECT_FALSE(BlocksHolding(blocks, {0x10, 0xA000}, numbers));

    // Reads that cross a block's ends are cut at them; reads outside every block go.
    const std::vector<TReadBlock> reads{{0x0F80, 0x100}, {0x1800, 0x80}, {0x3000, 0x1000}};
    EXPECT_EQ(ReadsWithin(reads, {blocks[0], blocks[2]}), (std::vector<TReadBlock>{{0x0F80, 0x80}, {0x3000, 0x1000}}));
    EXPECT_EQ(ReadsWithin(reads, {blocks[1]}), (std::vector<TReadBlock>{{0x1000, 0x80}, {0x1800, 0x80}}));
}

TEST(VerifyMode, NamesAndSettings)
{
    for (const TVerifyMode mode : {TVerifyMode::None, TVerifyMode::Sum, TVerifyMode::Read})
        EXPECT_EQ(VerifyModeFromName(VerifyModeName(mode)), mode);
    EXPECT_EQ(VerifyModeFromName(QStringLiteral("SUM")), std::nullopt);
    EXPECT_EQ(VerifyModeFromName(QString()), std::nullopt);
    EXPECT_EQ(VerifyModeFromSetting(0), TVerifyMode::None);
    EXPECT_EQ(VerifyModeFromSetting(1), TVerifyMode::Sum);
    EXPECT_EQ(VerifyModeFromSetting(2), TVerifyMode::Read);
    EXPECT_EQ(VerifyModeFromSetting(3), TVerifyMode::Sum);
    EXPECT_EQ(VerifyModeFromSetting(-1), TVerifyMode::Sum);
}
