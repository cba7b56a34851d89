/*
 * Runs a port's sending and event watching on two threads beside the owner's. Chunks queued by the
 * owner are written in turn, and the counts it waits on fall as each is finished or discarded.
 * Line errors, breaks and arrivals go back through SendFromWorker, which holds the worker until
 * the owner's thread has handled them or the worker gives up. Terminate has to come before Join,
 * since neither loop ends by itself.
 */
#include "serial/CommThreads.h"

#include "serial/CommX.h"

#include <algorithm>

using namespace comm;

// ---------------------------------------------------------------- transmit thread

TCommTransThread::TCommTransThread(TCustomCommX& Owner, HANDLE Handle)
    : FOwner(Owner), CommHandle(Handle)
{
    FOverlapped.hEvent = &FEvent;
}

TCommTransThread::~TCommTransThread()
{
    Terminate();
    Join();
}

void TCommTransThread::Start()
{
    FThread = std::thread([this] { Execute(); });
}

void TCommTransThread::PostThreadMessage(unsigned message, std::size_t wParam, std::unique_ptr<std::uint8_t[]> block)
{
    {
        const std::lock_guard lock(FQueueMutex);
        FQueue.push_back({message, wParam, std::move(block)});
    }
    FQueueCv.notify_one();
}

void TCommTransThread::Terminate()
{
    Terminated = true;
    // The wait in Execute looks only at the queue, so the flag alone would leave an idle thread
    // asleep.
    PostThreadMessage(CommMsgBreak, 0, nullptr);
}

void TCommTransThread::Join()
{
    if (FThread.joinable())
        FThread.join();
}

void TCommTransThread::Execute()
{
    while (!Terminated) {
        // A batch is everything sent until the queue runs empty; the half-duplex line is switched
        // once around it, not for each chunk.
        bool batch = false;
        {
            std::unique_lock lock(FQueueMutex);
            FQueueCv.wait(lock, [this] { return !FQueue.empty(); });
        }
        for (;;) {
            TMessage message;
            {
                const std::lock_guard lock(FQueueMutex);
                if (FQueue.empty())
                    break;
                message = std::move(FQueue.front());
                FQueue.pop_front();
            }
            if (message.Number != CommMsgData)
                continue;
            if (!Abandoned()) {
                if (!batch) {
                    batch = true;
                    BeginHalfDuplex();
                }
                WriteChunk(message.Block.get(), static_cast<DWORD>(message.WParam));
            }
            message.Block.reset();
            {
                const std::lock_guard lock(FOwner.Critical2);
                // Chunks dropped unsent are counted off too: ClearTransBuf waits for TransBufLen
                // to reach 0, and TransBlock for TransCnt to fall below its limit.
                FOwner.TransBufLen = std::max(0, FOwner.TransBufLen - static_cast<int>(message.WParam));
                if (FOwner.TransCnt > 0)
                    --FOwner.TransCnt;
            }
            FOwner.FTransProgress.notify_all();
        }
        if (batch)
            EndHalfDuplex();
    }
    // No wait here: PortClose joins this thread and then waits on its own.
}

// After a line error the rest of the chunk is tried again: if 40 of 100 bytes went out, the next
// round sends the other 60.
void TCommTransThread::WriteChunk(const std::uint8_t* p, DWORD n)
{
    ICommApi& api = *FOwner.FApi;
    while (!Abandoned()) {
        FEvent.Reset();
        DWORD written = 0;
        DWORD result = ERROR_SUCCESS;
        {
            // Critical1 covers only the start of the write, not the wait below, so that
            // ClearTransBuf can take it and purge a pending write.
            const std::lock_guard lock(FOwner.Critical1);
            result = api.WriteFile(CommHandle, p, n, written, FOverlapped);
        }
        if (result == ERROR_SUCCESS)
            return;
        if (result != ERROR_IO_PENDING) {
            ReportLineErrors();
            return;
        }
        api.WaitForOverlapped(CommHandle, FOverlapped, INFINITE);
        result = api.GetOverlappedResult(CommHandle, FOverlapped, written, false);
        if (result == ERROR_SUCCESS)
            return;  // possibly short: the write time-out ended it, and that ends the chunk
        ReportLineErrors();
        if (written >= n)
            return;
        p += written;
        n -= written;
    }
}

