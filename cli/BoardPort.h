#pragma once
// The port one board is written through, made ready before the write: a COM name as given, a
// device path or network URL given a COM name for the time of the run, or a simulated board
// started in this process. Whatever it set up goes with it.

#include "cli/PortRegistration.h"
#include "sim/SimBoard.h"

#include <QString>

#include <memory>

class TBoardPort {
public:
    TBoardPort() = default;
    TBoardPort(const TBoardPort&) = delete;
    TBoardPort& operator=(const TBoardPort&) = delete;

    // The port as the user named it. False with the reason in *error.
    bool Name(const QString& port, QString* error);
    // A simulated board with `options`, registered under a COM name. False with the reason.
    bool Simulate(TSimOptions options, QString* error);

    QString ComName() const { return comName_; }
    // The simulated board, if this is one.
    TSimBoard* Board() const { return board_.get(); }
    // Takes down what was set up at once: for a process about to end without unwinding.
    void Release();

private:
    QString comName_;
    TPortRegistration registration_;
    std::unique_ptr<TSimBoard> board_;
};
