// Which board is on the line, and a board that an earlier session left without a reset:
// complete requests through the engine against the simulated board.

#include "catalogue/ModelMatch.h"
#include "platform/ComPortMap.h"
#include "sim/BootTarget.h"
#include "tests/support/SRecordText.h"
#include "tests/support/SimWriteFixture.h"
#include "writer/BoardProbe.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace {

class BoardState : public TSimWriteFixture {
protected:
    void SetUp() override
    {
        TSimWriteFixture::SetUp();
        std::string text = "S00600004844521B\r\n";
        for (std::uint32_t address = 0x100; address < 0x180; address += 32)
            text += SRecordLine(3, address, std::vector<std::uint8_t>(32, static_cast<std::uint8_t>(address >> 4))) + "\r\n";
        state->TargetFileName = WriteFixture(config, QStringLiteral("target.mot"), text + "S70500000000FA\r\n");
        state->ComSpeedIndex = 7;  // 125000 bit/s
    }

    void ExpectFlashWritten() const
    {
        const std::vector<std::uint8_t> flash = board->Flash();
        EXPECT_EQ(flash[0x100], 0x10);
        EXPECT_EQ(flash[0x17F], 0x16);
    }
};

TEST_F(BoardState, TheWrongModelNamesTheRightOneAndTheNextWriteGoesOnWithoutAReset)
{
    TSimOptions options;
    options.ModelRow = 2;
    StartBoard(options);
    writer->WriteRequest(0);
    EXPECT_EQ(writer->Lines, (QStringList{QStringLiteral("ビットレート合わせ込み開始"), QStringLiteral("ビットレート合わせ込み完了"),
                                          QStringLiteral("  接続されたボードは VR-71C です(機種選択を確認してください)"),
                                          QStringLiteral("デバイス確認失敗(R5F61654)")}));
    EXPECT_EQ(writer->LastRun().FittingModels, std::vector<int>{2});
    EXPECT_EQ(writer->LastRun().ModelRow, 0);

    // The board stays in its inquiry state: the zeros get H'80 H'00, and the write goes on.
    writer->Lines.clear();
    writer->WriteRequest(2);
    ASSERT_GE(writer->Lines.size(), 3);
    EXPECT_EQ(writer->Lines.mid(0, 3), (QStringList{QStringLiteral("ビットレート合わせ込み開始"), QStringLiteral("ビットレート合わせ込み済み"),
                                                    QStringLiteral("デバイス確認完了(1654：R5F61654)")}));
    EXPECT_TRUE(writer->LastRun().Completed) << ::testing::PrintToString(writer->Lines);
    EXPECT_TRUE(writer->LastRun().FittingModels.empty());
    EXPECT_EQ(writer->Progress.back(), 1000);
    ExpectFlashWritten();
}

TEST_F(BoardState, ABoardPastTheTransitionIsToldToBeReset)
{
    // An earlier write at 9600 bit/s that a page error ended after the erase.
    TSimOptions options;
    options.ModelRow = 1;
    options.Faults.PageErrors[0x100] = 0x53;
    StartBoard(options);
    state->ComSpeedIndex = 0;
    writer->WriteRequest(1);
    ASSERT_EQ(writer->Lines.last(), QStringLiteral("書き込み失敗[00000100] - 書き込みエラー"));

    writer->Lines.clear();
    writer->WriteRequest(1);
    EXPECT_EQ(writer->Lines, (QStringList{QStringLiteral("ビットレート合わせ込み開始"),
                                          QStringLiteral("  ボードをリセットしてブートモードで起動し直してください"),
                                          QStringLiteral("ビットレート合わせ込み失敗")}));
    EXPECT_EQ(writer->Progress.back(), 0);
    EXPECT_FALSE(writer->LastRun().Completed);
    EXPECT_EQ(state->CommPort, nullptr);
}

