#pragma once
// The tool's side of a simulated board's pseudo-terminal, with plain POSIX calls.

#include "BootBytes.h"

#include <QString>

#include <cstdint>
#include <vector>

class TToolLine {
public:
    // Opens the slave raw at the given rate.
    TToolLine(const QString& device, std::uint32_t rate);
    ~TToolLine();
    TToolLine(const TToolLine&) = delete;
    TToolLine& operator=(const TToolLine&) = delete;

    bool IsOpen() const { return _Fd >= 0; }
    bool SetRate(std::uint32_t rate);
    void Write(const std::vector<std::uint8_t>& bytes);
    // Reads until `count` bytes came or the line stayed silent for quietMs.
    std::vector<std::uint8_t> Read(std::size_t count, int quietMs = 1000);
    // The whole exchange up to the programming state, at `rate` after the switch.
    bool Prepare(const std::vector<std::uint8_t>& deviceCode, std::uint8_t clockMode,
                 const std::vector<std::uint8_t>& bitRateFrame, std::uint32_t rate);

private:
    int _Fd = -1;
};
