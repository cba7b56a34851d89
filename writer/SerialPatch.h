#pragma once
// The serial number put into the image a write programs: where it may go, and its bytes.

#include "image/ProgramFiles.h"
#include "production/SerialNumber.h"
#include "protocol/TWriteState.h"

#include <QString>

#include <cstdint>

// Why `value` cannot be written in `format` (it is larger than the format holds); empty when
// it can.
QString SerialValueError(const TSerialFormat& format, std::uint64_t value);

// Why the number cannot go at `placement` in the image loaded in `state`: its bytes reach
// outside the flash (RomStart to RomEnd), or a program file holds data there (anything but
// H'FF; `load` names the file). Empty when it can.
QString SerialPlacementError(const TWriteState& state, const TSerialPlacement& placement, const TProgramLoad& load);

// Writes the number's bytes into the image and marks their pages to be programmed; the number
// must fit (SerialValueError empty).
void PatchSerial(TWriteState& state, const TSerialPlacement& placement, std::uint64_t value);
