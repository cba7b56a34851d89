#pragma once
// Writes what a simulated board holds to a file: Motorola S-records when the name ends in
// .mot, .s or .srec (any case), else the raw bytes.

#include <QString>

#include <cstdint>
#include <span>

// S-records leave out 32-byte lines that are all 0xFF (erased flash), so that the file holds
// what was programmed. False with a reason in *error when the file cannot be written.
bool WriteSimDump(const QString& fileName, std::span<const std::uint8_t> data, std::uint32_t baseAddress,
                  QString* error);
