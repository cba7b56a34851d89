#include "serial/CommX.h"

#include "platform/SystemCommApi.h"
#include "serial/CommThreads.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

using namespace comm;

namespace {

constexpr const char* kAlreadyOpen = QT_TRANSLATE_NOOP("TCommX", "ポートは、すでにオープンされています");
constexpr const char* kCannotOpen = QT_TRANSLATE_NOOP("TCommX", "ポートをオープンできませんでした");
constexpr const char* kCannotOpenWhy = QT_TRANSLATE_NOOP("TCommX", "ポートをオープンできませんでした(%1)");
constexpr const char* kNoTransThread = QT_TRANSLATE_NOOP("TCommX", "送信用スレッドを生成できませんでした");
constexpr const char* kNoReceiveThread = QT_TRANSLATE_NOOP("TCommX", "受信用スレッドを生成できませんでした");
constexpr const char* kBitRateRefused = QT_TRANSLATE_NOOP("TCommX", "通信速度の設定でエラーが発生しました");
constexpr const char* kCharSizeRefused = QT_TRANSLATE_NOOP("TCommX", "通信ビット数の設定でエラーが発生しました");
constexpr const char* kParityRefused = QT_TRANSLATE_NOOP("TCommX", "通信パリティチェックの設定でエラーが発生しました");
constexpr const char* kStopBitsRefused = QT_TRANSLATE_NOOP("TCommX", "通信ストップビット数の設定でエラーが発生しました");
constexpr const char* kFlowRefused = QT_TRANSLATE_NOOP("TCommX", "通信フロー制御の設定で失敗しました");
constexpr const char* kTimeOutsRefused = QT_TRANSLATE_NOOP("TCommX", "通信タイムアウト時間の設定で失敗しました");
constexpr const char* kXonRefused = QT_TRANSLATE_NOOP("TCommX", "Ｘｏｎ文字の設定でエラーが発生しました");
constexpr const char* kXoffRefused = QT_TRANSLATE_NOOP("TCommX", "Ｘｏｆｆ文字の設定でエラーが発生しました");
constexpr const char* kBuffersRefused = QT_TRANSLATE_NOOP("TCommX", "通信用ポートのバッファを準備できませんでした");

// The component's messages in the user's language; the constants above are the source texts.
[[noreturn]] void Fail(const char* message)
{
    throw ECommError(QCoreApplication::translate("TCommX", message).toUtf8().constData());
}

constexpr int kMaxQueuedChunks = 32;
// How long a receive waits between turns of the owner's event loop: a byte wakes it at once,
// so this only bounds how late the owner's timers and notifications run meanwhile.
constexpr int kReceiveServeMs = 10;
constexpr DWORD kEventMask = EV_RXCHAR | EV_BREAK | EV_ERR;

DWORD FlagWord(TCommFlowCtrls mode)
{
    switch (mode) {
    case cfcRtsCts: return 0x2017;
    case cfcDtrDsr: return 0x102B;
    case cfcXonXoff: return 0x1313;
    case cfcHalfHigh: return 0x0013;
    case cfcHalfLow:
    case cfcNone: return 0x1013;
    }
    return 0x1013;
}

} // namespace

int CommHalfWaitTime(int bitRate)
{
    const int charsPerSecond = bitRate / 10;
    return charsPerSecond > 0 ? 1000 / charsPerSecond + 1 : 0;
}

TCustomCommX::TCustomCommX(QObject* AOwner, std::shared_ptr<ICommApi> api)
    : QObject(AOwner), FApi(api ? std::move(api) : std::make_shared<TSystemCommApi>()),
      FHWnd(std::make_unique<QObject>())
{
    FDCB.DCBlength = sizeof(DCB);
}

TCustomCommX::~TCustomCommX()
{
    try {
        PortClose();
    } catch (...) {
        // Nothing of the port can be saved at this point; the threads are joined regardless.
    }
}

