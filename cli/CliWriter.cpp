
#include "cli/CliWriter.h"
#include "common/common.h"
#include "serial/CommX.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

void WriteOut(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
}

} // namespace

TCliWriter::TCliWriter(TWriteState& state, TCliOutput output)
    : TFlashWriter(state), output_(output), progressBar_(::isatty(STDERR_FILENO) == 1)
{
}

TCliWriter::~TCliWriter() { EraseProgress(); }

void TCliWriter::LogAdd(const QString& s)
{
    const QString stamp = TimeStamp();
    lastStamp_ = stamp;
    lastText_ = s;
    if (output_ != TCliOutput::Quiet)
        Print(stamp, s);
}

void TCliWriter::Print(const QString& stamp, const QString& text)
{
    EraseProgress();
    if (output_ == TCliOutput::Json) {
        QJsonObject line;
        line[QStringLiteral("time")] = stamp.mid(1, 8);
        line[QStringLiteral("text")] = text;
        WriteOut(stdout, QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        WriteOut(stdout, stamp + text + QLatin1Char('\n'));
    }
    std::fflush(stdout);
}

bool TCliWriter::BeforeMatching()
{
    if (Before.empty() && After.empty())
        return true;
    // Both are refused before anything is sent, so that a write never starts whose reset
    // cannot be released at its end.
    if (!State.CommPort->HasModemLines()) {
        LogAdd(QStringLiteral("DTR/RTS信号を制御できません(%1)").arg(State.ComPortName));
        return false;
    }
    return RunSequence(Before);
}

void TCliWriter::WriteSequenceEnded()
{
    if (!After.empty() && State.CommPort && lastText_.startsWith(QStringLiteral("書き込み完了(")))
        RunSequence(After);
}

bool TCliWriter::RunSequence(const TLineSequence& sequence)
{
    if (RunLineSequence(*State.CommPort, sequence))
        return true;
    LogAdd(QStringLiteral("DTR/RTS信号を制御できません(%1)").arg(State.ComPortName));
    return false;
}

void TCliWriter::Finish()
{
    EraseProgress();
    if (output_ == TCliOutput::Quiet && !lastStamp_.isEmpty()) {
        output_ = TCliOutput::Lines;
        Print(lastStamp_, lastText_);
        output_ = TCliOutput::Quiet;
    }
}

void TCliWriter::ShowMsg(const QString& mes)
{
    EraseProgress();
    WriteOut(stderr, QStringLiteral("pelwin-cli: ") + mes + QLatin1Char('\n'));
}

void TCliWriter::SetProgressMax(int maximum) { progressMax_ = maximum > 0 ? maximum : 1000; }

void TCliWriter::SetProgressPosition(int position)
{
    if (position == 200) {
        // The image is loaded: the bytes to send are the present pages of the map.
        totalBytes_ = 0;
        bytesDone_ = 0;
        const std::uint32_t shift = static_cast<std::uint32_t>(State.PageShift);
        const std::uint32_t last = std::min<std::uint32_t>(static_cast<std::uint32_t>(State.RomEnd) >> shift, WorkBufferSize - 1);
        for (std::uint32_t page = static_cast<std::uint32_t>(State.RomStart) >> shift; page <= last; ++page)
            totalBytes_ += State.WorkBuffer[page] ? State.PageSize : 0;
        pageClock_.start();
    } else if (position > 200) {
        bytesDone_ = std::min<qint64>(bytesDone_ + State.PageSize, totalBytes_);
    }
    DrawProgress(position);
}

void TCliWriter::DrawProgress(int position)
{
    if (!progressBar_ || output_ == TCliOutput::Json)
        return;
    constexpr int kWidth = 30;
    const int filled = std::clamp(position * kWidth / progressMax_, 0, kWidth);
    QString line = QStringLiteral("\r[") + QString(filled, QLatin1Char('#')) + QString(kWidth - filled, QLatin1Char('.')) +
                   QStringLiteral("] %1%").arg(position * 100 / progressMax_, 3);
    if (totalBytes_ > 0) {
        line += QStringLiteral("  %1/%2 bytes").arg(bytesDone_).arg(totalBytes_);
        if (bytesDone_ > 0 && bytesDone_ < totalBytes_) {
            const qint64 left = pageClock_.elapsed() * (totalBytes_ - bytesDone_) / bytesDone_ / 1000;
            line += QStringLiteral("  %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
        }
    }
    WriteOut(stderr, line + QStringLiteral("\x1b[K"));
    std::fflush(stderr);
    progressShown_ = true;
}

void TCliWriter::EraseProgress()
{
    if (!progressShown_)
        return;
    WriteOut(stderr, QStringLiteral("\r\x1b[K"));
    std::fflush(stderr);
    progressShown_ = false;
}

void TCliWriter::SetStatusPanel1(const QString&) {}

QString TCliWriter::SpeedItemText(int index)
{
    const QStringList items = SpeedListItems();
    return index >= 0 && index < items.size() ? items[index] : QString();
}

// The file is always given on the command line; there is no dialog to ask.
bool TCliWriter::OpenDialog2Execute(QString&) { return false; }

void TCliWriter::SetWriteControlsEnabled(bool) {}

void TCliWriter::ClearTargetFileEdit() {}