TEST_F(BoardState, ASilentBoardEndsWithTheLinesItAlwaysHad)
{
    TSimOptions options;
    options.Faults.Silent.insert(0x00);
    StartBoard(options);
    writer->WriteRequest(0);
    EXPECT_EQ(writer->Lines, (QStringList{QStringLiteral("ビットレート合わせ込み開始"), QStringLiteral("ビットレート合わせ込み失敗")}));
}

class AutoModel : public BoardState, public ::testing::WithParamInterface<int> {};

TEST_P(AutoModel, TheBoardsDevicesChooseTheModel)
{
    const int row = GetParam();
    TSimOptions options;
    options.ModelRow = row;
    StartBoard(options);
    writer->WriteRequest(AutoModelRow);
    ASSERT_GE(writer->Lines.size(), 4);
    EXPECT_EQ(writer->Lines[1], QStringLiteral("ビットレート合わせ込み完了"));
    EXPECT_EQ(writer->Lines[2], QStringLiteral("機種自動判別: ") + ModelDisplayText(row));
    EXPECT_TRUE(writer->Lines[3].startsWith(QStringLiteral("デバイス確認完了("))) << writer->Lines[3].toStdString();
    EXPECT_TRUE(writer->LastRun().Completed) << ::testing::PrintToString(writer->Lines);
    EXPECT_EQ(writer->LastRun().ModelRow, row);
    // The board's clock values came with the model.
    EXPECT_EQ(state->InputFreq, row == 2 ? 12000000 : 24000000);
    ExpectFlashWritten();
}

INSTANTIATE_TEST_SUITE_P(Rows, AutoModel, ::testing::Values(0, 1, 2));