// ---------------------------------------------------------------- configuration

void TCustomCommX::SetPortNo(int value)
{
    FPortNo = value;
    if (IsOpen()) {
        PortClose();
        PortOpen();
    }
}

void TCustomCommX::SetBitRate(int value)
{
    FBitRate = value;
    if (IsOpen())
        ApplyBitRate();
}

void TCustomCommX::SetCharSize(int value)
{
    FCharSize = value;
    if (IsOpen())
        ApplyCharSize();
}

void TCustomCommX::SetParityBit(TCommParityBits value)
{
    FParityBit = value;
    if (IsOpen())
        ApplyParityBit();
}

void TCustomCommX::SetStopBit(TCommStopBits value)
{
    FStopBit = value;
    if (IsOpen())
        ApplyStopBit();
}

void TCustomCommX::SetFlowCtrl(TCommFlowCtrls value)
{
    FFlowCtrl = value;
    if (IsOpen())
        ApplyFlowCtrl();
}

void TCustomCommX::SetTimeOutTrans(int value)
{
    FTimeOutTrans = value;
    ApplyTimeOuts();
}

void TCustomCommX::SetTimeOutReceive(int value)
{
    FTimeOutReceive = value;
    ApplyTimeOuts();
}

void TCustomCommX::SetXonChar(char value)
{
    FXonChar = value;
    if (IsOpen())
        ApplyXonChar();
}

void TCustomCommX::SetXoffChar(char value)
{
    FXoffChar = value;
    if (IsOpen())
        ApplyXoffChar();
}

void TCustomCommX::SetBufLenTrans(int value)
{
    FBufLenTrans = value;
    ApplyBufferSizes();
}

void TCustomCommX::SetBufLenReceive(int value)
{
    FBufLenReceive = value;
    if (IsOpen()) {
        ApplyBufferSizes();
        ApplyFlowCtrl();  // the Xon/Xoff limits follow the input queue size
    }
}

void TCustomCommX::SetState(const char* refusal)
{
    // Boards wire reset and boot mode to DTR and RTS: a state whose fixed line modes differ
    // from what the port has since switched the lines to would pulse them. So a line switched
    // on the open port stays where it is through every later state (a new bit rate above all),
    // until the flow control chooses the lines' modes anew.
    // The fixed modes (on, off) of both lines share their values; a handshake mode is the
    // driver's to switch and stays.
    const auto kept = [](DWORD mode, const std::optional<bool>& on) {
        return on && (mode == DTR_CONTROL_ENABLE || mode == DTR_CONTROL_DISABLE)
                   ? (*on ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE)
                   : mode;
    };
    DCB dcb = FDCB;
    dcb.Flags = dcbflag::WithDtrControl(dcb.Flags, kept(dcbflag::DtrControl(dcb.Flags), FDtrOn));
    dcb.Flags = dcbflag::WithRtsControl(dcb.Flags, kept(dcbflag::RtsControl(dcb.Flags), FRtsOn));
    if (FApi->SetCommState(FHandle, dcb))
        return;
    // A device that has gone refuses every setting: the owner hears of that first, so that it
    // reports the lost port rather than the setting.
    ReportLineErrors();
    Fail(refusal);
}

void TCustomCommX::LineSwitched(DWORD function)
{
    switch (function) {
    case SETDTR: FDtrOn = true; break;
    case CLRDTR: FDtrOn = false; break;
    case SETRTS: FRtsOn = true; break;
    case CLRRTS: FRtsOn = false; break;
    default: break;
    }
}

void TCustomCommX::ApplyBitRate()
{
    FDCB.BaudRate = static_cast<DWORD>(FBitRate);
    // The guard time needs at least one character per second; a slower rate is refused here
    // rather than left to divide by zero.
    if (FBitRate < 10)
        Fail(kBitRateRefused);
    SetState(kBitRateRefused);
    if (TransThread)
        TransThread->HalfWaitTim = CommHalfWaitTime(FBitRate);
}

