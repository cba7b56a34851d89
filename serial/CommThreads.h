#pragma once
// The two worker threads of an open TCustomCommX: the transmit thread writes queued chunks in
// order, the receive thread watches the port's events and notifies the owner's thread.

#include "platform/CommApi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class TCustomCommX;

inline constexpr unsigned CommMsgData = 0x500;   // chunk to transmit / characters arrived
inline constexpr unsigned CommMsgBreak = 0x501;  // wake the transmit thread / break detected
inline constexpr unsigned CommMsgError = 0x502;  // line errors (lParam)
// CE_IOE: the device has gone (unplugged), so that the owner ends its work at once.
inline constexpr comm::DWORD CommLineErrorBits = comm::CE_OVERRUN | comm::CE_RXPARITY | comm::CE_FRAME | comm::CE_IOE;

class TCommTransThread {
public:
    TCommTransThread(TCustomCommX& Owner, comm::HANDLE Handle);
    ~TCommTransThread();  // terminates and joins
    TCommTransThread(const TCommTransThread&) = delete;
    TCommTransThread& operator=(const TCommTransThread&) = delete;

    void Start();  // std::system_error when no thread can be made
    // The thread's message queue: 0x500 carries a chunk, anything else only wakes the thread.
    void PostThreadMessage(unsigned message, std::size_t wParam, std::unique_ptr<std::uint8_t[]> block);
    void Terminate();  // sets the flag and wakes the thread
    void Join();

    std::atomic<bool> MsgClearFlg{false};
    std::atomic<int> HalfWaitTim{0};

private:
    struct TMessage {
        unsigned Number = 0;
        std::size_t WParam = 0;
        std::unique_ptr<std::uint8_t[]> Block;
    };
    void Execute();
    void WriteChunk(const std::uint8_t* p, comm::DWORD n);
    void BeginHalfDuplex();
    void EndHalfDuplex();
    void ReportLineErrors();
    bool Abandoned() const { return MsgClearFlg.load() || Terminated.load(); }

    TCustomCommX& FOwner;
    comm::HANDLE CommHandle;
    std::atomic<bool> Terminated{false};
    std::mutex FQueueMutex;
    std::condition_variable FQueueCv;
    std::deque<TMessage> FQueue;
    TEvent FEvent{true};
    comm::OVERLAPPED FOverlapped{};
    std::thread FThread;
};

class TCommReceiveThread {
public:
    TCommReceiveThread(TCustomCommX& Owner, comm::HANDLE Handle);
    ~TCommReceiveThread();  // terminates and joins
    TCommReceiveThread(const TCommReceiveThread&) = delete;
    TCommReceiveThread& operator=(const TCommReceiveThread&) = delete;

    void Start();
    void Terminate();  // sets the flag and signals ExitHandle
    void Join();

private:
    void Execute();

    TCustomCommX& FOwner;
    comm::HANDLE CommHandle;
    std::atomic<bool> Terminated{false};
    TEvent ExitHandle{false};
    comm::OVERLAPPED FOverlapped{};
    std::thread FThread;
};
