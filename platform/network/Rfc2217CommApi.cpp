#include "platform/network/Rfc2217CommApi.h"

#include "platform/ComPortMap.h"
#include "platform/CommRequests.h"
#include "platform/SyncEvent.h"
#include "platform/network/Socket.h"
#include "platform/network/TelnetCodec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

using namespace comm;
using Clock = std::chrono::steady_clock;

namespace {


// NOTIFY-LINESTATE bits.
constexpr std::uint8_t kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08, kLineBreak = 0x10;
// NOTIFY-MODEMSTATE bits.
constexpr std::uint8_t kModemCts = 0x10, kModemDsr = 0x20, kModemRing = 0x40, kModemDcd = 0x80;

// The receive queue's size until SetupComm gives one, as a serial driver's default.
constexpr std::size_t kDefaultInQueue = 4096;
// A full queue waits this long for its reader before bytes are dropped: the network hands over
// in bursts what a line delivers byte by byte, and a reader that is about to take them loses none.
constexpr auto kFullQueueGrace = std::chrono::milliseconds(100);

std::uint8_t ParityValue(BYTE parity)
{
    return parity <= SPACEPARITY ? static_cast<std::uint8_t>(parity + 1) : 0;
}

std::uint8_t StopSizeValue(BYTE stopBits)
{
    switch (stopBits) {
    case ONESTOPBIT: return 1;
    case TWOSTOPBITS: return 2;
    case ONE5STOPBITS: return 3;
    default: return 0;
    }
}

std::uint8_t FlowValue(DWORD flags)
{
    if (flags & dcbflag::fOutxCtsFlow)
        return telnet::ControlFlowHardware;
    if (flags & (dcbflag::fOutX | dcbflag::fInX))
        return telnet::ControlFlowXonXoff;
    return telnet::ControlFlowNone;
}

} // namespace

// One connection to a server. A reader thread of its own takes everything the server sends,
// so that answers to line settings arrive while the owner's thread waits for them and a closed
// connection is seen at once, whoever is waiting.
struct TRfc2217CommApi::TConnection : TPort {
    explicit TConnection(TSocket socket, QString url) : Socket(std::move(socket)), Url(std::move(url)) {}
    ~TConnection() override
    {
        {
            const std::lock_guard lock(Mutex);
            Stopping = true;
        }
        Changed.notify_all();
        Stop.Set();
        Socket.Shutdown();
        if (Reader.joinable())
            Reader.join();
    }

    void Start() { Reader = std::thread([this] { Read(); }); }
    void Read();
    void Handle(const telnet::TOptionEvent& event, telnet::TBytes& answers);  // with Mutex
    // How many bytes the reader takes from the socket next: what the queue has room for, after
    // a grace for its reader when it is full; a full buffer while bytes are being dropped.
    std::size_t ReadSize(std::size_t buffer);
    void Queue(const telnet::TBytes& data);  // with Mutex
    // The queue's reader took bytes (with Mutex): a reader thread waiting for room goes on.
    void Taken()
    {
        RxDropping = false;
        if (RoomWanted)
            Changed.notify_all();
    }
    void MarkGone();
    // Sends bytes whole, in order with every other sender; false when the connection is gone,
    // the deadline passed or the abort generation changed first. sent: bytes that left.
    bool Send(const telnet::TBytes& bytes, Clock::time_point deadline, const std::atomic<std::uint64_t>* abort,
              std::uint64_t generation, std::size_t& sent);
    // How long a request may wait for the socket to take it: not at all once the server has
    // gone quiet, so that a stalled server costs one wait and not one per request.
    int SendMs(int ms)
    {
        const std::lock_guard lock(Mutex);
        return Quiet ? 0 : ms;
    }
    bool Send(const telnet::TBytes& bytes, int ms)
    {
        std::size_t sent = 0;
        return Send(bytes, Clock::now() + std::chrono::milliseconds(ms), nullptr, 0, sent);
    }