void TCustomCommX::ApplyCharSize()
{
    FDCB.ByteSize = static_cast<BYTE>(FCharSize & 0xFF);
    SetState(kCharSizeRefused);
}

void TCustomCommX::ApplyParityBit()
{
    FDCB.Parity = FParityBit == cpbOdd ? ODDPARITY : FParityBit == cpbEven ? EVENPARITY : NOPARITY;
    SetState(kParityRefused);
}

void TCustomCommX::ApplyStopBit()
{
    FDCB.StopBits = FStopBit == csb1p5 ? ONE5STOPBITS : FStopBit == csb2 ? TWOSTOPBITS : ONESTOPBIT;
    SetState(kStopBitsRefused);
}

void TCustomCommX::ApplyFlowCtrl()
{
    const auto limit = static_cast<WORD>(FBufLenReceive / 4);
    FDCB.XonLim = limit;
    FDCB.XoffLim = limit;
    const DWORD flags = FlagWord(FFlowCtrl.load());
    if (flags != FDCB.Flags) {
        FDtrOn.reset();
        FRtsOn.reset();
    }
    FDCB.Flags = flags;
    SetState(kFlowRefused);
}

void TCustomCommX::ApplyTimeOuts()
{
    if (!IsOpen())
        return;
    COMMTIMEOUTS timeouts{};
    FApi->GetCommTimeouts(FHandle, timeouts);
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(FTimeOutReceive);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(FTimeOutTrans);
    if (!FApi->SetCommTimeouts(FHandle, timeouts))
        Fail(kTimeOutsRefused);
}

void TCustomCommX::ApplyXonChar()
{
    FDCB.XonChar = FXonChar;
    SetState(kXonRefused);
}

void TCustomCommX::ApplyXoffChar()
{
    FDCB.XoffChar = FXoffChar;
    SetState(kXoffRefused);
}

void TCustomCommX::ApplyBufferSizes()
{
    if (!IsOpen())
        return;
    if (!FApi->SetupComm(FHandle, static_cast<DWORD>(FBufLenReceive), static_cast<DWORD>(FBufLenTrans)))
        Fail(kBuffersRefused);
}

void TCustomCommX::ApplyConfiguration()
{
    ApplyBufferSizes();
    FApi->PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
    FApi->PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR);
    FApi->GetCommState(FHandle, FDCB);
    // The lines take their configured modes with the first state set: a driver's earlier
    // modes would otherwise drop and raise DTR and RTS while the open sets one field after
    // another, a reset pulse to a board wired to them.
    const DWORD configured = FlagWord(FFlowCtrl.load());
    FDCB.Flags = dcbflag::WithRtsControl(dcbflag::WithDtrControl(FDCB.Flags, dcbflag::DtrControl(configured)),
                                         dcbflag::RtsControl(configured));
    ApplyBitRate();
    ApplyCharSize();
    ApplyParityBit();
    ApplyStopBit();
    ApplyFlowCtrl();
    ApplyTimeOuts();
    ApplyXonChar();
    ApplyXoffChar();
}

// ---------------------------------------------------------------- lifecycle

void TCustomCommX::PortOpen()
{
    if (IsOpen())
        Fail(kAlreadyOpen);
    // The open sets the lines by the configured modes, as the system does.
    FDtrOn.reset();
    FRtsOn.reset();
    const QString path = QStringLiteral("\\\\.\\COM") + QString::number(FPortNo);
    DWORD error = ERROR_SUCCESS;
    FHandle = FApi->CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, &error);
    if (FHandle == INVALID_HANDLE_VALUE) {
        // The reason where the backend names one (missing, held, refused, no serial port, a
        // network failure); the bare line only for a failure it cannot name.
        const QString reason = OpenFailureReason(error);
        if (reason.isEmpty())
            Fail(kCannotOpen);
        throw ECommError(QCoreApplication::translate("TCommX", kCannotOpenWhy).arg(reason).toUtf8().constData());
    }
    {
        const std::lock_guard lock(Critical2);
        TransBufLen = 0;
        TransCnt = 0;
    }
    try {
        ApplyConfiguration();
        FApi->SetCommMask(FHandle, kEventMask);
        ReadHandle = std::make_unique<TEvent>(true);
        RecvOverLap = OVERLAPPED{};
        RecvOverLap.hEvent = ReadHandle.get();
        CreateThreads();
    } catch (...) {
        PortClose();
        throw;
    }
}

