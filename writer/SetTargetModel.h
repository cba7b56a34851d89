#pragma once
// The board model of the window's model list, resolved into the write state.

#include "protocol/TWriteState.h"

#include <cstdint>

// Resolves the board model of the model list's row `index` into the state: the board's clock
// values from the model table and the device parameters of its catalogue entry. Rows outside
// the table, and keys the catalogue lacks, leave the fields as they were.
void SetTargetModel(TWriteState& state, std::int32_t index);
