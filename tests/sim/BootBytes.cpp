/*
 * Builds the frames the simulator tests feed to a board by hand; PageFrame writes the address in
 * big-endian order and lets WithChecksum close the frame.
 */
#include "BootBytes.h"

std::vector<std::uint8_t> WithChecksum(std::vector<std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    // So 0x11 0x01 0x01 sums to 0x13 and gets 0xED.
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    return bytes;
}

std::vector<std::uint8_t> PageFrame(std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> frame{0x50, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    frame.insert(frame.end(), data.begin(), data.end());
    return WithChecksum(frame);
}
