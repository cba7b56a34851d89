#pragma once
// How bytes sent at one bit rate look to a UART that listens at another.

#include <cstdint>
#include <span>
#include <vector>

// Bytes sent back to back as 8N1 frames at fromRate, as a receiver at toRate decodes them: it
// waits for a falling edge, samples each bit in the middle of its own bit time, and loses a
// frame whose stop bit reads 0 (framing error). Equal rates give the bytes unchanged.
std::vector<std::uint8_t> ResampleUart(std::span<const std::uint8_t> bytes, double fromRate, double toRate);
