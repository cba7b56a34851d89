#include "protocol/BootProtocol.h"

#include "protocol/RateAdvice.h"

#include "common/common.h"
#include "serial/CommX.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>

namespace {

// After the switch, before the confirmation: the board answered at the old rate and needs a
// moment to run its serial unit at the new one.
constexpr int kRateSettleMs = 10;

void ProcessPendingEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Draining waits for the line to fall silent, which a line full of noise never does; a real
// target stays quiet after its answer, so this bounds the drain generously.
constexpr int kDrainLimitMs = 10000;

} // namespace

TBootProtocol::TBootProtocol(TWriteState& state) : State(state)
{
    Timer1.setInterval(100);
    // Restarted by every wait, once a page while programming. A tick within 5 ms of its time
    // is all a count of 100 ms ticks needs; a precise timer is a multimedia timer on Windows,
    // whose every restart costs a timer thread's round trip (under Wine a new thread now and then).
    Timer1.setTimerType(Qt::CoarseTimer);
    QObject::connect(&Timer1, &QTimer::timeout, &ComponentOwner, [this] { Timer1Timer(); });
}

TBootProtocol::~TBootProtocol()
{
    // Ports still held (a view torn down mid-write) are children of ComponentOwner and go with it.
    State.CommPort = nullptr;
}

void TBootProtocol::PortLost()
{
    PortGone = true;
    State.WaitCount = 0;
}

void TBootProtocol::Timer1Timer()
{
    if (State.WaitCount > 0)
        --State.WaitCount;
}

void TBootProtocol::Wait1(std::int32_t step)
{
    Timer1.stop();
    State.WaitCount = step;
    WaitStarted_ = std::chrono::steady_clock::now();
    WaitTicks_ = std::max(step, 0);
    Timer1.start();
}

