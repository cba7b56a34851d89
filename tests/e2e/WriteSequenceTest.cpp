// Complete writes through the engine against the simulated board on a pseudo-terminal.

#include "common/common.h"
#include "serial/CommX.h"
#include "tests/support/SimWriteFixture.h"
#include "tests/support/SRecordText.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

using TImage = std::map<std::uint32_t, std::uint8_t>;

// Fills the half-open range [from, to), so `to` itself gets no byte. Each value is the low byte of
// a * 7 + seed: address 0x100 with seed 9 gives 1801 = 0x709, stored as 09. Since 7 is odd, 256
// consecutive addresses hold 256 different values, so a shifted or swapped byte shows up. Pages
// 128 bytes apart also differ, by 0x80 at equal offsets, but pages 256 bytes apart with one seed
// are equal.
TImage RangeImage(std::uint32_t from, std::uint32_t to, std::uint8_t seed)
{
    TImage image;
    for (std::uint32_t a = from; a < to; ++a)
        image[a] = static_cast<std::uint8_t>(a * 7 + seed);
    return image;
}

class WriteSequence : public TSimWriteFixture {
protected:
    // The name matters beyond the disk: the engine repeats it in its log, so tests that expect
    // "(target.mot)" rely on this default.
    QString File(const TImage& image, const QString& name = QStringLiteral("target.mot"))
    {
        return WriteFixture(config, name, SRecordText(image));
    }

    // The first argument 1 tells the sequence to use the given file; with 0 it asks for one
    // through the dialog, as ChoosingTheFileWhenTheDeviceIsReady does. A board is not started
    // here, so tests that need one call StartBoard first.
    void Write(int row, int speedIndex, const QString& file)
    {
        state->ComSpeedIndex = speedIndex;
        writer->SetTargetModel(row);
        writer->Cpu_WriteFlashSeq(1, file);
    }

    // The run's end as every way out must leave it.
    void ExpectCleanEnd() const
    {
        EXPECT_EQ(state->CommPort, nullptr);
        EXPECT_FALSE(state->Busy);
        // last() must not be called on an empty list, hence the ASSERT. It leaves only this
        // helper, not the test that called it.
        ASSERT_FALSE(writer->StatusPanel1.isEmpty());
        // The panel shows the range of the page being written; a final empty string means that it
        // was blanked when the run ended.
        EXPECT_EQ(writer->StatusPanel1.last(), QString());
    }

    // Compares the whole flash, not just the image's addresses, so a byte written outside the
    // file's ranges fails too.
    void ExpectFlashHolds(const TImage& image) const
    {
        const std::vector<std::uint8_t> flash = board->Flash();
        // Compared as a plain bool: a mismatch says that the contents differ but not at which
        // address.
        EXPECT_TRUE(flash == ExpectedFlash(image, flash.size()));
    }

    // Models an erased flash, all FF, with the image laid over it. Addresses are not checked
    // against `size`, so every one in the image must lie below it.
    static std::vector<std::uint8_t> ExpectedFlash(const TImage& image, std::size_t size)
    {
        std::vector<std::uint8_t> expected(size, 0xFF);
        for (const auto& [address, byte] : image)
            expected[address] = byte;
        return expected;
    }

    // The success line of a sum check over a flash of `size` bytes holding `image`.
    static QString SumLine(const TImage& image, std::size_t size)
    {
        // The FF bytes of the unwritten area count as well, so the sum depends on the flash size
        // and not on the file alone. 32 bits are enough for the flash used here: 0x80000 bytes of
        // FF add up to 0x7F80000.
        std::uint32_t sum = 0;
        for (const std::uint8_t byte : ExpectedFlash(image, size))
            sum += byte;
        return QStringLiteral("ベリファイ完了(サム %1)").arg(IntToHex(sum, 8));
    }

};

} // namespace

// One run of CompleteWrite: `row` serves both as the simulated board's model and as the model
// chosen in the writer, so the two match. `speedIndex` is a position in the writer's speed list,
// not a bit rate.
struct ModelCase {
    int row;
    int speedIndex;
    TVerifyMode verify;
};
// GoogleTest finds this overload by argument-dependent lookup and prints it for a failing
// parameter instead of the struct's raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << "row " << c.row << " verify " << VerifyModeName(c.verify).toStdString(); }

class CompleteWrite : public WriteSequence, public ::testing::WithParamInterface<ModelCase> {};

