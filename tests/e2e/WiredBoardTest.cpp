// Writes to boards whose reset and boot-mode pins hang on DTR and RTS, on the lines that carry
// them to a simulated board: the in-process line, and a network server that opens the device
// on every connection, as a station in front of a real adapter does. Also the writes that
// resend damaged pages and retry a board.

#include "common/common.h"
#include "platform/ComPortMap.h"
#include "platform/InProcessPorts.h"
#include "sim/SimLine.h"
#include "tests/support/SimWriteFixture.h"
#include "tests/support/Rfc2217Board.h"
#include "tests/support/SRecordText.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int kModelRow = 2;        // VR-71C: its unit makes 125000 bit/s exactly
constexpr int kSpeed125000 = 7;     // the speed list's index
constexpr int kInProcessCom = 91;   // far above the numbers of real devices
// A seed whose errors at 1e-4 cancel within one 64 KiB write's frames.
constexpr std::uint32_t kCancellingSeed = 10;

std::map<std::uint32_t, std::uint8_t> Image(std::uint32_t from, std::uint32_t to)
{
    std::map<std::uint32_t, std::uint8_t> image;
    for (std::uint32_t a = from; a < to; ++a)
        image[a] = static_cast<std::uint8_t>(a * 13 + 5);
    return image;
}

// The board on one kind of line, and what the test asks of it whatever the line.
class TWiredLine {
public:
    virtual ~TWiredLine() = default;
    virtual QString ComName() const = 0;
    virtual std::vector<std::uint8_t> Flash() const = 0;
    virtual int BootStarts() const = 0;
    virtual int ProgramStarts() const = 0;
};

class TInProcessBoard : public TWiredLine {
public:
    explicit TInProcessBoard(const TSimOptions& options)
    {
        QString error;
        TBootDevice device;
        EXPECT_TRUE(MakeBootDevice(options, device, &error)) << error.toStdString();
        line_ = std::make_shared<TSimLine>(device, options);
        EXPECT_TRUE(comm::RegisterInProcessPort(kInProcessCom, line_));
    }
    ~TInProcessBoard() override { comm::UnregisterInProcessPort(kInProcessCom, line_.get()); }
    QString ComName() const override { return QStringLiteral("COM%1").arg(kInProcessCom); }
    std::vector<std::uint8_t> Flash() const override
    {
        return line_->WithTarget([](const TBootTarget& t) { return t.Flash(); });
    }
    int BootStarts() const override { return line_->WithLink([](const TBoardLink& l) { return l.BootStarts(); }); }
    int ProgramStarts() const override { return line_->WithLink([](const TBoardLink& l) { return l.ProgramStarts(); }); }

private:
    std::shared_ptr<TSimLine> line_;
};

class TNetworkBoard : public TWiredLine {
public:
    explicit TNetworkBoard(const TSimOptions& options) : server_(options)
    {
        QString error;
        EXPECT_TRUE(server_.Start(&error)) << error.toStdString();
        name_ = RegisterComPort(server_.Url(), &error);
        EXPECT_FALSE(name_.isEmpty()) << error.toStdString();
    }
    QString ComName() const override { return name_; }
    std::vector<std::uint8_t> Flash() const override { return server_.Flash(); }
    int BootStarts() const override { return server_.BootStarts(); }
    int ProgramStarts() const override { return server_.ProgramStarts(); }
    int Connections() const { return server_.Connections(); }

private:
    TRfc2217Board server_;
    QString name_;
};

enum class TLineKind { InProcess, Network };

class WiredBoard : public TSimWriteFixture {
protected:
    void StartBoard(TLineKind kind, const TSimOptions& given)
    {
        TSimOptions options = given;
        options.ModelRow = kModelRow;
        if (kind == TLineKind::InProcess)
            wired = std::make_unique<TInProcessBoard>(options);
        else
            wired = std::make_unique<TNetworkBoard>(options);
        state->ComPortName = wired->ComName();
    }

