// The line options of pelwin-cli: the DTR/RTS sequences parsed, run through the recording
// backend with their exact calls and waits, and placed around the write.

#include "cli/CliWriter.h"
#include "cli/LineControl.h"
#include "tests/support/RecordingCommApi.h"
#include "serial/CommX.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace comm;

namespace {

using K = TLineStep::TKind;

// "Escape<code>" and "Sleep<ms>" in call order, leaving out what the worker threads do.
std::vector<std::string> LineCalls(const TRecordingCommApi& api, bool fromStart = false)
{
    std::vector<std::string> out;
    for (const auto& c : api.Calls()) {
        if (c.Name == "EscapeCommFunction")
            out.push_back("Escape" + std::to_string(c.Args[1]));
        else if (c.Name == "Sleep")
            out.push_back("Sleep" + std::to_string(c.Args[0]));
        else if (c.Name == "GetCommModemStatus" || (fromStart && (c.Name == "CreateFileW" || c.Name == "WriteFile")))
            out.push_back(c.Name);
    }
    return out;
}

TEST(LineSequence, ParsesStepsInOrder)
{
    const struct {
        const char* text;
        TLineSequence steps;
    } cases[] = {
        {"dtr=0,rts=1,wait=100,dtr=1", {{K::Dtr, 0}, {K::Rts, 1}, {K::Wait, 100}, {K::Dtr, 1}}},
        {" RTS=0 , Wait=0 ", {{K::Rts, 0}, {K::Wait, 0}}},
        {"wait=60000", {{K::Wait, 60000}}},
    };
    for (const auto& c : cases) {
        TLineSequence steps;
        QString error;
        EXPECT_TRUE(ParseLineSequence(QString::fromLatin1(c.text), steps, &error)) << c.text << ": " << error.toStdString();
        EXPECT_EQ(steps, c.steps) << c.text;
    }
    for (const char* bad : {"", "dtr", "dtr=", "dtr=2", "rts=on", "wait=60001", "wait=1.5", "dtr=1,,rts=0", "cts=1"}) {
        TLineSequence steps{{K::Dtr, 1}};
        EXPECT_FALSE(ParseLineSequence(QString::fromLatin1(bad), steps, nullptr)) << bad;
        EXPECT_EQ(steps, (TLineSequence{{K::Dtr, 1}})) << "a bad sequence changes nothing: " << bad;
    }
}

TEST(LineSequence, RunsEachSwitchAndWaitAndStopsAtARefusal)
{
    auto api = std::make_shared<TRecordingCommApi>();
    TCommX port(nullptr, api);
    port.PortOpen();
    api->ClearCalls();
    const TLineSequence steps{{K::Dtr, 0}, {K::Rts, 1}, {K::Wait, 250}, {K::Dtr, 1}, {K::Rts, 0}};
    EXPECT_TRUE(RunLineSequence(port, steps));
    EXPECT_EQ(LineCalls(*api), (std::vector<std::string>{"Escape6", "Escape3", "Sleep250", "Escape5", "Escape4"}));

    api->ClearCalls();
    api->Refuse("EscapeCommFunction", 2);
    EXPECT_FALSE(RunLineSequence(port, steps));
    EXPECT_EQ(LineCalls(*api), (std::vector<std::string>{"Escape6", "Escape3"}));
    api->AcceptAll();
    port.PortClose();
}

// The terminal view with a run's outcome that a test can set.
class TOutcomeCliWriter : public TCliWriter {
public:
    using TCliWriter::TCliWriter;
    void SetCompleted(bool completed) { CurrentRun().Completed = completed; }
};

class CliLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("t.mot"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n");
        f.close();
        state.CpuDb = std::make_unique<TCpuDb>();
        state.ComPortName = QStringLiteral("COM7");
        state.ComSpeedIndex = 5;
        writer.CommApi = api;
        writer.SetTargetModel(2);
    }

    QTemporaryDir dir;
    QString file;
    TWriteState state;
    std::shared_ptr<TRecordingCommApi> api = std::make_shared<TRecordingCommApi>();
    TOutcomeCliWriter writer{state, TCliOutput::Quiet};
};

