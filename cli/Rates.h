#pragma once
// pelwin-cli rates: the bit rates a board model's serial unit reaches.

#include <QString>

// The rates from 9600 to 1 Mbit/s that the serial unit of board model `modelRow` makes within
// 1 % at its clock, one line each with the error and the divider setting.
QString RatesText(int modelRow);