void TCommTransThread::BeginHalfDuplex()
{
    const TCommFlowCtrls mode = FOwner.FFlowCtrl.load();
    if (mode != cfcHalfHigh && mode != cfcHalfLow)
        return;
    ICommApi& api = *FOwner.FApi;
    api.Sleep(50);
    api.EscapeCommFunction(CommHandle, mode == cfcHalfHigh ? SETRTS : CLRRTS);
    api.Sleep(static_cast<DWORD>(HalfWaitTim.load()));
}

void TCommTransThread::EndHalfDuplex()
{
    const TCommFlowCtrls mode = FOwner.FFlowCtrl.load();
    if (mode != cfcHalfHigh && mode != cfcHalfLow)
        return;
    ICommApi& api = *FOwner.FApi;
    // HalfWaitTim is a little over one character's time, at 9600 bit/s 1000 / 960 + 1 = 2 ms,
    // which lets the last character out before RTS turns back.
    api.Sleep(static_cast<DWORD>(HalfWaitTim.load()));
    api.EscapeCommFunction(CommHandle, mode == cfcHalfHigh ? CLRRTS : SETRTS);
}

void TCommTransThread::ReportLineErrors()
{
    DWORD errors = 0;
    FOwner.FApi->ClearCommError(CommHandle, errors, nullptr);
    if (const DWORD bits = errors & CommLineErrorBits)
        FOwner.SendFromWorker(CommMsgError, bits, [this] { return Abandoned(); });
}

// ---------------------------------------------------------------- receive thread

TCommReceiveThread::TCommReceiveThread(TCustomCommX& Owner, HANDLE Handle)
    : FOwner(Owner), CommHandle(Handle)
{
    // Port events and termination share this one event, so that Terminate also ends a wait for the
    // port; the Terminated flag then tells the two apart.
    FOverlapped.hEvent = &ExitHandle;
}

TCommReceiveThread::~TCommReceiveThread()
{
    Terminate();
    Join();
}

void TCommReceiveThread::Start()
{
    FThread = std::thread([this] { Execute(); });
}

void TCommReceiveThread::Terminate()
{
    Terminated = true;
    ExitHandle.Set();
}

void TCommReceiveThread::Join()
{
    if (FThread.joinable())
        FThread.join();
}

void TCommReceiveThread::Execute()
{
    ICommApi& api = *FOwner.FApi;
    auto abandon = [this] { return Terminated.load(); };
    while (!Terminated) {
        DWORD mask = 0;
        const DWORD result = api.WaitCommEvent(CommHandle, &mask, FOverlapped);
        if (result == ERROR_IO_PENDING)
            api.WaitForOverlapped(CommHandle, FOverlapped, INFINITE);
        else if (result != ERROR_SUCCESS)
            ExitHandle.Wait(-1);  // the port cannot report events: wait for the close
        if (Terminated)
            break;
        DWORD errors = 0;
        api.ClearCommError(CommHandle, errors, nullptr);
        if (const DWORD bits = errors & CommLineErrorBits)
            FOwner.SendFromWorker(CommMsgError, bits, abandon);
        if (mask & EV_BREAK)
            FOwner.SendFromWorker(CommMsgBreak, mask, abandon);
        // No count goes along: DoReceive asks for the queue's length when it runs, and stays
        // silent if the characters were already read.
        if (mask & EV_RXCHAR)
            FOwner.SendFromWorker(CommMsgData, 0, abandon);
    }
    // In Win32 a new mask ends a pending WaitCommEvent, whose overlapped record lives in this
    // object. The handle is still open here, as PortClose joins the thread before closing it.
    api.SetCommMask(CommHandle, 0);
}
