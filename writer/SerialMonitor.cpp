#include "writer/SerialMonitor.h"

#include "serial/CommX.h"

#include <QEventLoop>

#include <algorithm>

namespace {

// At most this much is taken from the port per look, so that a board sending without pause
// cannot keep the owner's event loop from its other work.
constexpr int kReadChunk = 16384;
constexpr int kReadsPerPoll = 8;

void AppendEscaped(QString& out, QByteArrayView bytes)
{
    static const char* const kHex = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QLatin1String("\\x");
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0x0F]);
    }
}

// The length of the well-formed UTF-8 sequence at bytes[i] (shortest form, no surrogates, at
// most U+10FFFF), or 0.
qsizetype Utf8SequenceLength(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    if (at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

QString MonitorDisplayText(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            // The escapes' own backslash must not be one the board sent: that one shows doubled.
            if (b == '\\')
                out += QLatin1String("\\\\");
            else if (b >= 0x20 && b < 0x7F)
                out += QLatin1Char(static_cast<char>(b));
            else
                AppendEscaped(out, bytes.sliced(i, 1));
            ++i;
            continue;
        }
        const qsizetype length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            AppendEscaped(out, bytes.sliced(i, 1));
            ++i;
            continue;
        }
        const QString character = QString::fromUtf8(bytes.sliced(i, length));
        const char32_t code = character.size() == 2 ? QChar::surrogateToUcs4(character[0], character[1])
                                                    : character[0].unicode();
        // Format characters (bidirectional overrides among them) print nothing and change how
        // the rest of the line reads; C1 controls are control codes to a terminal.
        if (QChar::isPrint(code) && QChar::category(code) != QChar::Other_Format)
            out += character;
        else
            AppendEscaped(out, bytes.sliced(i, length));
        i += length;
    }
    return out;
}

QList<QByteArray> TMonitorLines::Add(QByteArrayView bytes)
{
    QList<QByteArray> lines;
    for (const char c : bytes) {
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            lines.append(std::exchange(partial_, QByteArray()));
            continue;
        }
        partial_.append(c);
        if (partial_.size() >= kMaxLine)
            lines.append(std::exchange(partial_, QByteArray()));
    }
    return lines;
}

QByteArray TMonitorLines::TakePartial() { return std::exchange(partial_, QByteArray()); }

TSerialMonitor::TSerialMonitor()
{
    poll_.setInterval(kPollMs);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
}

TSerialMonitor::~TSerialMonitor()
{
    OnEnded = nullptr;
    OnLine = nullptr;
    Stop();
}

void TSerialMonitor::Start(std::unique_ptr<TCustomCommX> port, const TMonitorSettings& settings)
{
    Stop();
    settings_ = settings;
    result_ = TMonitorResult{};
    result_.Rate = settings.Rate;
    result_.Expecting = settings.Expect.has_value();
    lines_ = TMonitorLines{};
    portLost_ = false;
    stopRequested_ = false;
    port_ = std::move(port);
    // The port may have belonged to a write whose owner goes before this watch does.
    port_->setParent(nullptr);
    // Bytes are read at each look, never from the port's own notifications: the watch may end
    // while reading, and the port must not go from under its own handler.
    port_->OnReceive = nullptr;
    port_->OnBreak = nullptr;
    port_->OnError = [this](QObject*, int errorState) {
        if (errorState & comm::CE_IOE)
            portLost_ = true;
    };
    try {
        if (port_->CharSize() != 8)
            port_->SetCharSize(8);
        if (port_->ParityBit() != cpbNone)
            port_->SetParityBit(cpbNone);
        if (port_->StopBit() != csb1)
            port_->SetStopBit(csb1);
        port_->SetBitRate(settings.Rate);
        // What came at the old rate is noise at the new one.
        port_->ClearReceiveBuf();
    } catch (...) {
        std::unique_ptr<TCustomCommX> refused = std::move(port_);
        try {
            refused->PortClose();
        } catch (...) {
            // The rate's refusal is what the user needs to hear.
        }
        throw;
    }
    buffer_.resize(kReadChunk);
    running_.start();
    quiet_.start();
    poll_.start();
}

bool TSerialMonitor::Send(const QByteArray& bytes)
{
    if (!port_ || bytes.isEmpty())
        return Running();
    return port_->TransBlock(bytes.constData(), static_cast<int>(bytes.size()));
}

void TSerialMonitor::Stop()
{
    if (!port_)
        return;
    // A read under way serves the event loop, which may be where this was asked: the look at
    // the port ends the watch once the read has returned.
    if (polling_) {
        stopRequested_ = true;
        return;
    }
    Finish(TMonitorResult::TEnd::Stopped);
}

TMonitorResult TSerialMonitor::Wait()
{
    if (!port_)
        return result_;
    QEventLoop loop;
    waitLoop_ = &loop;
    loop.exec();
    waitLoop_ = nullptr;
    return result_;
}

void TSerialMonitor::Poll()
{
    if (!port_ || polling_)
        return;
    polling_ = true;
    const auto ended = [this] {
        if (!port_)
            return true;
        if (stopRequested_ || (StopWanted && StopWanted())) {
            Finish(TMonitorResult::TEnd::Stopped);
            return true;
        }
        if (portLost_) {
            Finish(TMonitorResult::TEnd::PortLost);
            return true;
        }
        return false;
    };
    const auto done = [this] { polling_ = false; };
    if (ended())
        return done();
    for (int reads = 0; reads < kReadsPerPoll; ++reads) {
        const int waiting = port_->GetReceiveLength();
        if (waiting <= 0)
            break;
        const int got = port_->ReceiveBlock(buffer_.data(), std::min(waiting, kReadChunk));
        if (ended())
            return done();
        if (got <= 0)
            break;
        quiet_.start();
        for (const QByteArray& line : lines_.Add(QByteArrayView(buffer_.constData(), got))) {
            Emit(line);
            if (ended())
                return done();
        }
    }
    if (lines_.HasPartial() && quiet_.elapsed() >= kPartialLineMs) {
        Emit(lines_.TakePartial());
        if (ended())
            return done();
    }
    if (settings_.Seconds && running_.elapsed() >= static_cast<qint64>(*settings_.Seconds * 1000.0))
        Finish(result_.Expecting ? TMonitorResult::TEnd::NotMatched : TMonitorResult::TEnd::TimeUp);
    done();
}

void TSerialMonitor::Emit(const QByteArray& line)
{
    ++result_.Lines;
    if (OnLine)
        OnLine(MonitorDisplayText(line), QDateTime::currentDateTime());
    if (!port_ || !settings_.Expect)
        return;
    // The expression is the user's, written for what the program prints, not for how it shows.
    const QRegularExpressionMatch match = settings_.Expect->match(QString::fromUtf8(line));
    if (match.hasMatch()) {
        result_.Matched = true;
        Finish(TMonitorResult::TEnd::Matched);
    } else if (!match.isValid()) {
        // The engine gave up on this line, and would on every one like it, each taking its
        // time: the watch could no longer tell whether the line came.
        Finish(TMonitorResult::TEnd::ExpressionLimit);
    }
}

void TSerialMonitor::Finish(TMonitorResult::TEnd end)
{
    poll_.stop();
    result_.End = end;
    if (std::unique_ptr<TCustomCommX> port = std::move(port_)) {
        port->OnError = nullptr;
        try {
            port->PortClose();
        } catch (...) {
            // A port that fails to close is released all the same.
        }
    }
    stopRequested_ = false;
    if (waitLoop_)
        waitLoop_->quit();
    if (OnEnded)
        OnEnded(result_);
}