void TCustomCommX::CreateThreads()
{
    TransThread.reset();
    ReceiveThread.reset();
    try {
        TransThread = std::make_unique<TCommTransThread>(*this, FHandle);
        TransThread->HalfWaitTim = CommHalfWaitTime(FBitRate);
        TransThread->Start();
    } catch (const std::exception&) {
        TransThread.reset();
        Fail(kNoTransThread);
    }
    try {
        ReceiveThread = std::make_unique<TCommReceiveThread>(*this, FHandle);
        ReceiveThread->Start();
    } catch (const std::exception&) {
        ReceiveThread.reset();
        Fail(kNoReceiveThread);
    }
    FApi->Sleep(100);
}

void TCustomCommX::PortClose()
{
    if (!IsOpen())
        return;
    SetDtrSignal(false);
    SetRtsSignal(false);
    ClearTransBuf();
    ClearReceiveBuf();
    FApi->Sleep(100);
    if (TransThread)
        TransThread->Terminate();
    if (ReceiveThread)
        ReceiveThread->Terminate();
    // The threads are joined here rather than left to end on their own: after this point no
    // thread touches the handle or the component, so both may go right away. A thread that
    // waits for this (GUI) thread to handle a notification gives up once it is terminated.
    TransThread.reset();
    ReceiveThread.reset();
    ReadHandle.reset();
    RecvOverLap = OVERLAPPED{};
    FApi->CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    FApi->Sleep(200);
}

// ---------------------------------------------------------------- transmission

bool TCustomCommX::TransChar(char c)
{
    return TransBlock(&c, 1);
}

bool TCustomCommX::TransString(const QString& s)
{
    if (s.isEmpty())
        return true;
    // One byte per character: Latin-1 keeps 0..255; a character beyond it has no single-byte
    // form and goes as '?'.
    const QByteArray bytes = s.toLatin1();
    return TransBlock(bytes.constData(), static_cast<int>(bytes.size()));
}

bool TCustomCommX::TransBlock(const void* Data, int BufSize)
{
    if (BufSize == 0)
        return true;
    if (BufSize < 0 || !Data)
        return false;
    const auto* data = static_cast<const std::uint8_t*>(Data);
    while (BufSize > 0) {
        if (!IsOpen() || !TransThread)
            return false;
        {
            std::unique_lock lock(Critical2);
            if (TransCnt >= kMaxQueuedChunks) {
                lock.unlock();
                ServeEvents();
                lock.lock();
                // Up to 1 ms, but on as soon as the thread finishes a chunk.
                FTransProgress.wait_for(lock, std::chrono::milliseconds(1),
                                        [this] { return TransCnt < kMaxQueuedChunks; });
                continue;
            }
        }
        // A chunk size of 0 or less would never finish the block; the driver refused it anyway.
        if (FBufLenTrans <= 0)
            return false;
        const int n = std::min(BufSize, FBufLenTrans);
        std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[static_cast<size_t>(n)]);
        if (!block)
            return false;  // not all bytes are queued, so no true
        std::memcpy(block.get(), data, static_cast<size_t>(n));
        {
            const std::lock_guard lock(Critical2);
            TransBufLen += n;
            TransCnt += 1;
        }
        TransThread->PostThreadMessage(CommMsgData, static_cast<size_t>(n), std::move(block));
        BufSize -= n;
        data += n;
    }
    return true;
}

