#pragma once
// TCustomCommX / TCommX: one COM port with its configuration, a transmit thread, a receive
// path that keeps the owner's event loop running while it waits, and an event-watching
// thread whose notifications (OnReceive, OnBreak, OnError) arrive on the owner's thread.

#include "platform/CommApi.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using ICommApi = comm::ICommApi;
using HANDLE = comm::HANDLE;

enum TCommParityBits { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits { csb1, csb1p5, csb2 };
enum TCommFlowCtrls { cfcRtsCts, cfcDtrDsr, cfcXonXoff, cfcHalfHigh, cfcHalfLow, cfcNone };

// The component's only exception; what() is the UTF-8 message.
class ECommError : public std::runtime_error {
public:
    explicit ECommError(const char* utf8Message) : std::runtime_error(utf8Message) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

class TCommTransThread;
class TCommReceiveThread;

// The half-duplex guard time in ms for a bit rate: one 10-bit character plus 1 ms
// (0 for a rate below 10 bit/s, which no port accepts).
int CommHalfWaitTime(int bitRate);

class TCustomCommX : public QObject {
public:
    // api nullptr: the system's backends on the COM port map (local devices, network ports).
    explicit TCustomCommX(QObject* AOwner = nullptr, std::shared_ptr<ICommApi> api = nullptr);
    ~TCustomCommX() override;  // closes an open port
    TCustomCommX(const TCustomCommX&) = delete;
    TCustomCommX& operator=(const TCustomCommX&) = delete;

    int PortNo() const { return FPortNo; }
    void SetPortNo(int value);
    int BitRate() const { return FBitRate; }
    void SetBitRate(int value);
    int CharSize() const { return FCharSize; }
    void SetCharSize(int value);
    TCommParityBits ParityBit() const { return FParityBit; }
    void SetParityBit(TCommParityBits value);
    TCommStopBits StopBit() const { return FStopBit; }
    void SetStopBit(TCommStopBits value);
    TCommFlowCtrls FlowCtrl() const { return FFlowCtrl.load(); }
    void SetFlowCtrl(TCommFlowCtrls value);
    int TimeOutTrans() const { return FTimeOutTrans; }
    void SetTimeOutTrans(int value);
    int TimeOutReceive() const { return FTimeOutReceive; }
    void SetTimeOutReceive(int value);
    char XonChar() const { return FXonChar; }
    void SetXonChar(char value);
    char XoffChar() const { return FXoffChar; }
    void SetXoffChar(char value);
    int BufLenTrans() const { return FBufLenTrans; }
    void SetBufLenTrans(int value);
    int BufLenReceive() const { return FBufLenReceive; }
    void SetBufLenReceive(int value);
    HANDLE Handle() const { return FHandle; }  // comm::INVALID_HANDLE_VALUE while closed

    void PortOpen();
    void PortClose();
    bool TransChar(char c);
    bool TransString(const QString& s);
    virtual bool TransBlock(const void* Data, int BufSize);
    int ReceiveChar();  // 0..255, or -1 after TimeOutReceive ms without a byte
    // The same, giving up after ms (0: only a byte that is there) when that comes first: for a
    // wait that has a deadline of its own.
    int ReceiveChar(int ms);
    virtual int ReceiveBlock(void* Buf, int MaxSize);
    void ClearTransBuf();
    void ClearReceiveBuf();
    int GetTransLength();
    int GetReceiveLength();
    void SetRtsSignal(bool Signal);
    void SetDtrSignal(bool Signal);
    bool IsCtsSignal();
    bool IsDsrSignal();
    bool IsRingSignal();
    bool IsRlsdSignal();
    void SendBreak();
    // For boards wired to DTR and RTS: whether the line has modem signals at all, and the
    // switching of one (SETDTR, CLRDTR, SETRTS, CLRRTS) with the driver's answer. The line's
    // own Set...Signal operations above ignore it.
    bool HasModemLines();
    bool ModemControl(comm::DWORD function);
    // Waits ms through the communications backend, so that a recording shows it.
    void Delay(int ms);

    // The running transmit thread's guard time (0 while closed).
    int HalfWaitTim() const;

    std::function<void(QObject* Sender, int ReceiveSize)> OnReceive;
    std::function<void(QObject* Sender)> OnBreak;
    std::function<void(QObject* Sender, int ErrorState)> OnError;

private:
    friend class TCommTransThread;
    friend class TCommReceiveThread;

    bool IsOpen() const { return FHandle != comm::INVALID_HANDLE_VALUE; }
    void ApplyConfiguration();
    void ApplyBitRate();
    void ApplyCharSize();
    void ApplyParityBit();
    void ApplyStopBit();
    void ApplyFlowCtrl();
    void ApplyTimeOuts();
    void ApplyXonChar();
    void ApplyXoffChar();
    void ApplyBufferSizes();
    void SetState(const char* refusal);
    void LineSwitched(comm::DWORD function);  // after EscapeCommFunction succeeded
    // ReceiveBlock within ms (negative: the port's own time-out alone).
    int ReceiveWithin(void* Buf, int MaxSize, int ms);
    void CreateThreads();
    bool IsModemSignal(comm::DWORD bit);
    void ReportLineErrors();  // on the owner's thread
    void CommWndProc(unsigned message, std::intptr_t lParam);
    void DoReceive();
    void DoBreak();
    void DoError(int errorState);
    // From a worker thread: runs CommWndProc on the owner's thread and waits until it has,
    // unless abandon() turns true first (see ClearTransBuf and PortClose).
    void SendFromWorker(unsigned message, std::intptr_t lParam, const std::function<bool()>& abandon);
    static void ServeEvents();

    std::shared_ptr<ICommApi> FApi;
    int FPortNo = 1;
    int FBitRate = 9600;
    int FCharSize = 8;
    TCommParityBits FParityBit = cpbNone;
    TCommStopBits FStopBit = csb1;
    std::atomic<TCommFlowCtrls> FFlowCtrl{cfcRtsCts};
    int FTimeOutTrans = 3000;
    int FTimeOutReceive = 3000;
    char FXonChar = 0x11;
    char FXoffChar = 0x13;
    int FBufLenTrans = 2048;
    int FBufLenReceive = 2048;
    HANDLE FHandle = comm::INVALID_HANDLE_VALUE;
    comm::DCB FDCB{};
    // DTR and RTS as the port last switched them while open (nullopt: as the line modes of the
    // flow control set them).
    std::optional<bool> FDtrOn;
    std::optional<bool> FRtsOn;

    std::unique_ptr<QObject> FHWnd;  // the hidden notification window
    std::unique_ptr<TCommTransThread> TransThread;
    std::unique_ptr<TCommReceiveThread> ReceiveThread;
    std::mutex Critical1;  // a write being issued vs. a transmit purge
    std::mutex Critical2;  // TransBufLen, TransCnt
    std::condition_variable FTransProgress;  // a chunk has finished (with Critical2)
    int TransBufLen = 0;
    int TransCnt = 0;
    std::unique_ptr<TEvent> ReadHandle;
    comm::OVERLAPPED RecvOverLap{};
};

// The published form of the component.
class TCommX : public TCustomCommX {
public:
    using TCustomCommX::TCustomCommX;
};
