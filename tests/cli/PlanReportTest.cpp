// The plan of a write as pelwin-cli prints it: the bar of each flash area and the reason a file
// is not loaded.

#include "cli/PlanReport.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A 512 KiB flash of 128-byte pages, pages `first` to `end` (exclusive) planned.
TWritePlan Plan(std::uint32_t first, std::uint32_t end)
{
    TWritePlan plan;
    plan.Loaded = true;
    plan.PageSize = 128;
    plan.Areas = {{0, 0x7FFFF}};
    for (std::uint32_t page = first; page < end; ++page)
        plan.Pages.push_back(page * 128);
    return plan;
}

// 40 slices of 13,107.2 bytes: none falls on a page boundary, so a count of the pages starting
// in a slice misjudges most of them.
TEST(PlanReport, UsageBarShowsHowMuchOfEachSliceThePagesCover)
{
    const struct {
        const char* what;
        TWritePlan plan;
        int width;
        const char* bar;
    } cases[] = {
        {"full flash", Plan(0, 4096), 40, "########################################"},
        {"empty", Plan(0, 0), 40, "........................................"},
        // Pages 0 to 102 end at 13,184, past the first slice's end (13,107): the second slice
        // starts covered.
        {"first slice and a little", Plan(0, 103), 40, "#+......................................"},
        {"the last page only", Plan(4095, 4096), 40, ".......................................+"},
        {"all but the last page", Plan(0, 4095), 40, "#######################################+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString bar = UsageBar(c.plan, c.plan.Areas.front(), c.width);
        EXPECT_EQ(bar, QString::fromLatin1(c.bar));
    }
    // Slices smaller than a page: covered whole by the page they lie in. 8,192 slices of 64
    // bytes, one page: the first two, and nothing else.
    const QString fine = UsageBar(Plan(0, 1), {0, 0x7FFFF}, 8192);
    EXPECT_EQ(fine.left(3), QStringLiteral("##."));
    EXPECT_EQ(fine.count(QLatin1Char('#')), 2);
    EXPECT_EQ(fine.count(QLatin1Char('+')), 0);
}

TEST(PlanReport, NotLoadedShowsEveryLineOfTheReason)
{
    TWritePlan plan = Plan(0, 0);
    plan.Loaded = false;
    plan.Lines = {QStringLiteral("    アドレス範囲エラー:00080000"), QStringLiteral("フラッシュの範囲外にデータがあります(a.mot: 0x080000 - 0x08000F)"),
                  QStringLiteral("フラッシュの範囲外にデータがあります(a.mot: 0x090000 - 0x09000F)")};
    plan.Refusal = plan.Lines.mid(1);
    const QString text = PlanText(plan, QStringLiteral("/tmp/a.mot"), 0);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Not loaded: フラッシュの範囲外にデータがあります(a.mot: 0x080000 - 0x08000F)\n"
                                             "            フラッシュの範囲外にデータがあります(a.mot: 0x090000 - 0x09000F)\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("アドレス範囲エラー")));
}

} // namespace