// Checks one write from three sides: the writer's log and run result, the commands the board
// received, and the bytes its flash holds at the end.
TEST_P(CompleteWrite, FlashHoldsTheFileAndTheLogRunsToTheEnd)
{
    const ModelCase c = GetParam();
    TSimOptions options;
    options.ModelRow = c.row;
    StartBoard(options);
    // Pages at the start, in the middle and at the last page of the 512 KiB flash.
    TImage image = RangeImage(0x0000, 0x0300, 1);
    // merge() moves over only the keys that the target lacks. The ranges don't overlap, so nothing
    // is left behind.
    image.merge(RangeImage(0x20010, 0x20020, 2));
    // The upper bound is exclusive, so 0x7FFFF, the very last byte, is not in the file and must
    // read FF although its page is programmed.
    image.merge(RangeImage(0x7FF00, 0x7FFFF, 3));
    state->VerifyMode = c.verify;
    Write(c.row, c.speedIndex, File(image));

    ASSERT_FALSE(writer->Lines.isEmpty());
    EXPECT_EQ(writer->Lines.first(), QStringLiteral("ビットレート合わせ込み開始"));
    const int end = static_cast<int>(writer->Lines.indexOf(QStringLiteral("書き込み完了(target.mot)")));
    // indexOf gives -1 for a missing line. Without this stop, mid(end + 1) below would compare the
    // entire log and hide the real cause.
    ASSERT_GE(end, 0) << ::testing::PrintToString(writer->Lines);
    // The check's line follows the end frame's and closes the log; reads cover exactly the
    // programmed pages (six, one, and the last two of the flash), in blocks.
    const std::uint32_t unit = board->Device().UnitSize;
    // Without a check this holds one empty string, which is not an empty list; the comparison
    // below therefore uses an empty QStringList in that case.
    const QStringList expectedTail{
        c.verify == TVerifyMode::Sum ? SumLine(image, board->Flash().size())
        : c.verify == TVerifyMode::Read ? QStringLiteral("ベリファイ完了(%1 byte)").arg(9 * unit)
                                        : QString()};
    EXPECT_EQ(writer->Lines.mid(end + 1), c.verify == TVerifyMode::None ? QStringList{} : expectedTail);
    std::vector<std::pair<std::uint32_t, std::size_t>> reads;  // address, data bytes answered
    for (const TBootEvent& event : board->Events()) {
        // Six bytes of a read answer are not data, so a block of 0x300 bytes comes as an answer of
        // 0x306.
        if (event.Command == 0x52)
            reads.emplace_back(event.Address, event.Answer.size() - 6);
    }
    using TReads = decltype(reads);
    // Neighbouring pages are joined into one read. With a unit of 128 the blocks are 768 bytes at
    // 0, 128 at 0x20000 and 256 at 0x7FF00. The middle one starts at the page boundary although
    // the file's data starts at 0x20010.
    const TReads expectedReads{{0, 6 * unit}, {0x20000, unit}, {0x80000 - 2 * unit, 2 * unit}};
    // In the other two modes the list must be empty: a sum check or no check may not read any page
    // back.
    EXPECT_EQ(reads, c.verify == TVerifyMode::Read ? expectedReads : TReads());
    EXPECT_TRUE(writer->LastRun().Completed);
    EXPECT_EQ(writer->LastRun().VerifyMode, c.verify);
    // Completed is true in all three modes, so the separate Verify value is what tells a write
    // that passed its check from one that was never checked.
    EXPECT_EQ(writer->LastRun().Verify, c.verify == TVerifyMode::None ? TRunResult::TVerify::NotRun : TRunResult::TVerify::Passed);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("新ビットレート応答OK")));
    EXPECT_EQ(writer->ProgressMax, 1000);
    EXPECT_EQ(writer->Progress.back(), 1000);
    // The board's own state is looked at only after it reports that it has finished.
    EXPECT_TRUE(board->WaitFinished(2000));
    EXPECT_TRUE(board->WriteCompleted());
    // The rate the board ended at must be the number shown in the chosen speed item, which proves
    // that the switch took place on its side too. Index 7, for instance, is the 125000bps in the
    // log of ExactLogOfAWrite.
    EXPECT_EQ(board->BitRate(), static_cast<std::uint32_t>(writer->SpeedItemText(c.speedIndex).toInt()));
    ExpectFlashHolds(image);
    ExpectCleanEnd();
}

// Each of the three models runs with each of the three verify modes, nine cases in all, and each
// model is tried at three different speeds.
INSTANTIATE_TEST_SUITE_P(Models, CompleteWrite,
                         ::testing::Values(ModelCase{0, 7, TVerifyMode::Sum}, ModelCase{1, 3, TVerifyMode::Sum},
                                           ModelCase{2, 8, TVerifyMode::Sum}, ModelCase{0, 8, TVerifyMode::Read},
                                           ModelCase{1, 7, TVerifyMode::Read}, ModelCase{2, 3, TVerifyMode::Read},
                                           ModelCase{0, 3, TVerifyMode::None}, ModelCase{1, 9, TVerifyMode::None},
                                           ModelCase{2, 7, TVerifyMode::None}),
                         [](const auto& p) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores here; row and mode together are unique because no pair
                             // occurs twice above.
                             return "Row" + std::to_string(p.param.row) + "Verify" + VerifyModeName(p.param.verify).toStdString();
                         });

