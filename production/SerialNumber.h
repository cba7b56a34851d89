#pragma once
// A board's serial number in its flash: how it is laid out (--serial ADDR:FORMAT) and its bytes.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

enum class TSerialEncoding { U16Le, U16Be, U32Le, U32Be, Decimal, Hex };

struct TSerialFormat {
    TSerialEncoding Encoding = TSerialEncoding::U32Le;
    int Digits = 0;  // dec:N and hex:N: the ASCII digits, zero-padded

    // The bytes it takes in the flash.
    int Size() const;
    // The largest number it holds.
    std::uint64_t Max() const;
    // As the option writes it: "u16le", "dec:8", "hex:6".
    QString Name() const;
    bool operator==(const TSerialFormat&) const = default;
};

// Where the number goes and how.
struct TSerialPlacement {
    std::uint32_t Address = 0;
    TSerialFormat Format;
    bool operator==(const TSerialPlacement&) const = default;
};

// "u16le", "u16be", "u32le", "u32be", "dec:N" (N 1 to 19), "hex:N" (N 1 to 16); none with the
// reason in *error.
std::optional<TSerialFormat> ParseSerialFormat(const QString& text, QString* error);
// "ADDR:FORMAT" with ADDR in hexadecimal (a leading 0x or H' is allowed).
std::optional<TSerialPlacement> ParseSerialPlacement(const QString& text, QString* error);

// The bytes of `value` in `format`; empty when the value is larger than the format holds.
QByteArray EncodeSerial(const TSerialFormat& format, std::uint64_t value);

// The serial number a write puts into each board.
struct TSerialSettings {
    TSerialPlacement Placement;
    QString CounterFile;                 // where the numbers come from; empty with Value or Series
    std::optional<std::uint64_t> Value;  // the one number of a single board
    std::optional<std::uint64_t> Start;  // creates a missing counter file or series starting here
    QString Series;                      // or a series of the run's database (TRunLedger)
    bool operator==(const TSerialSettings&) const = default;
};
