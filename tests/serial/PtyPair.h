#pragma once
// A pseudo-terminal standing in for a board: the master end plays the board, a second
// descriptor on the slave reads the line settings, and the slave has a COM name.

#include <QByteArray>
#include <QString>

#include <chrono>

class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int PortNo() const { return FPortNo; }
    QString SlavePath() const { return FSlavePath; }
    int SlaveFd() const { return FSlaveFd; }
    int MasterFd() const { return FMasterFd; }

    void Send(const QByteArray& bytes);  // the board sends
    // Reads until `count` bytes have come or the time is up.
    QByteArray Receive(int count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    int PendingOnSlave() const;  // input waiting in the slave's queue
    void HangUp();               // the board goes away: the master closes

private:
    int FMasterFd = -1;
    int FSlaveFd = -1;
    QString FSlavePath;
    QString FComName;
    int FPortNo = 0;
};