// Pins every line and its order, so a reworded, added or moved log line in the engine has to be
// changed here as well. No verify mode is set: the closing sum line shows which one applies by
// default.
TEST_F(WriteSequence, ExactLogOfAWrite)
{
    TSimOptions options;
    options.ModelRow = 2;
    StartBoard(options);
    // 0x100 bytes make two pages of 128. The "Data Area" line prints the exclusive end, 0x000100.
    const TImage image = RangeImage(0x000, 0x100, 6);
    Write(2, 7, File(image));
    EXPECT_EQ(writer->Lines, (QStringList{
                                 QStringLiteral("ビットレート合わせ込み開始"),
                                 QStringLiteral("ビットレート合わせ込み完了"),
                                 QStringLiteral("デバイス確認完了(1654：R5F61654)"),
                                 QStringLiteral("デバイス選択完了"),
                                 QStringLiteral("クロックモード問い合わせ完了"),
                                 QStringLiteral("  #0 H00"),
                                 QStringLiteral("  #1 H01"),
                                 QStringLiteral("クロックモード選択完了"),
                                 QStringLiteral("逓倍比問い合わせ完了"),
                                 QStringLiteral("  #0 H01 H02 H04 H08"),
                                 QStringLiteral("  #1 H01 H02 H04 H08"),
                                 QStringLiteral("動作周波数問い合わせ完了"),
                                 QStringLiteral("  #0 800-5000"),
                                 QStringLiteral("  #1 800-3500"),
                                 QStringLiteral("新ビットレート設定完了(125000bps 12MHz x4 x2)"),
                                 QStringLiteral("新ビットレート応答OK"),
                                 QStringLiteral("書き込みサイズ問い合わせ完了: (128)"),
                                 QStringLiteral("ユーザマット情報問い合わせ完了"),
                                 QStringLiteral("  #0 0000-7FFFF"),
                                 QStringLiteral("書き込み消去ステータス遷移OK"),
                                 QStringLiteral("ユーザマット書き込み選択OK"),
                                 QStringLiteral("モトローラSファイル読み込み完了(target.mot)"),
                                 QStringLiteral("    Data Area: 0x000000 - 0x000100"),
                                 QStringLiteral("書き込み開始"),
                                 QStringLiteral("書き込み完了(target.mot)"),
                                 SumLine(image, 0x80000),
                             }));
    // The pages share the span from 200 to 1000 evenly: with two pages the first brings 200 + 800
    // / 2 = 600 and the second 1000.
    EXPECT_EQ(writer->Progress, (std::vector<int>{0, 30, 100, 150, 200, 600, 1000}));
    // Each stamped line begins with a time as [hh:mm:ss] and one space. Only the form is checked,
    // as the time itself changes from run to run.
    const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    for (const QString& line : writer->StampedLines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(state->DevCode, "1654");
    EXPECT_EQ(state->DevName, "R5F61654");
    // Two clocks, matching the two ratio lists (#0 and #1) in the log above.
    EXPECT_EQ(state->MulCount, 2);
}

// The data touches 0x000-0x00F and 0x120-0x12F, so with 128-byte pages page 1 (0x080-0x0FF) has no
// data and must be skipped, not sent as FF.
TEST_F(WriteSequence, UnitOf128WithPagesZeroAndTwo)
{
    TSimOptions options;
    options.ModelRow = 2;
    options.UnitSize = 128;
    StartBoard(options);
    TImage image = RangeImage(0x000, 0x010, 4);
    image.merge(RangeImage(0x120, 0x130, 5));
    Write(2, 7, File(image));

    EXPECT_EQ(writer->Lines.last(), SumLine(image, 0x80000));
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("書き込みサイズ問い合わせ完了: (128)")));
    // The shift is the unit's base-2 logarithm: 1 << 7 = 128.
    EXPECT_EQ(state->PageShift, 7);
    // The panel names whole pages: data at 0x120 appears as 0x000100-0x00017F. The empty string is
    // the final blanking.
    EXPECT_EQ(writer->StatusPanel1, (QStringList{QStringLiteral("0x000000-0x00007F"), QStringLiteral("0x000100-0x00017F"), QString()}));
    // Same steps as for two adjacent pages, because progress counts the pages to be written and
    // not the addresses they span.
    EXPECT_EQ(writer->Progress, (std::vector<int>{0, 30, 100, 150, 200, 600, 1000}));
    ExpectFlashHolds(image);
    int frames = 0;
    // Pages and the end frame go out under the same command 0x50, so the count is one more than
    // the number of pages.
    for (const TBootEvent& event : board->Events())
        frames += event.Command == 0x50 ? 1 : 0;
    EXPECT_EQ(frames, 3);  // two pages and the end frame

    // What a view that draws the flash hears: the board's areas, the plan, each page written.
    EXPECT_FALSE(writer->ReportedAreas.empty());
    EXPECT_EQ(writer->PlannedPageSize, 128u);
    // The plan lists page start addresses, in ascending order and without the skipped 0x080.
    EXPECT_EQ(writer->PlannedPages, (std::vector<std::uint32_t>{0x000, 0x100}));
    using E = TTestWriter::TPageEvent;
    EXPECT_EQ(writer->PageEvents, (std::vector<E>{{0x000, 128, TPageState::Programmed}, {0x100, 128, TPageState::Programmed}}));
}

