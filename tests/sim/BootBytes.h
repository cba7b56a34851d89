#pragma once
// Frames of the boot protocol as a tool sends them, for driving a simulated board by hand.

#include <cstdint>
#include <vector>

// The bytes with their checksum appended (the sum of all is 0 modulo 256).
std::vector<std::uint8_t> WithChecksum(std::vector<std::uint8_t> bytes);
// A programming frame 0x50 for the page at address.
std::vector<std::uint8_t> PageFrame(std::uint32_t address, const std::vector<std::uint8_t>& data);
