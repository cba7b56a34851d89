// Watching a board's program: lines cut and shown safely, the expected line, the time limit, a
// board that goes away, and text sent back, on a pseudo-terminal standing in for the board.

#include "PtyPair.h"

#include "serial/CommX.h"
#include "writer/SerialMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(MonitorDisplayText, ShowsTextAndEscapesEverythingElse)
{
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"sum 07EA22D0", QStringLiteral("sum 07EA22D0")},
        {"caf\xC3\xA9 \xE6\x9B\xB8", QStringLiteral("café 書")},
        {"\x1B[2J\x07\t\x7F", QStringLiteral("\\x1B[2J\\x07\\x09\\x7F")},
        // Not UTF-8: a lone continuation, an overlong slash, a surrogate, a cut sequence.
        {"\x80 \xC0\xAF \xED\xA0\x80 \xE6\x9B", QStringLiteral("\\x80 \\xC0\\xAF \\xED\\xA0\\x80 \\xE6\\x9B")},
        // C1 controls and a right-to-left override would act on the terminal, not show.
        {"\xC2\x9B" "1m \xE2\x80\xAE" "abc", QStringLiteral("\\xC2\\x9B1m \\xE2\\x80\\xAEabc")},
        {QByteArray("a\0b", 3), QStringLiteral("a\\x00b")},
        // The text a program prints and the byte it stands for must not look alike.
        {"\\x1C|\x1C", QStringLiteral("\\\\x1C|\\x1C")},
        {"C:\\temp\\ \\\\ \\", QStringLiteral("C:\\\\temp\\\\ \\\\\\\\ \\\\")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonitorDisplayText(c.bytes), c.shown) << c.bytes.toHex().toStdString();
}

TEST(MonitorLines, EndsLinesAtAnyLineEndAndCutsEndlessOnes)
{
    TMonitorLines lines;
    EXPECT_EQ(lines.Add("one\r\ntwo\nthree\rfo"), (QList<QByteArray>{"one", "two", "three"}));
    // A CR LF split between two reads is still one line end.
    EXPECT_EQ(lines.Add("ur\r"), (QList<QByteArray>{"four"}));
    EXPECT_EQ(lines.Add("\nfive\n\n"), (QList<QByteArray>{"five", ""}));
    EXPECT_FALSE(lines.HasPartial());
    EXPECT_EQ(lines.Add("> "), QList<QByteArray>{});
    EXPECT_EQ(lines.TakePartial(), QByteArray("> "));

    const QList<QByteArray> cut = lines.Add(QByteArray(TMonitorLines::kMaxLine * 2 + 5, 'x'));
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0].size(), TMonitorLines::kMaxLine);
    EXPECT_EQ(lines.TakePartial().size(), 5);
}

class SerialMonitor : public ::testing::Test {
protected:
    // The pseudo-terminal's slave, opened as a write leaves it for the watch.
    std::unique_ptr<TCustomCommX> OpenPort()
    {
        auto port = std::make_unique<TCommX>();
        port->SetPortNo(Pty.PortNo());
        port->SetFlowCtrl(cfcNone);
        port->PortOpen();
        return port;
    }

    // Serves the event loop until `done` or the time is up.
    static bool ServeUntil(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return done();
    }

    TPtyPair Pty;
    TSerialMonitor Monitor;
    QStringList Shown;
};