// Three refusals that come before any port is opened. The file name points to nothing, yet no
// message mentions it, so these checks come ahead of reading the file.
TEST_F(WriteSequence, WithoutAPortOrASpeedNothingIsOpened)
{
    Write(0, 0, QStringLiteral("unused.mot"));
    EXPECT_EQ(writer->Lines, QStringList{QStringLiteral("COMポートが選択されていません")});
    ExpectCleanEnd();

    // The log would otherwise still hold the previous attempt's line, and the comparison is with a
    // list of exactly one.
    writer->Lines.clear();
    state->ComPortName = QStringLiteral("COM3");
    // The port name now passes, so the speed check is reached; index 10 selects no speed, while 9
    // is still used as a valid one in the Models cases.
    Write(0, 10, QStringLiteral("unused.mot"));
    EXPECT_EQ(writer->Lines, QStringList{QStringLiteral("通信速度が選択されていません")});

    writer->Lines.clear();
    // Three digits make the name malformed, whereas COM97 and COM98 in the other tests get as far
    // as the attempt to open.
    state->ComPortName = QStringLiteral("COM123");
    Write(0, 0, QStringLiteral("unused.mot"));
    EXPECT_EQ(writer->Lines, QStringList{QStringLiteral("COMポート名が正しくありません(COM123)")});
    ExpectCleanEnd();
    EXPECT_TRUE(writer->Progress.empty());
}

TEST_F(WriteSequence, APortThatCannotOpenRaisesThroughTheCleanUp)
{
    state->ComPortName = QStringLiteral("COM98");  // nothing is registered under it
    try {
        // The file has to exist and hold data: a file without data ends the run before the port is
        // opened, and no exception would come.
        Write(0, 0, File(RangeImage(0, 0x80, 1)));
        // Reached only if Write returns normally; without it the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("ポートをオープンできませんでした(デバイスが見つかりません)"));
    }
    // Run after the catch, this shows that the port pointer, the busy flag and the panel were
    // reset while the exception was on its way out.
    ExpectCleanEnd();
}

// One fault of the board and the line the write must end with.
struct FaultCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*apply)(TSimOptions&);
    // Matched as a prefix, so an entry may stop before a part that varies, such as the sums after
    // "サム不一致(ボード ".
    const char16_t* lastLine;
    // Shows how far the sequence came: 0 while matching the bit rate, 30 up to the new rate's
    // confirmation, 100 up to the choice of the user mat, 200 while writing pages, 1000 once the
    // pages are sent.
    int lastProgress;
    TVerifyMode verify = TVerifyMode::Sum;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailingWrite : public WriteSequence, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailingWrite, EndsWithItsLine)
{
    const FaultCase c = GetParam();
    TSimOptions options;
    options.ModelRow = 0;
    // Applied after ModelRow is set, so that a fault can replace it: NoMatchingDevice puts a board
    // of row 1 against a writer set to row 0.
    c.apply(options);
    StartBoard(options);
    state->VerifyMode = c.verify;
    // Exactly one 128-byte page, 0x100-0x17F. The faults in the table rely on it: page errors are
    // keyed by 0x100 and the weak cell 0x140 lies inside.
    Write(0, 7, File(RangeImage(0x100, 0x180, 9)));
    // Holds for a failed check as well: progress may have reached 1000 and the run still does not
    // count as completed.
    EXPECT_FALSE(writer->LastRun().Completed);
    ASSERT_FALSE(writer->Lines.isEmpty());
    // The failing step's line ends the log; only the driver's own device line, or after a
    // refused rate the rates the board takes, may follow it.
    const QString expected = QString::fromUtf16(c.lastLine);
    // Searches from the end, so `at` is the last line with this prefix and the loop below sees
    // just the lines logged after it.
    const auto at = std::find_if(writer->Lines.crbegin(), writer->Lines.crend(),
                                 [&](const QString& line) { return line.startsWith(expected); });
    ASSERT_NE(at, writer->Lines.crend()) << ::testing::PrintToString(writer->Lines);
    for (auto after = writer->Lines.crbegin(); after != at; ++after)
        EXPECT_TRUE(after->startsWith(QStringLiteral("デバイス確認失敗(")) || after->startsWith(QStringLiteral("    このボードで使える速度(")))
            << ::testing::PrintToString(writer->Lines);
    EXPECT_EQ(writer->Progress.back(), c.lastProgress);
    ExpectCleanEnd();
}