    // Writes `image` at 125000 bit/s; true when the write and its sum check completed.
    bool Write(const std::map<std::uint32_t, std::uint8_t>& image)
    {
        QFile file(config.filePath(QStringLiteral("wired.mot")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(SRecordText(image)));
        file.close();
        state->ComSpeedIndex = kSpeed125000;
        writer->SetTargetModel(kModelRow);
        writer->Cpu_WriteFlashSeq(1, file.fileName());
        return writer->LastRun().Completed;
    }

    void ExpectFlashHolds(const std::map<std::uint32_t, std::uint8_t>& image) const
    {
        const std::vector<std::uint8_t> flash = wired->Flash();
        for (const auto& [address, value] : image)
            ASSERT_EQ(flash.at(address), value) << "at " << address;
    }

    int LinesStartingWith(const QString& prefix) const
    {
        return static_cast<int>(std::count_if(writer->Lines.begin(), writer->Lines.end(),
                                              [&](const QString& line) { return line.startsWith(prefix); }));
    }

    std::unique_ptr<TWiredLine> wired;
};

struct TWiringCase {
    const char* name;
    TLineKind line;
    TBoardWiring board;
    TWiring preset;
};

class WiredPresets : public WiredBoard, public ::testing::WithParamInterface<TWiringCase> {};

// The port's open holds the board in reset; the preset releases it into its boot program, the
// switch to 125000 bit/s must leave the lines alone (a close and reopen would reset the board
// and, through a station, reconnect), and the after-sequence starts the written program.
TEST_P(WiredPresets, WriteWithThePresetCompletesAndStartsTheProgram)
{
    const TWiringCase c = GetParam();
    TSimOptions options;
    options.Wiring = c.board;
    StartBoard(c.line, options);
    writer->Before = WiringSequences(c.preset).Before;
    writer->After = WiringSequences(c.preset).After;
    const auto image = Image(0x100, 0x600);
    ASSERT_TRUE(Write(image)) << ::testing::PrintToString(writer->Lines);
    EXPECT_EQ(state->BitRate, 125000);
    ExpectFlashHolds(image);
    EXPECT_EQ(wired->BootStarts(), 1);
    EXPECT_EQ(wired->ProgramStarts(), 1);
    if (const auto* network = dynamic_cast<const TNetworkBoard*>(wired.get())) {
        EXPECT_EQ(network->Connections(), 1);
    }
}

// The same board without the preset: the open's raised lines keep it in reset, so nothing
// answers. This is what the presets are for.
TEST_P(WiredPresets, WithoutThePresetTheBoardStaysInReset)
{
    const TWiringCase c = GetParam();
    TSimOptions options;
    options.Wiring = c.board;
    StartBoard(c.line, options);
    EXPECT_FALSE(Write(Image(0x100, 0x180)));
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("ビットレート合わせ込み失敗"));
}

const TWiringCase kWiringCases[] = {
    {"InProcessDtrReset", TLineKind::InProcess, TBoardWiring::DtrReset, TWiring::DtrReset},
    {"InProcessRtsReset", TLineKind::InProcess, TBoardWiring::RtsReset, TWiring::RtsReset},
    {"NetworkDtrReset", TLineKind::Network, TBoardWiring::DtrReset, TWiring::DtrReset},
    {"NetworkRtsReset", TLineKind::Network, TBoardWiring::RtsReset, TWiring::RtsReset},
};