    TSocket Socket;
    const QString Url;
    std::atomic<bool> Stopping{false};
    TEvent Stop{true};
    TEvent RxWake{true};     // data arrived or the connection ended: a read may finish
    TEvent EventWake{true};  // the same, and line events, for the event wait
    std::thread Reader;
    std::mutex SendMutex;

    // Mutex (the record's) guards everything below.
    std::condition_variable Changed;
    telnet::TNegotiator Negotiator;
    std::deque<std::uint8_t> Rx;
    std::size_t RxLimit = kDefaultInQueue;  // the input queue's size (SetupComm)
    bool RxDropping = false;   // the queue stayed full: bytes are dropped until it has room
    bool RoomWanted = false;   // the connection's reader waits for room in the queue
    bool Quiet = false;        // an answer did not come, and nothing has come since
    std::uint64_t RxTotal = 0;      // bytes received ever, for EV_RXCHAR
    std::uint64_t RxTotalSeen = 0;  // as far as the event wait has reported
    DWORD LineErrors = 0;  // for ClearCommError
    DWORD EventBits = 0;   // for the event wait
    DWORD ModemStatus = 0;
    std::array<std::uint64_t, 16> Replies{};  // per command: answers received
    std::array<telnet::TBytes, 16> ReplyValue{};
    // SET-CONTROL answers by value: the answers to switches sent without waiting (the flow
    // control, a switch that timed out) may come late, and must not count for another.
    std::array<std::uint64_t, 256> ControlReplies{};
    int ModemLines = -1;        // -1 not known yet, 0 none, 1 present
    bool ProbePending = false;  // a DTR state query is out
    bool PurgeAnswered = true;  // the server answers purges (until one goes unanswered)
    DCB Last{};
    bool HaveDcb = false;
    int SentFlow = -1, SentDtr = -1, SentRts = -1;
};

namespace {

TRfc2217CommApi::TConnection& ConnectionOf(TEmulatedCommApi::TPort& port)
{
    return static_cast<TRfc2217CommApi::TConnection&>(port);
}

} // namespace

void TRfc2217CommApi::TConnection::MarkGone()
{
    {
        const std::lock_guard lock(Mutex);
        Gone = true;
    }
    Changed.notify_all();
    RxWake.Set();
    EventWake.Set();
}

void TRfc2217CommApi::TConnection::Read()
{
    telnet::TDecoder decoder;
    std::array<std::uint8_t, 4096> buffer{};
    telnet::TBytes data;
    std::vector<telnet::TOptionEvent> events;
    while (!Stopping) {
        if (Socket.Wait(false, &Stop, -1) != TSocket::TWait::Ready)
            continue;
        const std::size_t size = ReadSize(buffer.size());
        if (Stopping)
            break;
        std::size_t n = 0;
        const TSocket::TResult result = Socket.Receive(buffer.data(), size, n);
        if (result == TSocket::TResult::WouldBlock)
            continue;
        if (result != TSocket::TResult::Done) {
            MarkGone();
            return;
        }
        data.clear();
        events.clear();
        decoder.Feed(std::span(buffer.data(), n), data, events);
        telnet::TBytes answers;
        bool lineEvent = false;
        {
            const std::lock_guard lock(Mutex);
            Quiet = false;
            for (const telnet::TOptionEvent& event : events) {
                const DWORD before = EventBits;
                Handle(event, answers);
                lineEvent = lineEvent || EventBits != before;
            }
            Queue(data);
        }
        Changed.notify_all();
        if (!data.empty())
            RxWake.Set();
        if (!data.empty() || lineEvent)
            EventWake.Set();
        if (!answers.empty())
            Send(answers, 1000);
    }
}

std::size_t TRfc2217CommApi::TConnection::ReadSize(std::size_t buffer)
{
    std::unique_lock lock(Mutex);
    const auto room = [this] { return Rx.size() < RxLimit; };
    if (!room() && !RxDropping) {
        // Bytes left in the socket wait there (the server's line runs on regardless); the
        // answers to settings behind them wait at most this long.
        RoomWanted = true;
        Changed.wait_for(lock, kFullQueueGrace, [&] { return room() || Stopping; });
        RoomWanted = false;
        RxDropping = !room();
    }
    // Telnet's escapes only shrink what arrives, so the data of this many bytes fits.
    return room() ? std::min(buffer, RxLimit - Rx.size()) : buffer;
}