// Roughly in the order of the sequence, so lastProgress never falls from one entry to the next. A
// new step in the engine needs its failures added at the matching place, with the progress reached
// by then. NoEndAnswer is the odd one: all pages are sent, hence 1000, but neither a completion
// nor an error line follows "書き込み開始".
const FaultCase kFaults[] = {
    {"NoMatchingAnswer", [](TSimOptions& o) { o.Faults.Silent.insert(0x00); }, u"ビットレート合わせ込み失敗", 0},
    {"WrongGeneration", [](TSimOptions& o) { o.Device = QStringLiteral("CPU3048"); }, u"ビットレート合わせ込み失敗", 0},
    {"NoMatchingDevice", [](TSimOptions& o) { o.ModelRow = 1; }, u"デバイス確認失敗(HD64F2378", 30},
    {"DeviceInquiryChecksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x20); }, u"デバイス確認失敗: チェックサムエラー", 30},
    {"DeviceInquiryResponse", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x20); }, u"サポートデバイス問い合わせ失敗: 返答エラー", 30},
    {"DeviceCode", [](TSimOptions& o) { o.Faults.DeviceSelectError = 0x21; }, u"デバイス選択失敗 - デバイスコードエラー", 30},
    {"DeviceChecksum", [](TSimOptions& o) { o.Faults.DeviceSelectError = 0x11; }, u"デバイス選択失敗 - チェックサムエラー", 30},
    {"ClockMode", [](TSimOptions& o) { o.Faults.ClockSelectError = 0x22; }, u"クロックモード選択失敗 - クロックモードエラー", 30},
    {"ClockInquiryChecksum", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x21); }, u"クロックモード問い合わせ失敗: チェックサムエラー", 30},
    {"RatioInquiry", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x22); }, u"逓倍比問い合わせ失敗: 返答エラー", 30},
    {"FreqInquiry", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x23); }, u"動作周波数問い合わせ失敗: チェックサムエラー", 30},
    {"BitRate24", [](TSimOptions& o) { o.Faults.BitRateError = 0x24; }, u"新ビットレート設定失敗 - ビットレート選択不可エラー", 30},
    {"BitRate25", [](TSimOptions& o) { o.Faults.BitRateError = 0x25; }, u"新ビットレート設定失敗 - 入力周波数エラー", 30},
    {"BitRate26", [](TSimOptions& o) { o.Faults.BitRateError = 0x26; }, u"新ビットレート設定失敗 - 逓倍比エラー", 30},
    {"BitRate27", [](TSimOptions& o) { o.Faults.BitRateError = 0x27; }, u"新ビットレート設定失敗 - 動作周波数エラー", 30},
    {"BitRateChecksum", [](TSimOptions& o) { o.Faults.BitRateError = 0x11; }, u"新ビットレート設定失敗 - チェックサムエラー", 30},
    {"NoConfirmation", [](TSimOptions& o) { o.Faults.Silent.insert(0x06); }, u"新ビットレート応答NG", 30},
    {"UnitInquiry", [](TSimOptions& o) { o.Faults.WrongResponse.insert(0x27); }, u"書き込みサイズ問い合わせ失敗: 応答エラー", 100},
    {"UserMatInquiry", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x25); }, u"ユーザマット情報問い合わせ失敗: チェックサムエラー", 100},
    {"UnsupportedUnit", [](TSimOptions& o) { o.UnitSize = 96; }, u"書き込みサイズが未対応です(96)", 100},
    {"NoTransition", [](TSimOptions& o) { o.Faults.Silent.insert(0x40); }, u"書き込み消去ステータス遷移NG", 100},
    {"NoUserMat", [](TSimOptions& o) { o.Faults.Silent.insert(0x43); }, u"ユーザマット書き込み選択NG", 100},
    {"PageChecksum", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x11; }, u"書き込み失敗[00000100] - チェックサムエラー", 200},
    // The devices' own address error, and the code boards may answer instead.
    {"PageAddress2A", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x2A; }, u"書き込み失敗[00000100] - アドレスエラー", 200},
    {"PageAddress28", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x28; }, u"書き込み失敗[00000100] - アドレスエラー", 200},
    {"PageProgramming", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x53; }, u"書き込み失敗[00000100] - 書き込みエラー", 200},
    {"PageTimeOut", [](TSimOptions& o) { o.Faults.Silent.insert(0x50); }, u"書き込み失敗 - 応答タイムアウト", 200},
    {"NoEndAnswer", [](TSimOptions& o) { o.Faults.NoEndAnswer = true; }, u"書き込み開始", 1000},
    // The checks after the end frame. The weak cell's page holds (0x140 * 7 + 9) & 0xFF = C9.
    {"WeakCellSum", [](TSimOptions& o) { o.Faults.WeakCell = 0x140; }, u"ベリファイ失敗 - サム不一致(ボード ", 1000},
    {"WeakCellRead", [](TSimOptions& o) { o.Faults.WeakCell = 0x140; }, u"ベリファイ失敗[00000140] - 書き込み値 C9, 読み出し値 C8", 1000, TVerifyMode::Read},
    {"SumSilent", [](TSimOptions& o) { o.Faults.Silent.insert(0x4B); }, u"ベリファイ失敗 - 応答タイムアウト", 1000},
    {"ReadError", [](TSimOptions& o) { o.Faults.ReadError = 0x2B; }, u"ベリファイ失敗 - 読み出しエラー(2B)", 1000, TVerifyMode::Read},
    {"SumCommandError", [](TSimOptions& o) { o.Faults.CommandError.insert(0x4B); }, u"ベリファイ失敗 - コマンドエラー(4B)", 1000},
    {"ReadCommandError", [](TSimOptions& o) { o.Faults.CommandError.insert(0x52); }, u"ベリファイ失敗 - コマンドエラー(52)", 1000, TVerifyMode::Read},
};

