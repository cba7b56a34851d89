#pragma once
// Bit errors on a serial line: every data bit that crosses it flips with the same probability,
// drawn from a generator of its own (splitmix64), so that a seed damages the same bits on
// every system and in every run.

#include <cmath>
#include <cstdint>

class TLineNoise {
public:
    TLineNoise(double bitErrorRate, std::uint64_t seed) : FState(seed)
    {
        // A bit flips when a 64-bit draw falls below the threshold.
        const double scaled = std::ldexp(bitErrorRate, 64);
        FThreshold = !(bitErrorRate > 0) ? 0 : scaled >= 18446744073709549568.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(scaled);
    }

    bool Active() const { return FThreshold != 0; }

    // The byte as it arrives.
    std::uint8_t Pass(std::uint8_t byte)
    {
        if (!Active())
            return byte;
        for (int bit = 0; bit < 8; ++bit) {
            if (Next() < FThreshold)
                byte = static_cast<std::uint8_t>(byte ^ (1u << bit));
        }
        return byte;
    }

private:
    std::uint64_t Next()
    {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    std::uint64_t FState;
    std::uint64_t FThreshold = 0;
};