TEST_F(SerialMonitor, EndsAtTheExpectedLineWithEveryLineShown)
{
    Monitor.OnLine = [this](const QString& text, const QDateTime&) { Shown << text; };
    std::optional<TMonitorResult> ended;
    Monitor.OnEnded = [&ended](const TMonitorResult& result) { ended = result; };
    TMonitorSettings settings;
    settings.Rate = 38400;
    settings.Expect = QRegularExpression(QStringLiteral("sum [0-9A-F]{8}"));
    settings.Seconds = 20;
    Monitor.Start(OpenPort(), settings);
    EXPECT_EQ(Monitor.Port()->BitRate(), 38400);

    Pty.Send("booting\xFF\r\nsum 07ea22d0\r\n");
    ASSERT_TRUE(ServeUntil([&] { return Shown.size() == 2; }));
    EXPECT_TRUE(Monitor.Running());
    Pty.Send("sum 07EA22D0\r\nafter the match\r\n");
    ASSERT_TRUE(ServeUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(Shown, (QStringList{QStringLiteral("booting\\xFF"), QStringLiteral("sum 07ea22d0"), QStringLiteral("sum 07EA22D0")}));
    EXPECT_EQ(ended->End, TMonitorResult::TEnd::Matched);
    EXPECT_TRUE(ended->Succeeded());
    EXPECT_EQ(ended->Lines, 3);
    EXPECT_FALSE(Monitor.Running());
}

// What is shown is escaped; what the expression sees is the line as the program printed it.
TEST_F(SerialMonitor, TheExpectedLineIsLookedForInTheTextAsReceived)
{
    const QByteArray path = "C:\\temp\x1C";
    const QString pathShown = QStringLiteral("C:\\\\temp\\x1C");
    const struct {
        QByteArray sent;  // one line, without its end
        const char* expect;
        bool matches;
        QString shown;
    } cases[] = {
        {path, R"(^C:\\temp\x1C$)", true, pathShown},  // a backslash is one, the byte is itself
        {path, R"(C:\\\\temp)", false, pathShown},     // not the doubled backslash that shows
        {path, R"(\\x1C)", false, pathShown},          // nor the escape that shows for the byte
        {"v1 \xFF", R"(^v1 \x{FFFD}$)", true, QStringLiteral("v1 \\xFF")},  // not UTF-8: a replacement character
        {"v1 \xFF", R"(\\xFF)", false, QStringLiteral("v1 \\xFF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        Shown.clear();
        Monitor.OnLine = [this](const QString& text, const QDateTime&) { Shown << text; };
        TMonitorSettings settings;
        settings.Rate = 9600;
        settings.Expect = QRegularExpression(QString::fromLatin1(c.expect));
        ASSERT_TRUE(settings.Expect->isValid());
        settings.Seconds = c.matches ? 20 : 0.5;
        Monitor.Start(OpenPort(), settings);
        Pty.Send(c.sent + "\r\n");
        const TMonitorResult result = Monitor.Wait();
        EXPECT_EQ(result.End, c.matches ? TMonitorResult::TEnd::Matched : TMonitorResult::TEnd::NotMatched);
        EXPECT_EQ(Shown, QStringList{c.shown});
    }
}

// An expression that backtracks without end on a line gives up there, and on every line like
// it, each after a long search: the first such line ends the watch and says so.
TEST_F(SerialMonitor, AnExpressionThatGivesUpOnALineEndsTheWatch)
{
    Monitor.OnLine = [this](const QString& text, const QDateTime&) { Shown << text; };
    TMonitorSettings settings;
    settings.Rate = 38400;
    settings.Expect = QRegularExpression(QStringLiteral("(a+)+c|ab$"));
    settings.Seconds = 30;
    Monitor.Start(OpenPort(), settings);
    const QByteArray as(200, 'a');
    Pty.Send("short aaa\r\n" + as + "\r\n" + as + "\r\n" + as + "b\r\n");
    QElapsedTimer clock;
    clock.start();
    const TMonitorResult result = Monitor.Wait();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(result.End, TMonitorResult::TEnd::ExpressionLimit);
    EXPECT_FALSE(result.Matched);
    EXPECT_FALSE(result.Succeeded());
    // A short line was searched to its end; the first long one ended the watch.
    EXPECT_EQ(result.Lines, 2);
    EXPECT_EQ(Shown, (QStringList{QStringLiteral("short aaa"), QString::fromLatin1(as)}));
    EXPECT_FALSE(Monitor.Running());
}

TEST_F(SerialMonitor, TheTimeLimitEndsTheWatchAsTheExpectationAsks)
{
    const struct {
        bool expecting;
        TMonitorResult::TEnd end;
        bool succeeded;
    } cases[] = {{true, TMonitorResult::TEnd::NotMatched, false}, {false, TMonitorResult::TEnd::TimeUp, true}};
    for (const auto& c : cases) {
        TMonitorSettings settings;
        settings.Rate = 9600;
        if (c.expecting)
            settings.Expect = QRegularExpression(QStringLiteral("never"));
        settings.Seconds = 0.3;
        Monitor.Start(OpenPort(), settings);
        Pty.Send("a prompt> ");
        const TMonitorResult result = Monitor.Wait();
        EXPECT_EQ(result.End, c.end);
        EXPECT_EQ(result.Succeeded(), c.succeeded);
        // The prompt was never ended, and still shown.
        EXPECT_EQ(result.Lines, 1);
    }
}

TEST_F(SerialMonitor, SendsTextAndEndsWhenTheBoardGoesAway)
{
    TMonitorSettings settings;
    settings.Rate = 115200;
    Monitor.Start(OpenPort(), settings);
    ASSERT_TRUE(Monitor.Send("status\r\n"));
    EXPECT_EQ(Pty.Receive(8), QByteArray("status\r\n"));
    Pty.HangUp();
    const TMonitorResult result = Monitor.Wait();
    EXPECT_EQ(result.End, TMonitorResult::TEnd::PortLost);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_FALSE(Monitor.Send("more"));
}

TEST_F(SerialMonitor, ARateThePortRefusesIsItsOwnErrorAndClosesThePort)
{
    TMonitorSettings settings;
    settings.Rate = -5;
    std::unique_ptr<TCustomCommX> port = OpenPort();
    EXPECT_THROW(Monitor.Start(std::move(port), settings), ECommError);
    EXPECT_FALSE(Monitor.Running());
}

} // namespace