// The entry's name becomes part of the test's name, so it has to be unique in the table and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Faults, FailingWrite, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A generation-1 device: the write-control program goes down byte by byte with echoes.
class WriteControlProgram : public WriteSequence {
protected:
    void SetUp() override
    {
        WriteSequence::SetUp();
        // The program lives in "wrctrl" beside the executable; parallel tests write the same
        // bytes, atomically.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/wrctrl");
        QDir().mkpath(folder);
        // QSaveFile writes to a temporary file and puts it in place on commit(), so another test
        // process finds either the old file or the complete new one.
        QSaveFile file(folder + QStringLiteral("/WC_H8_3048.mot"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes A0 to AF are all different, which lets TransfersWithEchoes recognise the first
        // and the last one on the board's side.
        std::vector<std::uint8_t> program(16);
        for (std::size_t i = 0; i < program.size(); ++i)
            program[i] = static_cast<std::uint8_t>(0xA0 + i);
        const std::string text = "S00600004844521B\n" + SRecordLine(2, 0xFFF300, program) + "\nS804FFF300F9\n";
        file.write(text.data(), static_cast<qint64>(text.size()));
        // Until this succeeds the program is not under its final name. A fatal failure in SetUp
        // also keeps the test body from running.
        ASSERT_TRUE(file.commit());

        // The generation-1 device is entry 0 of the CPU database. Its fields are copied into the
        // state by hand, including the program's file and address, because WriteGeneration1 never
        // calls SetTargetModel.
        const TCpuInfo& info = state->CpuDb->GetItem(0);
        state->CpuId = info.CpuId;
        state->DevCode = info.DeviceName;
        state->Protocol = info.Protocol;
        state->RomStart = info.RomStart;
        state->RomEnd = info.RomEnd;
        state->WrCtrlFile = info.WrCtrlFile;
        state->WrCtrlAddr = info.WrCtrlAddr;
    }

    // Calls the sequence directly rather than through Write, whose SetTargetModel would choose a
    // model by row in place of the fields SetUp copied. `options` is taken by value, so the device
    // can be filled in here and tests state only their fault.
    void WriteGeneration1(TSimOptions options)
    {
        options.Device = QStringLiteral("CPU3048");
        StartBoard(options);
        state->ComSpeedIndex = 0;
        // 0x200 bytes are two pages at this device's page size of 256.
        writer->Cpu_WriteFlashSeq(1, File(RangeImage(0, 0x200, 1)));
    }
};

TEST_F(WriteControlProgram, TransfersWithEchoes)
{
    WriteGeneration1({});
    // None of the device, clock, ratio or rate inquiries of the newer models appear; the program
    // transfer takes their place. There is no "書き込み完了" line either.
    EXPECT_EQ(writer->Lines, (QStringList{
                                 QStringLiteral("ビットレート合わせ込み開始"),
                                 QStringLiteral("ビットレート合わせ込み完了"),
                                 QStringLiteral("書き込み制御プログラムロード完了(WC_H8_3048.mot:16byte)"),
                                 QStringLiteral("書き込み制御プログラム転送開始"),
                                 QStringLiteral("書き込み制御プログラム転送完了"),
                                 QStringLiteral("モトローラSファイル読み込み完了(target.mot)"),
                                 QStringLiteral("    Data Area: 0x000000 - 0x000200"),
                                 QStringLiteral("書き込み開始"),
                                 QStringLiteral("ベリファイ省略 - このデバイスは未対応です"),
                             }));
    EXPECT_EQ(writer->LastRun().Verify, TRunResult::TVerify::Skipped);
    EXPECT_FALSE(writer->LastRun().Completed);  // nothing confirms a write of this generation
    // There is no step at 100, which belongs to the bit rate change that this device doesn't go
    // through. Two pages again give 600 and 1000.
    EXPECT_EQ(writer->Progress, (std::vector<int>{0, 30, 150, 200, 600, 1000}));
    EXPECT_EQ(state->PageShift, 8);
    const std::vector<std::uint8_t> program = board->ReceivedProgram();
    // Must be an ASSERT, since the next lines index up to element 15.
    ASSERT_EQ(program.size(), 16u);
    EXPECT_EQ(program[0], 0xA0);
    EXPECT_EQ(program[15], 0xAF);
    ExpectCleanEnd();
}

// One wrong echo costs one error line and nothing more: the remaining bytes are still sent and the
// run goes on to its usual last line.
TEST_F(WriteControlProgram, WrongEchoIsReportedAndTheTransferGoesOn)
{
    TSimOptions options;
    options.Faults.WrongEchoAt = 5;
    WriteGeneration1(options);
    EXPECT_EQ(writer->Lines.count(QStringLiteral("書き込み制御プログラム転送エラー")), 1);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("書き込み制御プログラム転送完了")));
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("ベリファイ省略 - このデバイスは未対応です"));
}

