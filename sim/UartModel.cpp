/*
 * Lays the sent frames out as a line of sender bit cells, then runs a receiver with its own bit
 * length over that line, hunting falling edges and reading each bit by the level at its middle.
 */
#include "sim/UartModel.h"

#include <cmath>

std::vector<std::uint8_t> ResampleUart(std::span<const std::uint8_t> bytes, double fromRate, double toRate)
{
    if (fromRate <= 0 || toRate <= 0 || fromRate == toRate)
        return {bytes.begin(), bytes.end()};

    // Time in bit cells of the sender; the line idles high before and after the bytes.
    const long cells = static_cast<long>(bytes.size()) * 10;
    auto level = [&](long cell) -> int {
        if (cell < 0 || cell >= cells)
            return 1;
        const long position = cell % 10;
        if (position == 0)
            return 0;
        if (position == 9)
            return 1;
        return (bytes[static_cast<std::size_t>(cell / 10)] >> (position - 1)) & 1;
    };
    // Length of a receiver bit in sender cells: 9600 heard at 19200 gives 0.5, so data bit 0 is
    // read at edge + 0.75, still inside the start cell.
    const double receiverBit = fromRate / toRate;
    auto sample = [&](double edge, int bit) {
        return level(static_cast<long>(std::floor(edge + (bit + 0.5) * receiverBit)));
    };

    std::vector<std::uint8_t> out;
    long cell = 0;
    while (cell < cells) {
        if (!(level(cell - 1) == 1 && level(cell) == 0)) {
            ++cell;
            continue;
        }
        const auto edge = static_cast<double>(cell);
        if (sample(edge, 0) != 0) {  // a glitch, not a start bit
            ++cell;
            continue;
        }
        std::uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit)
            value = static_cast<std::uint8_t>(value | (sample(edge, bit + 1) << bit));
        if (sample(edge, 9) == 1)
            out.push_back(value);
        // The hunt resumes from mid stop bit: at nearly equal rates edge + 9.5 rounds up to edge +
        // 10, the next start cell. Rounding up also guarantees progress.
        cell = static_cast<long>(std::ceil(edge + 9.5 * receiverBit));
    }
    return out;
}
