/*
 * Shows the boards of a run while they are written and sums them up at the end. Each log line goes
 * to the board's log, and to stdout where lines are wanted, while a block with one progress line
 * per board is redrawn in place on stderr. drawn_ counts the block's lines on the screen: log and
 * error output erases the block first, and dirty_ lets the next Refresh put it back. Close leaves
 * the last block standing, and Finish needs a result in every board.
 */
#include "cli/GangDisplay.h"

#include "cli/Console.h"
#include "common/common.h"

#include <QJsonObject>

#include <algorithm>

namespace {

// The flush keeps the two streams in order on one terminal: the block must be gone from stderr
// before a log line appears on stdout.
void Put(FILE* stream, const QByteArray& bytes)
{
    WriteText(stream, bytes);
    std::fflush(stream);
}

// Columns a text takes on a terminal: the wide forms (Japanese among them) take two.
int Columns(QChar c) { return c.unicode() >= 0x1100 && !(c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F) ? 2 : 1; }

// A wide character that would cross the limit is left out whole: three of them in 5 columns count
// 2, 4, 6, so two stay and take 4 columns.
QString FitColumns(const QString& text, int columns)
{
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        used += Columns(text[i]);
        if (used > columns)
            return text.left(i);
    }
    return text;
}

} // namespace

int DisplayWidth(const QString& text)
{
    int used = 0;
    for (const QChar c : text)
        used += Columns(c);
    return used;
}

QString PadRight(const QString& text, int columns) { return text + QString(std::max(0, columns - DisplayWidth(text)), QLatin1Char(' ')); }

TGangDisplay::TGangDisplay(TCliOutput output) : output_(output)
{
    const bool text = output == TCliOutput::Lines;
    block_ = text && IsTerminal(stderr);
    // On a terminal the block of progress lines stands for the log; redirected output keeps
    // every line, prefixed with its board.
    lines_ = text && !(block_ && IsTerminal(stdout));
}

void TGangDisplay::AddLine(TGangBoard& board, const QString& time, const QString& text)
{
    board.LastText = text;
    const QString stamped = QLatin1Char('[') + time + QStringLiteral("] ") + text;
    board.Log.Add(stamped);
    if (lines_) {
        EraseBlock();
        Put(stdout, (board.Port + QStringLiteral(": ") + stamped + QLatin1Char('\n')).toUtf8());
    }
    dirty_ = true;
}

// Text received from the board is logged like any line, but LastText is put back so that the
// progress line goes on showing the last line of the write itself.
void TGangDisplay::AddReceived(TGangBoard& board, const QString& time, const QString& text)
{
    const QString last = board.LastText;
    AddLine(board, time, text);
    board.LastText = last;
}

void TGangDisplay::Say(TGangBoard& board, const QString& text)
{
    // Takes the eight characters after the first one; AddLine puts its own brackets around them.
    const QString time = TimeStamp().mid(1, 8);
    QJsonObject line;
    line[QStringLiteral("port")] = board.Port;
    line[QStringLiteral("time")] = time;
    line[QStringLiteral("text")] = text;
    EmitJsonLine(JsonLine(line));
    AddLine(board, time, text);
}

void TGangDisplay::EmitJsonLine(const QByteArray& line)
{
    // A child's last output may come without its line end, so one is added to keep one object per
    // line.
    if (output_ == TCliOutput::Json)
        Put(stdout, line.endsWith('\n') ? line : line + '\n');
}

void TGangDisplay::AddErrors(const TGangBoard& board, const QByteArray& text)
{
    if (text.isEmpty())
        return;
    EraseBlock();
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            Put(stderr, board.Port.toUtf8() + ": " + line + '\n');
    }
    dirty_ = true;
}

void TGangDisplay::Refresh()
{
    if (dirty_)
        DrawBlock();
}

void TGangDisplay::Close()
{
    // Draws even when nothing is dirty, then turns the block off, so later output neither erases
    // nor redraws it.
    DrawBlock();
    block_ = false;
}