// With no check asked for, the line about an unsupported device is left out and the result is
// NotRun. Skipped is kept for a check that was wanted but that the device can't do.
TEST_F(WriteControlProgram, WithoutVerificationTheWriteEndsAsBefore)
{
    state->VerifyMode = TVerifyMode::None;
    WriteGeneration1({});
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("書き込み開始"));
    EXPECT_EQ(writer->LastRun().Verify, TRunResult::TVerify::NotRun);
}

// A missing echo is treated differently from a wrong one: it only costs waiting time and is not
// logged as a transfer error.
TEST_F(WriteControlProgram, EchoesThatStopStillCompleteTheTransfer)
{
    TSimOptions options;
    options.Faults.EchoStopAfter = 14;  // the last byte waits out its time
    WriteGeneration1(options);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("書き込み制御プログラム転送完了")));
    EXPECT_EQ(writer->Lines.count(QStringLiteral("書き込み制御プログラム転送エラー")), 0);
}

// The size is echoed before the program goes down, so bytes coming back in the wrong order end the
// run there, unlike a wrong echo during the transfer.
TEST_F(WriteControlProgram, ReversedSizeEchoStopsBeforeTheProgram)
{
    TSimOptions options;
    options.Faults.SizeEchoReversed = true;
    WriteGeneration1(options);
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("書き込み制御プログラム転送準備失敗"));
    ExpectCleanEnd();
}

TEST_F(WriteSequence, WriteRequestUnlocksTheControlsOnEveryWayOut)
{
    // A vanished file: a message, the name cleared, no port opened.
    state->TargetFileName = config.filePath(QStringLiteral("gone.mot"));
    writer->WriteRequest(2);
    // This goes to the user as a message and not to the log, which is why Lines is expected to be
    // empty below.
    EXPECT_EQ(writer->Messages, QStringList{QStringLiteral("書き込みファイルを指定してください")});
    EXPECT_TRUE(state->TargetFileName.isEmpty());
    EXPECT_EQ(writer->EditCleared, 1);
    EXPECT_EQ(state->CpuId, 0x300);  // the model was resolved all the same
    EXPECT_TRUE(writer->Lines.isEmpty());
    // The recorded calls: false locks the controls at the start, true unlocks them at the end.
    EXPECT_EQ(writer->ControlsEnabled, (std::vector<bool>{false, true}));

    // An exception from the sequence passes through, after the unlock.
    state->TargetFileName = File(RangeImage(0, 16, 1));
    state->ComPortName = QStringLiteral("COM97");
    EXPECT_THROW(writer->WriteRequest(0), ECommError);
    // The record keeps growing over both requests, so the second pair belongs to the run that
    // threw.
    EXPECT_EQ(writer->ControlsEnabled, (std::vector<bool>{false, true, false, true}));
    ExpectCleanEnd();
}

