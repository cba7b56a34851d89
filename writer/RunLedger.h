#pragma once
// Where a write is put on record as it starts, before its board is touched: a production line's
// database. The number of a serial series is taken in the same step, so that no number is given
// without its record.

#include "writer/Verify.h"

#include <QString>

#include <cstdint>
#include <optional>

class TRunLedger {
public:
    virtual ~TRunLedger() = default;
    // The run put on record as started, as far as `run` has come (its files checked, its
    // number, if any, taken from a counter or given). With Serial.Series set, the number comes
    // from that series here, into `serial`. False with the line that says why; the board is
    // then not written.
    virtual bool Begin(const TRunResult& run, std::optional<std::uint64_t>& serial, QString& error) = 0;
};