// --before runs once the port is open and before the matching zeros; the line pulled out
// then ends the write at once with its own line.
TEST_F(CliLines, BeforeRunsBetweenTheOpenAndTheMatching)
{
    writer.Before = {{K::Dtr, 0}, {K::Rts, 1}, {K::Wait, 20}, {K::Dtr, 1}};
    std::thread pull([this] {
        for (int i = 0; i < 5000 && api->Written().size() < 30; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        api->HangUp();
    });
    QElapsedTimer t;
    t.start();
    writer.Cpu_WriteFlashSeq(1, file);
    pull.join();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(writer.LastLine(), QStringLiteral("通信ポートが切断されました(COM7)"));
    EXPECT_EQ(api->Written(), QByteArray(30, '\0'));
    auto calls = LineCalls(*api, true);
    // The port's own close drops both lines at the end.
    const std::vector<std::string> expected = {"CreateFileW", "Sleep100", "GetCommModemStatus", "Escape6", "Escape3",
                                               "Sleep20", "Escape5", "WriteFile"};
    calls.resize(std::min(calls.size(), expected.size()));
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(api->IsOpen());
    EXPECT_FALSE(state.Busy);
}

// A port without modem lines refuses either sequence before a byte is sent.
TEST_F(CliLines, APortWithoutModemLinesRefusesAndTheWriteDoesNotStart)
{
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "--before" : "--after");
        api = std::make_shared<TRecordingCommApi>();
        writer.CommApi = api;
        writer.Before = before ? TLineSequence{{K::Dtr, 1}} : TLineSequence{};
        writer.After = before ? TLineSequence{} : TLineSequence{{K::Rts, 0}};
        api->Refuse("GetCommModemStatus");
        writer.Cpu_WriteFlashSeq(1, file);
        EXPECT_EQ(writer.LastLine(), QStringLiteral("DTR/RTS信号を制御できません(COM7)"));
        EXPECT_TRUE(api->Written().isEmpty());
        EXPECT_FALSE(api->IsOpen());
    }
}

// --after runs on the open port once the write is complete, and only then.
TEST_F(CliLines, AfterRunsOnlyAfterACompleteWrite)
{
    writer.After = {{K::Rts, 0}, {K::Wait, 50}, {K::Dtr, 0}, {K::Wait, 10}, {K::Dtr, 1}};
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "failed");
        auto* port = new TCommX(nullptr, api);
        state.CommPort = port;
        port->PortOpen();
        api->ClearCalls();
        writer.SetCompleted(complete);
        writer.WriteSequenceEnded();
        const std::vector<std::string> expected =
            complete ? std::vector<std::string>{"Escape4", "Sleep50", "Escape6", "Sleep10", "Escape5"} : std::vector<std::string>{};
        EXPECT_EQ(LineCalls(*api), expected);
        state.CommPort = nullptr;
        delete port;
    }
}

TEST(LineOptions, SpeedTakesListRatesAndAnyMultipleOf100WithinTheFrame)
{
    const struct {
        const char* value;
        int index;       // -1: not a list rate
        int custom;      // 0: none
        bool valid;
    } cases[] = {
        {"230400", 6, 0, true}, {"9600", 0, 0, true},     {"750000", 9, 0, true}, {"700000", -1, 700000, true}, {"6553500", -1, 6553500, true},
        {"9500", -1, 0, false}, {"750050", -1, 0, false}, {"6553600", -1, 0, false},    {"fast", -1, 0, false},
    };
    for (const auto& c : cases) {
        TLineOptions options;
        const QStringList args{QStringLiteral("--speed"), QString::fromLatin1(c.value)};
        int index = 0;
        QString error;
        const TLineOptionResult result = ParseLineOption(args, index, options, &error);
        EXPECT_EQ(result, c.valid ? TLineOptionResult::Taken : TLineOptionResult::Invalid) << c.value;
        if (!c.valid)
            continue;
        EXPECT_EQ(index, 1);
        EXPECT_EQ(options.SpeedIndex.value_or(-1), c.index) << c.value;
        EXPECT_EQ(options.CustomRate, c.custom) << c.value;
        TWriteState state;
        state.ComSpeedIndex = 3;
        ApplyLineSpeed(options, state);
        EXPECT_EQ(state.CustomBitRate, c.custom);
        EXPECT_EQ(state.ComSpeedIndex, c.index >= 0 ? c.index : 3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
