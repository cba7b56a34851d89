// Complete writes against a board whose line is garbled: the write ends with the line of the
// step that failed, within that step's time-outs, and leaves the port released.

#include "tests/support/SimWriteFixture.h"
#include "tests/support/SRecordText.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kMatchingFailed = QStringLiteral("ビットレート合わせ込み失敗");
const QString kCompleted = QStringLiteral("書き込み完了(target.mot)");
// The port's receive time-out: a read on a line without a byte for the tool gives up after it.
constexpr double kReceiveTimeOutS = 3.0;

class GarbledLine : public TSimWriteFixture {
protected:
    // Writes two pages through a board with `options` at 125000 bit/s; the seconds it took.
    double Write(TSimOptions options)
    {
        options.ModelRow = 0;
        StartBoard(options);
        if (!board || board->ComName().isEmpty())
            return 0;
        state->ComSpeedIndex = 7;
        std::vector<std::uint8_t> data(32);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 3 + 1);
        const QString file = WriteFixture(config, QStringLiteral("target.mot"),
                                          SRecordLine(3, 0x100, data) + "\r\n" + SRecordLine(3, 0x4000, data) + "\r\nS70500000000FA\r\n");
        QElapsedTimer clock;
        clock.start();
        writer->SetTargetModel(0);
        writer->Cpu_WriteFlashSeq(1, file);
        return clock.nsecsElapsed() / 1e9;
    }

    // A completed write, and the sum check after it over the same line.
    void ExpectCompleted() const
    {
        ASSERT_GE(writer->Lines.size(), 2);
        EXPECT_EQ(writer->Lines[writer->Lines.size() - 2], kCompleted) << ::testing::PrintToString(writer->Lines);
        EXPECT_TRUE(writer->Lines.last().startsWith(QStringLiteral("ベリファイ完了(サム "))) << ::testing::PrintToString(writer->Lines);
        EXPECT_TRUE(writer->LastRun().Completed);
        EXPECT_EQ(state->CommPort, nullptr);
        EXPECT_FALSE(state->Busy);
    }

    void ExpectEnd(const QString& line) const
    {
        ASSERT_FALSE(writer->Lines.isEmpty());
        EXPECT_EQ(writer->Lines.last(), line) << ::testing::PrintToString(writer->Lines);
        EXPECT_EQ(state->CommPort, nullptr);
        EXPECT_FALSE(state->Busy);
    }
};

struct RateCase {
    int pct;
    bool completes;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.pct << "%"; }

class WrongRate : public GarbledLine, public ::testing::WithParamInterface<RateCase> {};

// Off by this much, the matching answer never reads as 0x00 and the matching fails after one
// receive time-out; a few percent off is within what a UART tolerates and the write goes on
// (its drain after the matching answer waits out one receive time-out too).
TEST_P(WrongRate, EndsWithTheMatchingFailureOrCompletes)
{
    const RateCase c = GetParam();
    TSimOptions options;
    options.WrongRatePct = c.pct;
    const double seconds = Write(options);
    if (c.completes) {
        ExpectCompleted();
        EXPECT_TRUE(board->WriteCompleted());
    } else {
        ExpectEnd(kMatchingFailed);
        EXPECT_EQ(writer->Lines.size(), 2);
        EXPECT_FALSE(board->WriteCompleted());
    }
    EXPECT_LT(seconds, kReceiveTimeOutS + (c.completes ? 2.5 : 1.5));
}

INSTANTIATE_TEST_SUITE_P(Rates, WrongRate,
                         ::testing::Values(RateCase{100, false}, RateCase{-50, false}, RateCase{20, false},
                                           RateCase{2, true}),
                         [](const auto& p) {
                             return (p.param.pct < 0 ? "Minus" : "Plus") + std::to_string(std::abs(p.param.pct));
                         });

// The tool drains the line after the matching answer until it falls quiet, so babble shorter
// than the drain limit only delays the write.
TEST_F(GarbledLine, ShortBabbleIsWaitedOut)
{
    TSimOptions options;
    options.BabbleMs = 400;
    const double seconds = Write(options);
    ExpectCompleted();
    EXPECT_TRUE(board->WriteCompleted());
    EXPECT_GT(seconds, 0.4);
    EXPECT_LT(seconds, 0.4 + kReceiveTimeOutS + 2.5);
}

// A line that never falls quiet ends the matching at the drain limit (10 s), not never.
TEST_F(GarbledLine, EndlessBabbleEndsTheMatchingAtItsLimit)
{
    TSimOptions options;
    options.BabbleMs = 30000;
    const double seconds = Write(options);
    ExpectEnd(kMatchingFailed);
    EXPECT_FALSE(board->WriteCompleted());
    EXPECT_GT(seconds, 9.5);
    EXPECT_LT(seconds, 12.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