void TCustomCommX::ClearTransBuf()
{
    if (!IsOpen())
        return;
    if (!TransThread) {
        FApi->PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
        return;
    }
    // This waits without serving the event queue, while the transmit thread may be waiting in
    // a line-error notification to this very thread. Such a notification gives up waiting as
    // soon as MsgClearFlg is set (it is still delivered later), so the thread always gets
    // back to discarding its queue and the two never wait on each other.
    TransThread->MsgClearFlg = true;
    for (;;) {
        {
            const std::lock_guard lock(Critical1);
            FApi->PurgeComm(FHandle, PURGE_TXABORT | PURGE_TXCLEAR);
        }
        std::unique_lock lock(Critical2);
        FTransProgress.wait_for(lock, std::chrono::milliseconds(1), [this] { return TransBufLen == 0; });
        if (TransBufLen == 0)
            break;
    }
    TransThread->MsgClearFlg = false;
}

int TCustomCommX::GetTransLength()
{
    if (!IsOpen())
        return 0;
    const std::lock_guard lock(Critical2);
    return TransBufLen;
}

// ---------------------------------------------------------------- reception

int TCustomCommX::ReceiveChar()
{
    std::uint8_t c = 0;
    return ReceiveBlock(&c, 1) == 1 ? c : -1;
}

int TCustomCommX::ReceiveChar(int ms)
{
    std::uint8_t c = 0;
    return ReceiveWithin(&c, 1, std::max(ms, 0)) == 1 ? c : -1;
}

int TCustomCommX::ReceiveBlock(void* Buf, int MaxSize)
{
    return ReceiveWithin(Buf, MaxSize, -1);
}

