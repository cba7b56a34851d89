#pragma once
// A fixture for complete writes through the engine against a simulated board on a pseudo-
// terminal, registered as a COM name in a temporary configuration folder.

#include "sim/SimBoard.h"
#include "tests/support/RecordingView.h"
#include "writer/FlashWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using TTestWriter = TRecordingViewOf<TFlashWriter>;

class TSimWriteFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        state = std::make_unique<TWriteState>();
        state->CpuDb = std::make_unique<TCpuDb>();
        writer = std::make_unique<TTestWriter>(*state);
    }

    // Starts a board with `options` and points the write at its COM name.
    void StartBoard(TSimOptions options)
    {
        options.RegisterComName = true;
        board = std::make_unique<TSimBoard>(options);
        QString error;
        ASSERT_TRUE(board->Start(&error)) << error.toStdString();
        state->ComPortName = board->ComName();
    }

    QTemporaryDir config;
    std::unique_ptr<TWriteState> state;
    std::unique_ptr<TTestWriter> writer;
    std::unique_ptr<TSimBoard> board;
};