TEST_F(BoardState, AutoModelEndsWhereNoModelFits)
{
    const struct {
        const char* device;
        const char16_t* last;
    } cases[] = {
        {"CPU1668", u"機種自動判別失敗 - 該当する機種がありません(R5F61658)"},
        // The older generation answers the matching H'AA, and no model has such a device.
        {"CPU3048", u"機種自動判別失敗 - 旧世代のデバイスに該当する機種がありません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        TSimOptions options;
        options.Device = QString::fromLatin1(c.device);
        StartBoard(options);
        writer->Lines.clear();
        writer->WriteRequest(AutoModelRow);
        EXPECT_EQ(writer->Lines.last(), QString::fromUtf16(c.last)) << ::testing::PrintToString(writer->Lines);
        EXPECT_EQ(writer->LastRun().ModelRow, -1);
        EXPECT_EQ(writer->Progress.back(), 30);
        for (const TBootEvent& event : board->Events())
            EXPECT_NE(event.Command, 0x10);  // nothing selected
    }
}

TEST_F(BoardState, AutoModelErasesTheBoardItFinds)
{
    TSimOptions options;
    options.ModelRow = 1;
    StartBoard(options);
    writer->EraseRequest(AutoModelRow);
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("消去完了")) << ::testing::PrintToString(writer->Lines);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("機種自動判別: VR-4　VR-6　PLN-5532")));
    EXPECT_EQ(writer->LastRun().ModelRow, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A station's probe of its line, step by step against what may be on it: only the whole answer
// of a boot program counts, and only one that a write can take up at once is a board to write.
TEST(BoardProbe, OnlyAProperAnswerOfABootProgramCounts)
{
    const auto device = [](const char* key, TBootStart start) {
        TSimOptions options;
        options.Device = QString::fromLatin1(key);
        TBootDevice made;
        QString error;
        EXPECT_TRUE(MakeBootDevice(options, made, &error)) << error.toStdString();
        made.Start = start;
        return made;
    };
    // What answers one step's byte, given the step's number.
    using TFarEnd = std::function<std::vector<std::uint8_t>(std::optional<std::uint8_t> sent, int step)>;
    const auto bootProgram = [](TBootDevice made, TBootFaults faults = {}) {
        auto target = std::make_shared<TBootTarget>(made, faults);
        return TFarEnd([target](std::optional<std::uint8_t> sent, int) {
            return sent ? target->Feed(*sent).Bytes : std::vector<std::uint8_t>{};
        });
    };
    TBootFaults extraZeros;
    extraZeros.ExtraZeros = 2;
    // The written program prints a line now and then, text that holds H'E6 (UTF-8 for "書").
    const TFarEnd program = [](std::optional<std::uint8_t>, int step) {
        const std::string line = "\xE6\x9B\xB8 sum 07EA22D0\r\n";
        return step % 8 == 3 ? std::vector<std::uint8_t>(line.begin(), line.end()) : std::vector<std::uint8_t>{};
    };
    // Something that answers H'00 and H'55 as a boot program does, then goes on talking.
    const TFarEnd mimic = [answered = std::make_shared<bool>(false)](std::optional<std::uint8_t> sent, int) {
        if (sent == 0x00)
            return std::vector<std::uint8_t>{0x00};
        if (sent == 0x55)
            *answered = true;
        return sent == 0x55 ? std::vector<std::uint8_t>{0xE6}
               : *answered  ? std::vector<std::uint8_t>{'.'}
                            : std::vector<std::uint8_t>{};
    };
    const struct {
        const char* what;
        TFarEnd farEnd;
        TProbeOutcome outcome;
    } cases[] = {
        {"a fresh board", bootProgram(device("CPU1664", TBootStart::Reset)), TProbeOutcome::Matched},
        {"one with further zeros after its answer", bootProgram(device("CPU1664", TBootStart::Reset), extraZeros),
         TProbeOutcome::Matched},
        {"one matched in an earlier session", bootProgram(device("CPU1664", TBootStart::Inquiry)), TProbeOutcome::AlreadyMatched},
        {"one past its transition", bootProgram(device("CPU1664", TBootStart::Programming)), TProbeOutcome::Noise},
        {"an older generation", bootProgram(device("CPU3048", TBootStart::Reset)), TProbeOutcome::Older},
        {"a silent line", [](std::optional<std::uint8_t>, int) { return std::vector<std::uint8_t>{}; }, TProbeOutcome::Silent},
        {"a running program", program, TProbeOutcome::Noise},
        {"a mimic that does not fall quiet", mimic, TProbeOutcome::Noise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TProbeExchange exchange;
        std::vector<std::uint8_t> received;
        int steps = 0;
        for (; !exchange.Done() && steps < 200; ++steps) {
            const std::optional<std::uint8_t> sent = exchange.Step(received);
            received = c.farEnd(sent, steps);
        }
        ASSERT_TRUE(exchange.Done());
        EXPECT_EQ(exchange.Outcome(), c.outcome);
        // A try is bounded: the zeros, the answers' time and a little more.
        EXPECT_LE(steps, TProbeExchange::kZeroSteps + 4 * TProbeExchange::kAnswerSteps);
    }
}

// A board that the probe matched on its line is written right after, from its inquiries.
TEST_F(BoardState, ABoardTheProbeMatchedIsWrittenRightAfter)
{
    TSimOptions options;
    options.ModelRow = 2;
    StartBoard(options);
    TBoardProbe probe;
    std::optional<TProbeOutcome> outcome;
    QEventLoop loop;
    probe.OnDone = [&](TProbeOutcome found) {
        outcome = found;
        loop.quit();
    };
    probe.Start(ComPortNumber(state->ComPortName));
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(outcome, TProbeOutcome::Matched);
    EXPECT_FALSE(probe.Running());

    writer->WriteRequest(2);
    ASSERT_GE(writer->Lines.size(), 2);
    EXPECT_EQ(writer->Lines.mid(0, 2), (QStringList{QStringLiteral("ビットレート合わせ込み開始"), QStringLiteral("ビットレート合わせ込み済み")}));
    EXPECT_TRUE(writer->LastRun().Completed) << ::testing::PrintToString(writer->Lines);
    ExpectFlashWritten();
}
