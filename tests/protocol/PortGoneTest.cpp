// A device that goes away right behind its last answer: the answer and the report of the
// hang-up reach the engine together, and the run must end as a disconnection, not as a wait
// that ran out.

#include "tests/support/RecordingCommApi.h"
#include "protocol/BootProtocol.h"
#include "serial/CommX.h"
#include "tests/support/RecordingView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

class TPortWatchingProtocol : public TRecordingViewOf<TBootProtocol> {
public:
    using TRecordingViewOf<TBootProtocol>::TRecordingViewOf;
    using TBootProtocol::PortGone;
    using TBootProtocol::PortLost;
};

TEST(PortGone, AnAnswerThatComesWithTheHangUpEndsTheRunAsADisconnection)
{
    const auto api = std::make_shared<TRecordingCommApi>();
    TWriteState state;
    TPortWatchingProtocol protocol(state);
    TCommX port(nullptr, api);
    port.OnError = [&protocol](QObject*, int errors) {
        if (errors & comm::CE_IOE)
            protocol.PortLost();
    };
    port.SetFlowCtrl(cfcNone);
    port.PortOpen();
    state.CommPort = &port;

    // A byte the matching takes for line noise, with the hang-up right behind it; the event
    // thread's report is queued by the time the engine reads the byte.
    api->FeedInput(QByteArray(1, '\x80'));
    api->HangUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_THROW(protocol.MatchBitRate(1), EPortGone);
    EXPECT_TRUE(protocol.PortGone);
    state.CommPort = nullptr;
    port.PortClose();
}

} // namespace
