/*
 * Settles the COM name a board is written through: a COM name is only upper-cased, another name is
 * registered first, and a simulated board supplies its own.
 */
#include "cli/BoardPort.h"

#include "platform/ComPortMap.h"

bool TBoardPort::Name(const QString& port, QString* error)
{
    if (ComPortNumber(port) > 0) {
        comName_ = port.toUpper();
        return true;
    }
    QString why;
    comName_ = registration_.Register(port, &why);
    if (comName_.isEmpty() && error)
        *error = QStringLiteral("cannot give %1 a COM name: %2").arg(port, why);
    return !comName_.isEmpty();
}

bool TBoardPort::Simulate(TSimOptions options, QString* error)
{
    // Forced on in the by-value copy, because the board is reached through its COM name
    // afterwards.
    options.RegisterComName = true;
    board_ = std::make_unique<TSimBoard>(options);
    QString why;
    if (!board_->Start(&why)) {
        board_.reset();
        if (error)
            *error = QStringLiteral("the simulated board did not start: %1").arg(why);
        return false;
    }
    comName_ = board_->ComName();
    return true;
}

void TBoardPort::Release() { registration_.Remove(); }
