#pragma once
// pelwin-cli rates: the bit rates a board model's serial unit reaches.

#include <QString>

// The rates from 9600 to 1 Mbit/s that the boot program of board model `modelRow` takes (its
// serial unit makes them less than 4 % off), one line each with the error, the divider setting
// and whether it is exact (within 1 %) or marginal for an adapter with an error of its own.
QString RatesText(int modelRow);

#include <QJsonObject>

#include <cstdint>

// What a write at `rate` meets on board model `modelRow`: the rate's error at the model's clock
// and whether its boot program takes it, as the plan's line ("Rate:      125000 bit/s, exact at
// 24 MHz") and as its JSON object (bitrate, errorPct, taken, exact).
QString RatePlanLine(int modelRow, std::uint32_t rate);
QJsonObject RatePlanJson(int modelRow, std::uint32_t rate);