INSTANTIATE_TEST_SUITE_P(Lines, WiredPresets, ::testing::ValuesIn(kWiringCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Bit errors on a long or noisy line: pages the board refuses for their checksum are sent
// again, and the flash ends as the file.
TEST_F(WiredBoard, NoisyLineEndsByteExact)
{
    TSimOptions options;
    // A page of 128 bytes meets an error every 30 pages or so. Errors that cancel out within
    // one frame's byte sum pass its checksum, as on a real line; at this rate two in one page
    // are rare enough not to meet the seed's run.
    options.LineNoise = 3e-5;
    options.NoiseSeed = 7;
    StartBoard(TLineKind::InProcess, options);
    const auto image = Image(0x0, 0x8000);
    ASSERT_TRUE(Write(image)) << ::testing::PrintToString(writer->Lines);
    ExpectFlashHolds(image);
    EXPECT_GE(LinesStartingWith(QStringLiteral("書き込み再送[")), 3);
    EXPECT_EQ(writer->LastRun().Tries, 1);
    // The sum cannot see errors that cancel: after resends the check reads back.
    EXPECT_EQ(LinesStartingWith(QStringLiteral("回線エラーがあったため、読み出しで確認します")), 1);
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("ベリファイ完了(%1 byte)").arg(0x8000));
    EXPECT_EQ(writer->LastRun().VerifyMode, TVerifyMode::Read);
    EXPECT_EQ(writer->LastRun().VerifyAsked, TVerifyMode::Sum);
    EXPECT_EQ(writer->LastRun().PagesWritten, 0x8000 / 128);
}

// Errors frequent enough that two of them cancel within a frame's sum: the board acknowledges a
// wrong page, the read-back finds it, and its block is erased and written again.
TEST_F(WiredBoard, ErrorsThatCancelAreRepairedByteExact)
{
    TSimOptions options;
    options.LineNoise = 1e-4;
    options.NoiseSeed = kCancellingSeed;
    StartBoard(TLineKind::InProcess, options);
    const auto image = Image(0x0, 0x10000);
    ASSERT_TRUE(Write(image)) << ::testing::PrintToString(writer->Lines);
    ExpectFlashHolds(image);
    EXPECT_FALSE(writer->LastRun().Repaired.empty());
    EXPECT_EQ(LinesStartingWith(QStringLiteral("ブロック ")), static_cast<int>(writer->LastRun().Repaired.size()));
    // Each page once, whatever was sent again.
    EXPECT_EQ(writer->LastRun().PagesWritten, 0x10000 / 128);
    EXPECT_EQ(writer->LastRun().BytesWritten, 0x10000u);
}

struct TRepairCase {
    const char* name;
    std::function<void(TSimOptions&)> fault;
    bool completes;
    std::vector<int> repaired;
    QStringList tail;  // the last lines of the run
};

class Repairs : public WiredBoard, public ::testing::WithParamInterface<TRepairCase> {};

// The read-back finds wrong bytes: the blocks holding them are erased and written again, up to
// twice; a cell that does not hold, or a board without its block list, fails the write.
TEST_P(Repairs, WrongBytesAfterTheWrite)
{
    const TRepairCase& c = GetParam();
    TSimOptions options;
    c.fault(options);
    StartBoard(TLineKind::InProcess, options);
    state->VerifyMode = TVerifyMode::Read;
    const auto image = Image(0x0, 0x3000);
    EXPECT_EQ(Write(image), c.completes) << ::testing::PrintToString(writer->Lines);
    if (c.completes)
        ExpectFlashHolds(image);
    EXPECT_EQ(writer->LastRun().Repaired, c.repaired);
    ASSERT_GE(writer->Lines.size(), c.tail.size());
    EXPECT_EQ(writer->Lines.mid(writer->Lines.size() - c.tail.size()), c.tail);
    EXPECT_EQ(writer->LastRun().PagesWritten, 0x3000 / 128);
}

const TRepairCase kRepairCases[] = {
    {"CancelledErrors", [](TSimOptions& o) { o.Faults.CancelPage = 0x1080; }, true, {1},
     {QStringLiteral("ブロック 1 (0x001000 - 0x001FFF) を消去して書き直します"), QStringLiteral("ベリファイ完了(12288 byte)")}},
    {"WeakCell", [](TSimOptions& o) { o.Faults.WeakCell = 0x2140; }, false, {2},
     {QStringLiteral("ブロック 2 (0x002000 - 0x002FFF) を消去して書き直します"),
      QStringLiteral("ブロック 2 (0x002000 - 0x002FFF) を消去して書き直します"),
      QStringLiteral("ベリファイ失敗[00002140] - 書き込み値 %1, 読み出し値 %2")
          .arg(IntToHex(static_cast<std::uint8_t>(0x2140 * 13 + 5), 2), IntToHex(static_cast<std::uint8_t>((0x2140 * 13 + 5) ^ 1), 2))}},
    {"NoBlockList",
     [](TSimOptions& o) {
         o.Faults.CancelPage = 0x1080;
         o.Faults.CommandError.insert(0x26);
     },
     false, {},
     {QStringLiteral("ブロック情報がないため書き直せません")}},
};

INSTANTIATE_TEST_SUITE_P(Faults, Repairs, ::testing::ValuesIn(kRepairCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A line so bad that a page is refused four times in a row: the write ends as it did before
// resends existed, and a board that cannot be reset is not tried again.
TEST_F(WiredBoard, APageRefusedAfterItsResendsEndsTheWrite)
{
    TSimOptions options;
    options.LineNoise = 0.01;
    StartBoard(TLineKind::InProcess, options);
    writer->Retries = 2;  // without a before-sequence there is no way to reset the board
    EXPECT_FALSE(Write(Image(0x0, 0x400)));
    EXPECT_TRUE(writer->Lines.last().endsWith(QStringLiteral("] - チェックサムエラー"))) << writer->Lines.last().toStdString();
    EXPECT_EQ(LinesStartingWith(QStringLiteral("書き込み再送[")), 3);
    EXPECT_EQ(LinesStartingWith(QStringLiteral("再試行")), 0);
}

struct TRetryCase {
    const char* name;
    TLineKind line;
};

class Retries : public WiredBoard, public ::testing::WithParamInterface<TRetryCase> {};

// The board misses the confirmation at the new rate once: the write resets it, starts again
// from the matching, a rate lower, and completes.
TEST_P(Retries, AMissedConfirmationIsRetriedALowerRate)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    options.Faults.MissConfirmations = 1;
    StartBoard(GetParam().line, options);
    writer->Before = WiringSequences(TWiring::DtrReset).Before;
    writer->After = WiringSequences(TWiring::DtrReset).After;
    writer->Retries = 2;
    const auto image = Image(0x200, 0x400);
    ASSERT_TRUE(Write(image)) << ::testing::PrintToString(writer->Lines);
    ExpectFlashHolds(image);
    EXPECT_EQ(LinesStartingWith(QStringLiteral("新ビットレート応答NG")), 1);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("再試行 1/2 - ボードをリセットして書き込みをやり直します")));
    EXPECT_LT(state->BitRate, 125000);
    EXPECT_TRUE(writer->Lines.contains(QStringLiteral("通信速度を %1bps に下げます").arg(state->BitRate)));
    EXPECT_EQ(writer->LastRun().Tries, 2);
    EXPECT_EQ(wired->BootStarts(), 2);
    EXPECT_EQ(wired->ProgramStarts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lines, Retries,
                         ::testing::Values(TRetryCase{"InProcess", TLineKind::InProcess}, TRetryCase{"Network", TLineKind::Network}),
                         [](const auto& p) { return std::string(p.param.name); });

// What a fresh start cannot cure is not tried again: the board's own programming error.
TEST_F(WiredBoard, TheBoardsOwnErrorIsNotRetried)
{
    TSimOptions options;
    options.Wiring = TBoardWiring::DtrReset;
    options.Faults.PageErrors[0x280] = 0x53;
    StartBoard(TLineKind::InProcess, options);
    writer->Before = WiringSequences(TWiring::DtrReset).Before;
    writer->Retries = 3;
    EXPECT_FALSE(Write(Image(0x200, 0x400)));
    EXPECT_EQ(writer->Lines.last(), QStringLiteral("書き込み失敗[00000280] - 書き込みエラー"));
    EXPECT_EQ(LinesStartingWith(QStringLiteral("再試行")), 0);
    EXPECT_EQ(writer->LastRun().Tries, 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