int TBootProtocol::MsLeftInWait() const
{
    // A silent line costs the port's receive time-out, and a count longer than that its count:
    // whichever ends later is the one deadline of the answer.
    const int windowMs = std::max(WaitTicks_ * 100, State.CommPort ? State.CommPort->TimeOutReceive() : 0);
    const auto left = WaitStarted_ + std::chrono::milliseconds(windowMs) - std::chrono::steady_clock::now();
    return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

void TBootProtocol::Wait2(std::int32_t step)
{
    Wait1(step);
    while (State.WaitCount > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        CheckInterrupt();
    }
}

void TBootProtocol::CheckInterrupt() const
{
    if (InterruptRequested_)
        throw EInterrupted{};
}

std::int32_t TBootProtocol::WaitReceiveChar(std::int32_t wait)
{
    Wait1(wait);
    if (State.WaitCount <= 0)
        return -1;
    for (;;) {
        // One deadline for the answer: a stalled line ends the wait then, not a receive
        // time-out after the last tick.
        const int c = State.CommPort->ReceiveChar(MsLeftInWait());
        if (c != -1)
            return c;
        ProcessPendingEvents();
        if (PortGone)
            throw EPortGone{};
        CheckInterrupt();
        if (State.WaitCount <= 0 || MsLeftInWait() == 0)
            return -1;
    }
}

std::int32_t TBootProtocol::ReceiveCounted()
{
    const bool counting = State.WaitCount > 0;
    const int c = counting ? State.CommPort->ReceiveChar(MsLeftInWait()) : State.CommPort->ReceiveChar();
    if (c != -1)
        ProcessPendingEvents();
    else if (counting && MsLeftInWait() == 0)
        State.WaitCount = 0;  // the answer's time is up; a tick due just now changes nothing
    // The hang-up has ended the count this byte was waited for (an answer and the hang-up
    // right behind it come together), so the caller would take the byte for a late one.
    if (PortGone)
        throw EPortGone{};
    if (c == -1)
        CheckInterrupt();
    return c;
}

std::int32_t TBootProtocol::Cpu_SimpleCommand(std::uint8_t c, std::int32_t timeout)
{
    State.CommPort->TransChar(static_cast<char>(c));
    Wait1(timeout);
    BoardRefused = false;
    while (State.WaitCount > 0) {
        const std::int32_t answer = ReceiveCounted();
        if (answer == 0x06)
            return 0;
        // The board's error answer to the command (for H'40 an erase that failed).
        if (answer == (c | 0x80))
            BoardRefused = true;
    }
    return -1;
}

void TBootProtocol::SendFrame(const TBytes& frame)
{
    State.CommPort->TransBlock(frame.data(), static_cast<int>(frame.size()));
}

std::int32_t TBootProtocol::Cpu_BitrateSet(std::int32_t protocol)
{
    return MatchBitRate(protocol) == TMatchResult::Matched ? 0 : -1;
}

TMatchResult TBootProtocol::MatchBitRate(std::int32_t protocol)
{
    MatchedProtocol = 0;
    const std::array<std::uint8_t, 30> zeros{};
    State.CommPort->TransBlock(zeros.data(), static_cast<int>(zeros.size()));
    Wait1(2);
    // A boot program answers a byte its state does not take with H'80 and the byte: H'80 H'00
    // to the zeros is a board that matched in an earlier session and was not reset.
    int previous = -1;
    for (;;) {
        if (State.WaitCount <= 0)
            return TMatchResult::Failed;
        const int c = ReceiveCounted();
        if (c == 0x00)
            break;
        if (c != -1)
            previous = c;
    }
    // One more pair must follow, so that line noise ending in H'80 is not taken for it.
    const bool matchedBefore = previous == 0x80 && ReceiveCounted() == 0x80 && ReceiveCounted() == 0x00;
    const QDeadlineTimer drainLimit(kDrainLimitMs);
    while (State.CommPort->ReceiveChar() != -1) {
        if (drainLimit.hasExpired())
            return TMatchResult::Failed;
    }
    if (matchedBefore) {
        // Only the inquiry generation has that state. Whether it still takes inquiries tells
        // the inquiry state from one past the new bit rate or the transition, which answers
        // them H'80 too; the programming unit inquiry asks it without changing anything.
        if (protocol == 1)
            return TMatchResult::Failed;
        TInquiryData unit;
        if (!Inquiry(0x27, unit, QString(), QString()))
            return TMatchResult::NeedsReset;
        MatchedProtocol = NewerBootGeneration;
        return TMatchResult::AlreadyMatched;
    }
    State.CommPort->TransChar(0x55);
    const std::int32_t answer = WaitReceiveChar(5);
    if (answer == 0xE6 && (protocol == 2 || protocol == 0))
        MatchedProtocol = NewerBootGeneration;
    else if (answer == 0xAA && (protocol == 1 || protocol == 0))
        MatchedProtocol = OlderBootGeneration;
    else
        return TMatchResult::Failed;
    return TMatchResult::Matched;
}

bool TBootProtocol::Inquiry(std::uint8_t command, TInquiryData& data, const QString& responseError,
                            const QString& checksumError, std::uint8_t* direct, std::size_t directSize)
{
    State.CommPort->TransChar(static_cast<char>(command));
    const std::int32_t response = WaitReceiveChar(5);
    if (response != command + 0x10) {
        if (!responseError.isEmpty())
            LogAdd(responseError);
        return false;
    }
    // A missing size byte reads as -1; its low 8 bits count in the checksum, but no data
    // bytes are read after it.
    const std::int32_t size = WaitReceiveChar(5);
    const int n = size < 0 ? 0 : size;
    unsigned sum = static_cast<unsigned>(response) + static_cast<unsigned>(size & 0xFF);
    data = TInquiryData{};
    for (int i = 0; i < n; ++i) {
        const auto byte = static_cast<std::uint8_t>(WaitReceiveChar(5) & 0xFF);
        data.Bytes[static_cast<std::size_t>(i)] = byte;
        if (direct != nullptr && static_cast<std::size_t>(i) < directSize)
            direct[i] = byte;
        sum += byte;
    }
    data.Size = n;
    sum += static_cast<unsigned>(WaitReceiveChar(5) & 0xFF);
    if ((sum & 0xFF) != 0) {
        if (!checksumError.isEmpty())
            LogAdd(checksumError);
        return false;
    }
    return true;
}

std::int32_t TBootProtocol::Cpu_SupportDeviceQuery(std::int32_t cpuid, std::string& devCode, std::string& devName)
{
    if (!QuerySupportedDevices())
        return -1;
    return CheckReportedDevice(cpuid, devCode, devName);
}

bool TBootProtocol::QuerySupportedDevices()
{
    ReportedDevices.reset();
    TInquiryData data;
    if (!Inquiry(0x20, data, tr("サポートデバイス問い合わせ失敗: 返答エラー"), tr("デバイス確認失敗: チェックサムエラー")))
        return false;
    ReportedDevices = SupportedDevicesOf(data);
    return true;
}

std::int32_t TBootProtocol::CheckReportedDevice(std::int32_t cpuid, std::string& devCode, std::string& devName)
{
    // Without a catalogue entry there is no name to look for: no device can match.
    const std::int32_t index = State.CpuDb ? State.CpuDb->IndexOfId(cpuid) : -1;
    if (index < 0 || !ReportedDevices)
        return -1;
    return PickSupportedDevice(*ReportedDevices, State.CpuDb->GetItem(index).DeviceName, devCode, devName);
}

std::int32_t TBootProtocol::Cpu_DeviceSelect(const std::string& devCode)
{
    SendFrame(BuildDeviceSelect(devCode));
    const std::int32_t answer = WaitReceiveChar(5);
    if (answer == 0x06) {
        LogAdd(tr("デバイス選択完了"));
        return 0;
    }
    BoardRefused = answer == 0x90;
    switch (WaitReceiveChar(5)) {
    case 0x11:
        LogAdd(tr("デバイス選択失敗 - チェックサムエラー"));
        break;
    case 0x21:
        LogAdd(tr("デバイス選択失敗 - デバイスコードエラー"));
        break;
    default:
        break;
    }
    return -1;
}

std::int32_t TBootProtocol::Cpu_ClockModeQuery()
{
    TInquiryData data;
    // The modes go straight into ClockModeList as they arrive; bytes beyond its eleven are
    // read for the checksum but not kept.
    if (!Inquiry(0x21, data, tr("クロックモード問い合わせ失敗: 返答エラー"), tr("クロックモード問い合わせ失敗: チェックサムエラー"), State.ClockModeList.data(), State.ClockModeList.size()))
        return -1;
    LogAdd(tr("クロックモード問い合わせ完了"));
    for (const QString& line : ClockModeLines(data))
        LogAdd(line);
    return 0;
}

std::int32_t TBootProtocol::Cpu_ClockModeSelect()
{
    SendFrame(BuildClockModeSelect(State.ClockModeList[0]));
    const std::int32_t answer = WaitReceiveChar(5);
    if (answer == 0x06) {
        LogAdd(tr("クロックモード選択完了"));
        return 0;
    }
    BoardRefused = answer == 0x91;
    switch (WaitReceiveChar(5)) {
    case 0x11:
        LogAdd(tr("クロックモード選択失敗 - チェックサムエラー"));
        break;
    case 0x22:
        LogAdd(tr("クロックモード選択失敗 - クロックモードエラー"));
        break;
    default:
        break;
    }
    return -1;
}

std::int32_t TBootProtocol::Cpu_ScaleQuery()
{
    TInquiryData data;
    if (!Inquiry(0x22, data, tr("逓倍比問い合わせ失敗: 返答エラー"), tr("逓倍比問い合わせ失敗: チェックサムエラー")))
        return -1;
    State.MulCount = data.At(0);
    LogAdd(tr("逓倍比問い合わせ完了"));
    for (const QString& line : ScaleLines(data))
        LogAdd(line);
    return 0;
}

std::int32_t TBootProtocol::Cpu_FreqQuery()
{
    TInquiryData data;
    if (!Inquiry(0x23, data, tr("動作周波数問い合わせ失敗: 返答エラー"), tr("動作周波数問い合わせ失敗: チェックサムエラー")))
        return -1;
    LogAdd(tr("動作周波数問い合わせ完了"));
    for (const QString& line : FreqLines(data))
        LogAdd(line);
    return 0;
}

std::int32_t TBootProtocol::Cpu_NewBitrateSet(std::int32_t rate, std::int32_t freq)
{
    SendFrame(BuildNewBitRate(rate, freq, State.MulCount, State.MainMul, State.SubMul));
    const std::int32_t answer = WaitReceiveChar(5);
    BoardRefused = answer == 0xBF;
    if (answer == 0x06) {
        LogAdd(tr("新ビットレート設定完了(%1bps %2MHz x%3 x%4)")
                   .arg(rate)
                   .arg(freq / 1000000)
                   .arg(State.MainMul)
                   .arg(State.SubMul));
        // The port stays open and its lines stay as they are: a board whose reset hangs on
        // DTR or RTS would be reset by a close and reopen, and another program could take the
        // port in between. What the receive buffer still holds belongs to the old rate.
        RateSwitched = true;
        State.CommPort->ClearReceiveBuf();
        State.CommPort->SetBitRate(rate);
        State.CommPort->Delay(kRateSettleMs);
        State.CommPort->TransChar(0x06);
        if (WaitReceiveChar(5) == 0x06) {
            LogAdd(tr("新ビットレート応答OK"));
            return 0;
        }
        LogAdd(tr("新ビットレート応答NG"));
        return -1;
    }
    if (answer == 0xBF) {
        switch (WaitReceiveChar(5)) {
        case 0x11:
            LogAdd(tr("新ビットレート設定失敗 - チェックサムエラー"));
            break;
        case 0x24: {
            LogAdd(tr("新ビットレート設定失敗 - ビットレート選択不可エラー"));
            // The serial unit runs from the peripheral clock: the input clock times the last ratio.
            const double peripheralHz = static_cast<double>(freq) * State.SubMul;
            LogAdd(tr("    このボードで使える速度(%1 MHz): %2")
                       .arg(ClockMhzText(peripheralHz), RatesBoardTakesText(peripheralHz)));
            break;
        }
        case 0x25:
            LogAdd(tr("新ビットレート設定失敗 - 入力周波数エラー"));
            break;
        case 0x26:
            LogAdd(tr("新ビットレート設定失敗 - 逓倍比エラー"));
            break;
        case 0x27:
            LogAdd(tr("新ビットレート設定失敗 - 動作周波数エラー"));
            break;
        default:
            break;
        }
    }
    return -1;
}

std::int32_t TBootProtocol::Cpu_PageSizeQuery(std::int32_t& size)
{
    TInquiryData data;
    if (!Inquiry(0x27, data, tr("書き込みサイズ問い合わせ失敗: 応答エラー"), tr("書き込みサイズ問い合わせ失敗: チェックサムエラー")))
        return -1;
    const std::int32_t unit = UnitSizeOf(data);
    LogAdd(tr("書き込みサイズ問い合わせ完了: (%1)").arg(unit));
    size = unit;
    return 0;
}

std::int32_t TBootProtocol::Cpu_UserMatInfoQuery()
{
    TInquiryData data;
    if (!Inquiry(0x25, data, tr("ユーザマット情報問い合わせ失敗: 応答エラー"), tr("ユーザマット情報問い合わせ失敗: チェックサムエラー")))
        return -1;
    State.UserMatAreas = UserMatAreasOf(data);
    LogAdd(tr("ユーザマット情報問い合わせ完了"));
    for (const QString& line : UserMatLines(data))
        LogAdd(line);
    return 0;
}

bool TBootProtocol::CheckExchange(const TBytes& frame, std::uint8_t command, std::size_t maxData)
{
    SendFrame(frame);
    // The buffer grows to what the answer announces; a read answer comes in chunks as the
    // line delivers them, so no byte waits for a tick.
    std::size_t have = 0;
    for (;;) {
        const std::size_t need = CheckAnswerLength(command, std::span(CheckAnswer_.data(), have), maxData);
        if (have >= need) {
            CheckAnswer_.resize(have);
            return true;
        }
        if (CheckAnswer_.size() < need)
            CheckAnswer_.resize(need);
        const int got = State.CommPort->ReceiveBlock(CheckAnswer_.data() + have, static_cast<int>(need - have));
        if (got <= 0) {
            // A line that has gone is no silent board: the run ends with the disconnection line.
            ProcessPendingEvents();
            if (PortGone)
                throw EPortGone{};
            CheckAnswer_.resize(have);
            return false;
        }
        have += static_cast<std::size_t>(got);
        ProcessPendingEvents();
    }
}

bool TBootProtocol::CheckAnswerOk(std::uint8_t command, bool answered, const QString& failure, TCheckAnswer& result,
                                  std::uint32_t expectedCount)
{
    if (!answered) {
        LogAdd(tr("%1 - 応答タイムアウト").arg(failure));
        return false;
    }
    result = InterpretCheckAnswer(command, CheckAnswer_, expectedCount);
    switch (result.Error) {
    case TCheckError::None:
        return true;
    case TCheckError::Response:
        LogAdd(tr("%1 - 応答エラー(%2)").arg(failure, IntToHex(result.Code, 2)));
        break;
    case TCheckError::Checksum:
        LogAdd(tr("%1 - チェックサムエラー").arg(failure));
        break;
    case TCheckError::Command:
        LogAdd(tr("%1 - コマンドエラー(%2)").arg(failure, IntToHex(result.Code, 2)));
        break;
    case TCheckError::Read:
        LogAdd(tr("%1 - 読み出しエラー(%2)").arg(failure, IntToHex(result.Code, 2)));
        break;
    case TCheckError::Blank:
        LogAdd(tr("%1 - ブランクチェックエラー").arg(failure));
        break;
    case TCheckError::Erase:
        LogAdd(tr("%1 - 消去エラー(%2)").arg(failure, IntToHex(result.Code, 2)));
        break;
    }
    return false;
}

std::int32_t TBootProtocol::Cpu_SumCheck(std::uint8_t command, std::uint32_t& sum, const QString& failure)
{
    TCheckAnswer result;
    if (!CheckAnswerOk(command, CheckExchange({command}, command, 0), failure, result))
        return -1;
    sum = result.Value;
    return 0;
}

std::int32_t TBootProtocol::Cpu_BlankCheck(std::uint8_t command, const QString& failure)
{
    TCheckAnswer result;
    return CheckAnswerOk(command, CheckExchange({command}, command, 0), failure, result) ? 0 : -1;
}

std::int32_t TBootProtocol::Cpu_MemoryRead(std::uint8_t area, std::uint32_t address, std::span<std::uint8_t> out,
                                           const QString& failure, int resends)
{
    const auto count = static_cast<std::uint32_t>(out.size());
    for (int sent = 0;; ++sent) {
        const bool answered = CheckExchange(BuildMemoryRead(area, address, count), MemoryRead, count);
        TCheckAnswer result;
        if (answered)
            result = InterpretCheckAnswer(MemoryRead, CheckAnswer_, count);
        // Address and count errors are the board's real answer; everything else is what a
        // noisy line makes of a good one.
        const bool damaged = !answered || result.Error == TCheckError::Response || result.Error == TCheckError::Checksum ||
                             (result.Error == TCheckError::Read && result.Code == 0x11);
        if (answered && result.Error == TCheckError::None) {
            std::copy(result.Data.begin(), result.Data.end(), out.begin());
            return 0;
        }
        if (!damaged || sent >= resends) {
            CheckAnswerOk(MemoryRead, answered, failure, result, count);
            return -1;
        }
        LogAdd(tr("読み出し再送[%1] - %2")
                   .arg(IntToHex(address, 8), !answered                                  ? tr("応答タイムアウト")
                                              : result.Error == TCheckError::Response ? tr("応答エラー")
                                                                                        : tr("チェックサムエラー")));
        DrainLine();
    }
}

void TBootProtocol::Cpu_EraseBlockQuery()
{
    EraseBlocks.reset();
    if (!CheckExchange({EraseBlockInquiry}, EraseBlockInquiry, 0))
        return;
    const TCheckAnswer result = InterpretCheckAnswer(EraseBlockInquiry, CheckAnswer_);
    if (result.Error == TCheckError::None) {
        EraseBlocks = EraseBlocksOf(result.Data);
        return;
    }
    // A damaged answer may still be arriving; the next inquiry must not read its tail.
    if (result.Error != TCheckError::Command)
        DrainLine();
}

std::int32_t TBootProtocol::Cpu_EraseSelect(const QString& failure)
{
    TCheckAnswer result;
    return CheckAnswerOk(EraseSelect, CheckExchange({EraseSelect}, EraseSelect, 0), failure, result) ? 0 : -1;
}

std::int32_t TBootProtocol::Cpu_BlockErase(std::uint8_t block, const QString& failure)
{
    TCheckAnswer result;
    return CheckAnswerOk(BlockErase, CheckExchange(BuildBlockErase(block), BlockErase, 0), failure, result) ? 0 : -1;
}

void TBootProtocol::DrainLine()
{
    // Longer than the gap between two bytes of one answer at 9600 bit/s, short enough that a
    // retry costs little; the bound keeps a line that never falls silent from holding the run.
    constexpr int kSilenceMs = 50;
    constexpr int kMostBytes = 0x20000;
    for (int n = 0; n < kMostBytes && State.CommPort->ReceiveChar(kSilenceMs) != -1; ++n) {
    }
    ProcessPendingEvents();
    if (PortGone)
        throw EPortGone{};
}

std::int32_t TBootProtocol::Cpu_StatusQuery(std::uint8_t& status, std::uint8_t& error, const QString& failure)
{
    TCheckAnswer result;
    if (!CheckAnswerOk(BootStatusInquiry, CheckExchange({BootStatusInquiry}, BootStatusInquiry, 0), failure, result))
        return -1;
    status = static_cast<std::uint8_t>(result.Value >> 8);
    error = static_cast<std::uint8_t>(result.Value);
    return 0;
}