TEST_F(WriteSequence, ChoosingTheFileWhenTheDeviceIsReady)
{
    // Cancelling the dialog ends the run without a line of its own.
    TSimOptions options;
    options.ModelRow = 2;
    StartBoard(options);
    state->ComSpeedIndex = 7;
    writer->SetTargetModel(2);
    // No DialogFile has been set, which the test writer treats as a cancelled dialog. It is asked
    // for only after the user mat was chosen, so the log ends with that line.
    writer->Cpu_WriteFlashSeq(0, QString());
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("ユーザマット書き込み選択OK"));
    // 150 is the state of a device ready for programming; 200 would mean that a file had been
    // loaded.
    EXPECT_EQ(writer->Progress.back(), 150);
    ExpectCleanEnd();

    // The chosen file is the one written.
    const TImage image = RangeImage(0x400, 0x480, 8);
    writer->DialogFile = File(image, QStringLiteral("chosen.mot"));
    // The first run has already taken the old board through to its programming state, and a new
    // sequence begins with bit rate matching, so the board is started again.
    StartBoard(options);
    // With 0 the file argument has no effect: the log and the flash must show chosen.mot.
    writer->Cpu_WriteFlashSeq(0, QStringLiteral("ignored.mot"));
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("書き込み完了(chosen.mot)")));
    EXPECT_EQ(writer->Lines.last(), SumLine(image, 0x80000));
    ExpectFlashHolds(image);
}

TEST_F(WriteSequence, FileWithoutPresentPagesEndsCleanly)
{
    TSimOptions options;
    options.ModelRow = 1;
    StartBoard(options);
    // Only a header and an end record, so the file is well formed but has no data record.
    Write(1, 7, WriteFixture(config, QStringLiteral("empty.mot"), "S00600004844521B\nS9030000FC\n"));
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("書き込みデータがありません"));
    // Known before the port opens: the board is never touched, so it keeps its program.
    EXPECT_TRUE(writer->Progress.empty());
    EXPECT_FALSE(board->Heard());
    ExpectCleanEnd();
}

// The erase: everything up to the transition, then the blank check.
struct EraseCase {
    const char* name;
    void (*apply)(TSimOptions&);
    const char16_t* lastLine;
    int lastProgress;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class Erase : public WriteSequence, public ::testing::WithParamInterface<EraseCase> {};

// Uses EraseRequest, so locking and unlocking the controls is covered along with the sequence.
// Unlike in FailingWrite, the last line must match in full.
TEST_P(Erase, EndsWithItsLine)
{
    const EraseCase c = GetParam();
    TSimOptions options;
    options.ModelRow = 1;
    c.apply(options);
    StartBoard(options);
    state->ComSpeedIndex = 8;
    writer->EraseRequest(1);
    EXPECT_EQ(writer->Lines.last(), QString::fromUtf16(c.lastLine)) << ::testing::PrintToString(writer->Lines);
    EXPECT_EQ(writer->Progress.back(), c.lastProgress);
    EXPECT_EQ(writer->LastRun().Kind, TRunResult::TKind::Erase);
    // Only the blank case reaches 1000, so progress doubles as the expected outcome.
    EXPECT_EQ(writer->LastRun().Completed, c.lastProgress == 1000);
    EXPECT_EQ(writer->ControlsEnabled, (std::vector<bool>{false, true}));
    // Nothing is selected for programming.
    for (const TBootEvent& event : board->Events())
        EXPECT_NE(event.Command, 0x43);
    ExpectCleanEnd();
}

// NoTransition stops at 100, before the erase state is entered. The two blank check failures stop
// at 150: a byte that is not FF, and a board that rejects command 0x4D.
const EraseCase kErases[] = {
    {"Blank", [](TSimOptions&) {}, u"消去完了", 1000},
    {"StaleByte", [](TSimOptions& o) { o.Faults.StaleByte = 0x12345; }, u"消去失敗 - ブランクチェックエラー", 150},
    {"NoBlankCheck", [](TSimOptions& o) { o.Faults.CommandError.insert(0x4D); }, u"消去失敗 - コマンドエラー(4D)", 150},
    {"NoTransition", [](TSimOptions& o) { o.Faults.Silent.insert(0x40); }, u"書き込み消去ステータス遷移NG", 100},
};

INSTANTIATE_TEST_SUITE_P(Cases, Erase, ::testing::ValuesIn(kErases), [](const auto& p) { return std::string(p.param.name); });

TEST_F(WriteSequence, EraseOfAnOlderDeviceIsRefusedBeforeThePortOpens)
{
    const TCpuInfo& info = state->CpuDb->GetItem(0);
    // Copying the protocol alone is enough for the refusal; no other field of the old device is
    // set.
    state->Protocol = info.Protocol;
    // An attempt to open this port would raise ECommError, as in
    // WriteRequestUnlocksTheControlsOnEveryWayOut, and fail the test.
    state->ComPortName = QStringLiteral("COM97");  // never opened
    writer->Cpu_EraseFlashSeq();
    EXPECT_EQ(writer->Lines, QStringList{QStringLiteral("消去失敗 - このデバイスは消去に未対応です")});
    EXPECT_FALSE(writer->LastRun().Completed);
    ExpectCleanEnd();
}

int main(int argc, char** argv)
{
    // Must exist before the tests run and outlive them: applicationDirPath(), used in
    // WriteControlProgram::SetUp, needs an application object.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