void TRfc2217CommApi::TConnection::Queue(const telnet::TBytes& data)
{
    // A serial driver's full input queue loses what comes next and says so (CE_RXOVER), so
    // that a server flooding the line costs no memory.
    const std::size_t room = Rx.size() < RxLimit ? RxLimit - Rx.size() : 0;
    const std::size_t kept = std::min(room, data.size());
    Rx.insert(Rx.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
    RxTotal += kept;
    if (kept < data.size())
        LineErrors |= CE_RXOVER;
}

void TRfc2217CommApi::TConnection::Handle(const telnet::TOptionEvent& event, telnet::TBytes& answers)
{
    if (event.Verb != telnet::SB) {
        const telnet::TBytes answer = Negotiator.Receive(event.Verb, event.Option);
        answers.insert(answers.end(), answer.begin(), answer.end());
        return;
    }
    if (event.Option != telnet::OptComPort || event.Payload.empty() || event.Payload[0] < telnet::ServerReply)
        return;
    const std::uint8_t command = event.Payload[0] - telnet::ServerReply;
    const std::uint8_t value = event.Payload.size() > 1 ? event.Payload[1] : 0;
    switch (command) {
    case telnet::NotifyLineState:
        if (value & kLineOverrun)
            LineErrors |= CE_OVERRUN;
        if (value & kLineParity)
            LineErrors |= CE_RXPARITY;
        if (value & kLineFraming)
            LineErrors |= CE_FRAME;
        if (value & kLineBreak)
            LineErrors |= CE_BREAK;
        if (value & (kLineOverrun | kLineParity | kLineFraming))
            EventBits |= EV_ERR;
        if (value & kLineBreak)
            EventBits |= EV_BREAK;
        return;
    case telnet::NotifyModemState:
        ModemStatus = ((value & kModemCts) ? MS_CTS_ON : 0) | ((value & kModemDsr) ? MS_DSR_ON : 0) |
                      ((value & kModemRing) ? MS_RING_ON : 0) | ((value & kModemDcd) ? MS_RLSD_ON : 0);
        return;
    case telnet::SetControl:
        if (ProbePending) {
            // A line with modem lines tells the DTR state; a server in front of one without
            // them gives back something else (ser2net repeats the query).
            ProbePending = false;
            ModemLines = value == telnet::ControlDtrOn || value == telnet::ControlDtrOff ? 1 : 0;
        }
        ++ControlReplies[value];
        break;
    default:
        break;
    }
    if (command < Replies.size()) {
        ++Replies[command];
        ReplyValue[command].assign(event.Payload.begin() + 1, event.Payload.end());
    }
}

bool TRfc2217CommApi::TConnection::Send(const telnet::TBytes& bytes, Clock::time_point deadline,
                                        const std::atomic<std::uint64_t>* abort, std::uint64_t generation,
                                        std::size_t& sent)
{
    sent = 0;
    const std::lock_guard lock(SendMutex);
    while (sent < bytes.size()) {
        {
            const std::lock_guard state(Mutex);
            if (Gone)
                return false;
        }
        if (abort && abort->load() != generation)
            return false;
        std::size_t n = 0;
        const TSocket::TResult result = Socket.Send(bytes.data() + sent, bytes.size() - sent, n);
        if (result == TSocket::TResult::Done) {
            sent += n;
            continue;
        }
        if (result != TSocket::TResult::WouldBlock) {
            MarkGone();
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            // The server takes nothing: as good as silent, so that nothing else waits on it.
            const std::lock_guard state(Mutex);
            Quiet = true;
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        Socket.Wait(true, nullptr, static_cast<int>(std::min<long long>(left, 50)));
    }
    return true;
}

TRfc2217CommApi::TRfc2217CommApi(TTiming timing) : FTiming(timing) {}
TRfc2217CommApi::TRfc2217CommApi() : TRfc2217CommApi(TTiming{}) {}
TRfc2217CommApi::~TRfc2217CommApi() = default;

std::shared_ptr<TEmulatedCommApi::TPort> TRfc2217CommApi::OpenPort(const QString& path, DWORD /*share*/, DWORD& error)
{
    // Sharing is the server's business: it lets one client at a time use its line.
    auto fail = [&error](DWORD e) {
        error = e;
        return nullptr;
    };
    const int number = ComNumberOfPath(path);
    const QString target = number > 0 ? ResolveComPort(number) : QString();
    if (!IsNetworkPortUrl(target))
        return fail(ERROR_FILE_NOT_FOUND);
    const std::optional<TNetworkPort> where = ParseNetworkPortUrl(target);
    if (!where)
        return fail(ERROR_BAD_NETPATH);

    DWORD connectError = ERROR_SUCCESS;
    TSocket socket = TSocket::Connect(where->Host.toStdString(), where->Port, FTiming.ConnectMs, connectError);
    if (!socket.Valid())
        return fail(connectError);
    const QString url = NetworkPortUrl(*where);
    auto c = std::make_shared<TConnection>(std::move(socket), url);
    // The requests go out before the reader can answer the server's own greeting.
    const telnet::TBytes opening = c->Negotiator.Start();
    c->Send(opening, FTiming.NegotiationMs);
    c->Start();
    {
        std::unique_lock lock(c->Mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(FTiming.NegotiationMs);
        c->Changed.wait_until(lock, deadline, [&c] {
            return c->Gone || c->Negotiator.Complete() || c->Negotiator.ComPortRefused() || c->Negotiator.BinaryRefused();
        });
        if (c->Negotiator.ComPortRefused() || c->Negotiator.BinaryRefused())
            return fail(ERROR_BAD_NET_RESP);
        // A server that completed the negotiation has opened the port, even when it hangs up
        // at once: its end is then the port's end, reported as any later one is, and the
        // outcome does not hang on which of the two the wait saw first.
        if (!c->Negotiator.Complete())
            return fail(c->Gone ? ERROR_NETNAME_DELETED : ERROR_SEM_TIMEOUT);
    }

    // Line errors and breaks reported as they happen; the modem lines as they change.
    telnet::TBytes setup = telnet::ComPortCommand(telnet::SetLineStateMask, kLineOverrun | kLineParity | kLineFraming | kLineBreak);
    const telnet::TBytes modemMask = telnet::ComPortCommand(telnet::SetModemStateMask, 0xF0);
    setup.insert(setup.end(), modemMask.begin(), modemMask.end());
    {
        const std::lock_guard known(FKnownMutex);
        const auto it = FModemLines.find(url);
        const std::lock_guard lock(c->Mutex);
        if (it != FModemLines.end()) {
            c->ModemLines = it->second ? 1 : 0;
        } else {
            // Asked now, so that the answer is there by the time anyone needs it.
            c->ProbePending = true;
            const telnet::TBytes query = telnet::ComPortCommand(telnet::SetControl, telnet::ControlDtrQuery);
            setup.insert(setup.end(), query.begin(), query.end());
        }
    }
    if (!c->Send(setup, FTiming.ReplyMs)) {
        const std::lock_guard lock(c->Mutex);
        if (!c->Gone)
            return fail(ERROR_NETNAME_DELETED);
    }

    return c;
}

bool TRfc2217CommApi::ReadState(TPort& port, DCB& dcb)
{
    TConnection* const c = &ConnectionOf(port);
    const std::lock_guard lock(c->Mutex);
    if (c->HaveDcb) {
        dcb = c->Last;
    } else {
        // What the server's line is set to is not known before the first setting; the usual
        // start of a line is assumed.
        dcb = DCB{};
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Flags = dcbflag::fBinary;
    }
    dcb.DCBlength = sizeof(DCB);
    return true;
}

bool TRfc2217CommApi::ApplyState(TPort& port, const DCB& dcb)
{
    TConnection* const c = &ConnectionOf(port);
    const std::uint8_t parity = ParityValue(dcb.Parity);
    const std::uint8_t stop = StopSizeValue(dcb.StopBits);
    if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || parity == 0 || stop == 0)
        return false;

    // All four settings go together and every answer is awaited: no byte leaves at the new
    // rate before the server's line runs at it.
    constexpr std::uint8_t commands[] = {telnet::SetBaudRate, telnet::SetDataSize, telnet::SetParity, telnet::SetStopSize};
    const telnet::TBytes expected[] = {
        {static_cast<std::uint8_t>(dcb.BaudRate >> 24), static_cast<std::uint8_t>(dcb.BaudRate >> 16),
         static_cast<std::uint8_t>(dcb.BaudRate >> 8), static_cast<std::uint8_t>(dcb.BaudRate)},
        {dcb.ByteSize}, {parity}, {stop}};
    std::array<std::uint64_t, 4> before{};
    {
        const std::lock_guard lock(c->Mutex);
        if (c->Gone)
            return false;
        for (std::size_t i = 0; i < 4; ++i)
            before[i] = c->Replies[commands[i]];
    }
    telnet::TBytes request = telnet::SetBaudRateCommand(dcb.BaudRate);
    for (std::size_t i = 1; i < 4; ++i) {
        const telnet::TBytes one = telnet::ComPortCommand(commands[i], expected[i]);
        request.insert(request.end(), one.begin(), one.end());
    }
    if (!c->Send(request, c->SendMs(FTiming.ReplyMs)))
        return false;
    {
        std::unique_lock lock(c->Mutex);
        const auto deadline = Clock::now() + std::chrono::milliseconds(FTiming.ReplyMs);
        const bool answered = c->Changed.wait_until(lock, deadline, [&] {
            if (c->Gone)
                return true;
            for (std::size_t i = 0; i < 4; ++i) {
                if (c->Replies[commands[i]] == before[i])
                    return false;
            }
            return true;
        });
        // Unanswered (ignored) or answered with another value (refused): the line does not run
        // as asked, and nothing may be sent as if it did.
        if (!answered)
            c->Quiet = true;
        if (!answered || c->Gone)
            return false;
        for (std::size_t i = 0; i < 4; ++i) {
            if (c->ReplyValue[commands[i]] != expected[i])
                return false;
        }
    }

    const int flow = FlowValue(dcb.Flags);
    const int dtr = dcbflag::DtrControl(dcb.Flags) == DTR_CONTROL_DISABLE ? 0 : 1;
    const DWORD rtsMode = dcbflag::RtsControl(dcb.Flags);
    const int rts = rtsMode == RTS_CONTROL_ENABLE ? 1 : rtsMode == RTS_CONTROL_DISABLE ? 0 : -1;
    bool flowChanged = false, dtrChanged = false, rtsChanged = false;
    {
        const std::lock_guard lock(c->Mutex);
        flowChanged = std::exchange(c->SentFlow, flow) != flow;
        dtrChanged = std::exchange(c->SentDtr, dtr) != dtr;
        rtsChanged = rts >= 0 && std::exchange(c->SentRts, rts) != rts;
        c->Last = dcb;
        c->HaveDcb = true;
    }
    if (flowChanged)
        c->Send(telnet::ComPortCommand(telnet::SetControl, static_cast<std::uint8_t>(flow)), c->SendMs(FTiming.ReplyMs));
    // The lines in their fixed modes, as a local port has them; a line without modem lines
    // has nothing to switch.
    if (dtrChanged)
        Control(*c, dtr ? telnet::ControlDtrOn : telnet::ControlDtrOff, true);
    if (rtsChanged)
        Control(*c, rts ? telnet::ControlRtsOn : telnet::ControlRtsOff, true);
    return true;
}

bool TRfc2217CommApi::HasModemLines(TConnection& c)
{
    std::unique_lock lock(c.Mutex);
    if (c.ModemLines < 0 && c.ProbePending) {
        c.Changed.wait_for(lock, std::chrono::milliseconds(FTiming.ControlMs), [&c] { return !c.ProbePending || c.Gone; });
        if (c.ProbePending) {
            c.ProbePending = false;
            c.ModemLines = 0;  // no answer at all: a line without modem lines
            c.Quiet = true;
        }
    }
    const bool lines = c.ModemLines > 0;
    lock.unlock();
    const std::lock_guard known(FKnownMutex);
    FModemLines[c.Url] = lines;
    return lines;
}

bool TRfc2217CommApi::Control(TConnection& c, std::uint8_t value, bool linesOnly)
{
    if (linesOnly && !HasModemLines(c))
        return false;
    std::uint64_t before = 0;
    {
        const std::lock_guard lock(c.Mutex);
        if (c.Gone)
            return false;
        before = c.ControlReplies[value];
    }
    if (!c.Send(telnet::ComPortCommand(telnet::SetControl, value), c.SendMs(FTiming.ReplyMs)))
        return false;
    // The server confirms a switch with the state it set; another value is no confirmation.
    std::unique_lock lock(c.Mutex);
    const bool answered = c.Changed.wait_for(lock, std::chrono::milliseconds(FTiming.ControlMs),
                                             [&] { return c.Gone || c.ControlReplies[value] != before; });
    if (c.Gone)
        return false;
    if (!answered) {
        c.Quiet = true;
        // The server never answers for this line: from now on it counts as one without modem
        // lines, so that nothing waits here again.
        if (linesOnly) {
            c.ModemLines = 0;
            lock.unlock();
            const std::lock_guard known(FKnownMutex);
            FModemLines[c.Url] = false;
        }
        return false;
    }
    return true;
}

bool TRfc2217CommApi::ResizeQueues(TPort& port, DWORD inQueue, DWORD /*outQueue*/)
{
    // Bytes already queued beyond a smaller size stay to be read; the queue grows no further.
    TConnection& c = ConnectionOf(port);
    const std::lock_guard lock(c.Mutex);
    c.RxLimit = inQueue;
    return true;
}

bool TRfc2217CommApi::Purge(TPort& port, DWORD flags)
{
    TConnection* const c = &ConnectionOf(port);
    if (flags & PURGE_RXABORT)
        c->RxWake.Set();
    const bool rx = flags & PURGE_RXCLEAR;
    const bool tx = flags & PURGE_TXCLEAR;
    std::uint64_t before = 0;
    bool wait = false;
    {
        const std::lock_guard lock(c->Mutex);
        if (rx) {
            c->Rx.clear();
            c->Taken();
        }
        if (c->Gone)
            return false;
        before = c->Replies[telnet::PurgeData];
        // A server that has said nothing since an answer went missing has no old bytes on
        // their way either: a close of a stalled line waits once, not at every step.
        wait = rx && c->PurgeAnswered && !c->Quiet;
    }
    if (!rx && !tx)
        return true;
    const std::uint8_t value = rx && tx ? telnet::PurgeBoth : rx ? telnet::PurgeReceive : telnet::PurgeTransmit;
    if (!c->Send(telnet::ComPortCommand(telnet::PurgeData, value), c->SendMs(FTiming.ControlMs)))
        return false;
    if (!wait)
        return true;
    // Bytes the server sent before it purged are still on their way: everything before its
    // answer is old.
    std::unique_lock lock(c->Mutex);
    const bool answered = c->Changed.wait_for(lock, std::chrono::milliseconds(FTiming.ControlMs),
                                              [&] { return c->Gone || c->Replies[telnet::PurgeData] != before; });
    if (!answered) {
        c->PurgeAnswered = false;
        c->Quiet = true;
    }
    c->Rx.clear();
    c->Taken();
    return !c->Gone;
}

DWORD TRfc2217CommApi::TakeLineErrors(TPort& port, COMSTAT* stat)
{
    TConnection& c = ConnectionOf(port);
    const std::lock_guard lock(c.Mutex);
    if (stat)
        stat->cbInQue = static_cast<DWORD>(c.Rx.size());
    return std::exchange(c.LineErrors, 0);
}

bool TRfc2217CommApi::Escape(TPort& port, DWORD function)
{
    TConnection* const c = &ConnectionOf(port);
    switch (function) {
    case SETDTR: return Control(*c, telnet::ControlDtrOn, true);
    case CLRDTR: return Control(*c, telnet::ControlDtrOff, true);
    case SETRTS: return Control(*c, telnet::ControlRtsOn, true);
    case CLRRTS: return Control(*c, telnet::ControlRtsOff, true);
    case SETBREAK: return Control(*c, telnet::ControlBreakOn, false);
    case CLRBREAK: return Control(*c, telnet::ControlBreakOff, false);
    default: return false;
    }
}

bool TRfc2217CommApi::ModemStatus(TPort& port, DWORD& status)
{
    TConnection& c = ConnectionOf(port);
    if (!HasModemLines(c))
        return false;
    const std::lock_guard lock(c.Mutex);
    if (c.Gone)
        return false;
    status = c.ModemStatus;
    return true;
}

void TRfc2217CommApi::Transmit(TPort& port, OVERLAPPED& ov)
{
    TConnection* const c = &ConnectionOf(port);
    const DWORD size = ov.Length;
    // Sent here and now: the socket takes a page's bytes at once, so the request never waits.
    const auto deadline = ov.HasDeadline ? ov.Deadline : Clock::time_point::max();
    const auto* bytes = static_cast<const std::uint8_t*>(ov.WriteData);
    telnet::TBytes escaped;
    telnet::AppendEscaped(escaped, std::span(bytes, size));
    std::size_t sent = 0;
    const bool all = c->Send(escaped, deadline, &c->TxAbort, ov.AbortGeneration, sent);
    // The count is of the caller's bytes: an escaped 0xFF counts once both of its bytes left.
    DWORD moved = 0;
    for (std::size_t at = 0; moved < size; ++moved) {
        const std::size_t width = bytes[moved] == telnet::IAC ? 2 : 1;
        if (at + width > sent)
            break;
        at += width;
    }
    ov.Transferred = moved;
    if (all)
        Finish(ov, ERROR_SUCCESS);
    else if (c->TxAbort.load() != ov.AbortGeneration)
        Finish(ov, ERROR_OPERATION_ABORTED);
    else
        Finish(ov, c->Gone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS);  // a time-out ends it short
}

DWORD TRfc2217CommApi::Receive(TPort& port, std::uint8_t* buffer, DWORD size, DWORD& taken)
{
    TConnection& c = ConnectionOf(port);
    const std::lock_guard lock(c.Mutex);
    const std::size_t n = std::min<std::size_t>(size, c.Rx.size());
    std::copy_n(c.Rx.begin(), n, buffer);
    c.Rx.erase(c.Rx.begin(), c.Rx.begin() + static_cast<std::ptrdiff_t>(n));
    if (n > 0)
        c.Taken();
    taken = static_cast<DWORD>(n);
    return ERROR_SUCCESS;
}

DWORD TRfc2217CommApi::TakeLineEvents(TPort& port, DWORD /*mask*/)
{
    TConnection& c = ConnectionOf(port);
    const std::lock_guard lock(c.Mutex);
    DWORD fired = std::exchange(c.EventBits, 0);
    if (c.RxTotal > c.RxTotalSeen)
        fired |= EV_RXCHAR;
    c.RxTotalSeen = c.RxTotal;
    return fired;
}

namespace {

TEvent& WakeOf(TRfc2217CommApi::TConnection& c, const OVERLAPPED& ov)
{
    return ov.Op == OVERLAPPED::Kind::CommEvent ? c.EventWake : c.RxWake;
}

} // namespace

void TRfc2217CommApi::Arm(TPort& port, OVERLAPPED& ov)
{
    WakeOf(ConnectionOf(port), ov).Reset();
}

void TRfc2217CommApi::AwaitChange(TPort& port, OVERLAPPED& ov, std::optional<Clock::time_point> until)
{
    const int timeout = !until ? -1
                               : static_cast<int>(std::max<long long>(
                                     0, std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count()));
    TEvent::WaitAny(&WakeOf(ConnectionOf(port), ov), ov.hEvent, timeout);
}