void TGangDisplay::DrawBlock()
{
    dirty_ = false;
    if (!block_)
        return;
    const int width = TerminalColumns(stderr);
    int portWidth = 4;
    for (const TGangBoard& board : Boards)
        portWidth = std::max(portWidth, DisplayWidth(board.Port));
    QString out;
    // Goes back up over the old block and overwrites it, without clearing it first.
    if (drawn_ > 0)
        out += QStringLiteral("\x1b[%1A").arg(drawn_);
    for (const TGangBoard& board : Boards) {
        QString line = PadRight(board.Port, portWidth) + QLatin1Char(' ') + ProgressBarText(board.Progress, 1000, 20) + QLatin1Char(' ');
        if (board.Result) {
            line += board.Result->Complete ? QStringLiteral("complete ") : QStringLiteral("failed   ");
        } else {
            // Progress counts in thousandths: 457 shows as 45%.
            line += QStringLiteral("%1%  ").arg(board.Progress / 10, 3);
            if (board.Total > 0)
                line += QStringLiteral("%1/%2 bytes  ").arg(board.Bytes).arg(board.Total);
            // A negative Left means the time is not known, as when a progress report has no such
            // field.
            if (board.Left >= 0)
                line += TimeLeftText(board.Left) + QStringLiteral("  ");
        }
        line += board.LastText;
        // Cutting at one column less than the width keeps a line from wrapping; a wrapped line
        // would take two rows and make drawn_ too small for the next move up. The erase code
        // clears what a longer old line left behind.
        out += QLatin1Char('\r') + FitColumns(line, width - 1) + QStringLiteral("\x1b[K\n");
    }
    drawn_ = static_cast<int>(Boards.size());
    Put(stderr, out.toUtf8());
}

void TGangDisplay::EraseBlock()
{
    if (!block_ || drawn_ == 0)
        return;
    Put(stderr, QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn_).toUtf8());
    // With nothing drawn, the next block starts at the cursor, below whatever is printed now.
    drawn_ = 0;
    dirty_ = true;
}

void TGangDisplay::Finish()
{
    if (output_ == TCliOutput::Json) {
        for (const TGangBoard& board : Boards)
            Put(stdout, JsonLine(ResultToJson(*board.Result)));
    }
    // With JSON the summary moves to stderr, so stdout carries only JSON lines.
    PrintSummary(output_ == TCliOutput::Json ? stderr : stdout);
}

void TGangDisplay::PrintSummary(FILE* stream)
{
    int portWidth = 4;
    // With --expect, whether each board's program sent the expected line.
    bool expecting = false;
    // With serial numbers, the number each board took.
    int serialWidth = 0;
    for (const TGangBoard& board : Boards) {
        portWidth = std::max(portWidth, DisplayWidth(board.Port));
        expecting = expecting || (board.Result->Monitor && board.Result->Monitor->Matched.has_value());
        // At least 6, the width of the heading "serial"; a number of eight digits widens the
        // column to 8. It stays 0, and the column away, when no board has a number.
        if (board.Result->Serial)
            serialWidth = std::max<int>({serialWidth, 6, static_cast<int>(QString::number(*board.Result->Serial).size())});
    }
    QString out = PadRight(QStringLiteral("port"), portWidth) + QStringLiteral("  result    seconds  ") +
                  (serialWidth > 0 ? PadRight(QStringLiteral("serial"), serialWidth) + QStringLiteral("  ") : QString()) +
                  (expecting ? QStringLiteral("expected  ") : QString()) + QStringLiteral("last\n");
    int complete = 0;
    for (const TGangBoard& board : Boards) {
        const TBoardResult& r = *board.Result;
        complete += r.Complete ? 1 : 0;
        QString expected;
        if (expecting) {
            const std::optional<bool> matched = r.Monitor ? r.Monitor->Matched : std::nullopt;
            expected = QStringLiteral("%1  ").arg(!matched ? QStringLiteral("-") : *matched ? QStringLiteral("came") : QStringLiteral("missed"), -8);
        }
        const QString serial = serialWidth == 0 ? QString()
                               : PadRight(r.Serial ? QString::number(*r.Serial) : QStringLiteral("-"), serialWidth) + QStringLiteral("  ");
        // The three texts go in with one arg call, so a percent sign and digit inside the last
        // line is not taken for a place to fill.
        out += PadRight(board.Port, portWidth) + QStringLiteral("  %1 %2  %3%4%5\n")
                                                     .arg(r.Complete ? QStringLiteral("complete") : QStringLiteral("failed"), -8)
                                                     .arg(r.Seconds, 8, 'f', 2)
                                                     .arg(serial, expected, r.Last);
    }
    out += QStringLiteral("%1 of %2 boards complete\n").arg(complete).arg(Boards.size());
    Put(stream, out.toUtf8());
}