int TCustomCommX::ReceiveWithin(void* Buf, int MaxSize, int ms)
{
    if (!IsOpen() || !ReceiveThread || !Buf || MaxSize < 0)
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    DWORD read = 0;
    DWORD result = FApi->ReadFile(FHandle, Buf, static_cast<DWORD>(MaxSize), read, RecvOverLap);
    if (result == ERROR_SUCCESS)
        return static_cast<int>(read);
    if (result == ERROR_IO_PENDING) {
        for (;;) {
            result = FApi->GetOverlappedResult(FHandle, RecvOverLap, read, false);
            if (result == ERROR_SUCCESS)
                return static_cast<int>(read);
            if (result != ERROR_IO_INCOMPLETE)
                break;
            ServeEvents();
            // A handler run just now may have closed the port.
            if (!IsOpen() || !ReceiveThread)
                return -1;
            const auto now = Clock::now();
            if (ms >= 0 && now >= until) {
                // The caller's time is up before the port's: the read is ended, as a purge ends
                // it, so that nothing lands in Buf later. A byte that came meanwhile is kept.
                FApi->PurgeComm(FHandle, PURGE_RXABORT);
                result = FApi->GetOverlappedResult(FHandle, RecvOverLap, read, true);
                if (result == ERROR_SUCCESS || result == ERROR_OPERATION_ABORTED)
                    return result == ERROR_SUCCESS ? static_cast<int>(read) : 0;
                break;
            }
            auto wait = kReceiveServeMs;
            if (ms >= 0)
                wait = static_cast<int>(std::min<long long>(
                    wait, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
            // Back at once when a byte arrives.
            FApi->WaitForOverlapped(FHandle, RecvOverLap, static_cast<DWORD>(wait));
        }
    }
    ReportLineErrors();
    return -1;
}

void TCustomCommX::ClearReceiveBuf()
{
    if (IsOpen())
        FApi->PurgeComm(FHandle, PURGE_RXABORT | PURGE_RXCLEAR);
}

int TCustomCommX::GetReceiveLength()
{
    if (!IsOpen())
        return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    FApi->ClearCommError(FHandle, errors, &stat);
    return static_cast<int>(stat.cbInQue);
}

void TCustomCommX::ReportLineErrors()
{
    DWORD errors = 0;
    FApi->ClearCommError(FHandle, errors, nullptr);
    if (const DWORD bits = errors & CommLineErrorBits)
        CommWndProc(CommMsgError, bits);
}

// ---------------------------------------------------------------- lines

void TCustomCommX::SetRtsSignal(bool Signal)
{
    if (IsOpen() && FApi->EscapeCommFunction(FHandle, Signal ? SETRTS : CLRRTS))
        LineSwitched(Signal ? SETRTS : CLRRTS);
}

void TCustomCommX::SetDtrSignal(bool Signal)
{
    if (IsOpen() && FApi->EscapeCommFunction(FHandle, Signal ? SETDTR : CLRDTR))
        LineSwitched(Signal ? SETDTR : CLRDTR);
}

bool TCustomCommX::IsModemSignal(DWORD bit)
{
    if (!IsOpen())
        return false;
    DWORD status = 0;
    FApi->GetCommModemStatus(FHandle, status);
    return (status & bit) != 0;
}

bool TCustomCommX::IsCtsSignal() { return IsModemSignal(MS_CTS_ON); }
bool TCustomCommX::IsDsrSignal() { return IsModemSignal(MS_DSR_ON); }
bool TCustomCommX::IsRingSignal() { return IsModemSignal(MS_RING_ON); }
bool TCustomCommX::IsRlsdSignal() { return IsModemSignal(MS_RLSD_ON); }

bool TCustomCommX::HasModemLines()
{
    DWORD status = 0;
    return IsOpen() && FApi->GetCommModemStatus(FHandle, status);
}

bool TCustomCommX::ModemControl(DWORD function)
{
    if (!IsOpen() || !FApi->EscapeCommFunction(FHandle, function))
        return false;
    LineSwitched(function);
    return true;
}

void TCustomCommX::Delay(int ms)
{
    if (ms > 0)
        FApi->Sleep(static_cast<DWORD>(ms));
}

void TCustomCommX::SendBreak()
{
    if (!IsOpen())
        return;
    FApi->SetCommBreak(FHandle);
    FApi->Sleep(300);
    FApi->ClearCommBreak(FHandle);
}

int TCustomCommX::HalfWaitTim() const
{
    return TransThread ? TransThread->HalfWaitTim.load() : 0;
}

// ---------------------------------------------------------------- notifications

void TCustomCommX::ServeEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void TCustomCommX::SendFromWorker(unsigned message, std::intptr_t lParam, const std::function<bool()>& abandon)
{
    struct TDelivery {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Handled = false;
    };
    auto delivery = std::make_shared<TDelivery>();
    // The hidden window is the context: a message still queued when the component goes is
    // dropped with the window.
    QMetaObject::invokeMethod(
        FHWnd.get(),
        [this, message, lParam, delivery] {
            CommWndProc(message, lParam);
            {
                const std::lock_guard lock(delivery->Mutex);
                delivery->Handled = true;
            }
            delivery->Done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(delivery->Mutex);
    while (!delivery->Handled && !abandon())
        delivery->Done.wait_for(lock, std::chrono::milliseconds(2));
}

void TCustomCommX::CommWndProc(unsigned message, std::intptr_t lParam)
{
    switch (message) {
    case CommMsgData: DoReceive(); break;
    case CommMsgBreak: DoBreak(); break;
    case CommMsgError: DoError(static_cast<int>(lParam)); break;
    default: break;
    }
}

void TCustomCommX::DoReceive()
{
    if (!IsOpen() || !OnReceive)
        return;
    if (const int size = GetReceiveLength())
        OnReceive(this, size);
}

void TCustomCommX::DoBreak()
{
    if (IsOpen() && OnBreak)
        OnBreak(this);
}

void TCustomCommX::DoError(int errorState)
{
    if (IsOpen() && OnError)
        OnError(this, errorState);
}
