#pragma once
// The next serial number of a production line: decimal text in a file of its own, taken under an
// exclusive lock so that the boards of a gang and several processes on one machine never take
// the same number, and replaced in one step so that a crash leaves the old or the new value.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Takes the next number from the counter file at `path` and leaves the one after it there.
// A missing file is created starting at *start when `start` is given, and is an error
// otherwise. `refuse`, when given, sees the number under the lock and returns why it cannot be
// used (empty: it can); a refused number is not taken and the file keeps it. None, with the
// line that says why in *error (the file missing, unreadable, not a decimal number, the number
// at its end, the lock or the replacement failing, or the refusal).
std::optional<std::uint64_t> TakeSerialNumber(const QString& path, std::optional<std::uint64_t> start,
                                              const std::function<QString(std::uint64_t)>& refuse,
                                              QString* error);

// The number the next take would give, without taking it; the same errors.
std::optional<std::uint64_t> PeekSerialNumber(const QString& path, std::optional<std::uint64_t> start, QString* error);
