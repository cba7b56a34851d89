#pragma once
// The byte-level side of the boot protocol as pure functions: frames the host sends and the
// interpretation of the target's inquiry answers. No port, no clock, so every rule can be
// tested (and fuzzed) on its own.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// Two's complement of the 8-bit sum: the frame then sums to 0 modulo 256.
std::uint8_t FrameChecksum(std::span<const std::uint8_t> bytes);

// Command, size, data, checksum.
TBytes BuildFramedCommand(std::uint8_t command, std::span<const std::uint8_t> data);

// Device selection with the first four characters of the code. A code cut short by a zero
// byte in the device list is padded with zero bytes, the byte that cut it.
TBytes BuildDeviceSelect(std::string_view devCode);
TBytes BuildClockModeSelect(std::uint8_t mode);
TBytes BuildNewBitRate(std::int32_t rate, std::int32_t freq, std::int32_t mulCount, std::int32_t mainMul,
                       std::int32_t subMul);

// The end-of-programming frame: the page command with address 0xFFFFFFFF and no data.
inline constexpr std::array<std::uint8_t, 6> EndProgrammingFrame{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};

// Largest programming unit the engine frames; larger units are refused before programming.
inline constexpr int MaxPageSize = 1024;
using TPageFrame = std::array<std::uint8_t, 5 + MaxPageSize + 1>;

// Fills `frame` with 0x50, the address, `data` and the checksum; returns its length.
std::size_t BuildPageFrame(TPageFrame& frame, std::uint32_t address, std::span<const std::uint8_t> data);

// The data of one inquiry answer: the bytes that arrived (`size` of them, at most 256) in a
// buffer that is zero past them.
struct TInquiryData {
    std::array<std::uint8_t, 256> Bytes{};
    int Size = 0;

    std::uint8_t At(int index) const { return index >= 0 && index < 256 ? Bytes[static_cast<std::size_t>(index)] : 0; }
};

// One entry of the supported-device answer: its 4-character code and its product name.
struct TReportedDevice {
    std::string Code;
    std::string Name;

    bool operator==(const TReportedDevice&) const = default;
};

// Every entry of the supported-device answer, in answer order, cut as the device check cuts
// them: from the data read as text up to its first zero byte, and up to the bytes that arrived.
std::vector<TReportedDevice> SupportedDevicesOf(const TInquiryData& data);

// Picks the device whose reported name begins with `pattern`. devName is set for every entry
// examined; devCode only on a match. Returns 0 on a match, -1 otherwise.
int InterpretSupportedDevices(const TInquiryData& data, std::string_view pattern, std::string& devCode,
                              std::string& devName);
// The same on the entries already cut from the answer.
int PickSupportedDevice(std::span<const TReportedDevice> devices, std::string_view pattern, std::string& devCode,
                        std::string& devName);

// The log lines that follow an inquiry's completion line.
inline constexpr int MaxClockModeLines = 6;
inline constexpr int MaxScaleLines = 6;
inline constexpr int MaxFreqLines = 6;
inline constexpr int MaxUserMatLines = 4;
QStringList ClockModeLines(const TInquiryData& data);
QStringList ScaleLines(const TInquiryData& data);
QStringList FreqLines(const TInquiryData& data);
QStringList UserMatLines(const TInquiryData& data);
std::int32_t UnitSizeOf(const TInquiryData& data);

// True for the programming units the page loop can frame: powers of two from 16 to 1024.
bool IsSupportedPageSize(std::int32_t size);

// The smallest k with 2^k >= size, at most 10.
std::int32_t PageShiftFor(std::int32_t pageSize);

// One user MAT area of the H'25 answer, byte addresses inclusive.
struct TUserMatArea {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;

    bool operator==(const TUserMatArea&) const = default;
};

// Every area the answer holds whole, in answer order (not only the four the log shows).
std::vector<TUserMatArea> UserMatAreasOf(const TInquiryData& data);

// The checks of the programming/erasing state, after the transition and after programming.
inline constexpr std::uint8_t UserBootMatSumCheck = 0x4A;
inline constexpr std::uint8_t UserMatSumCheck = 0x4B;
inline constexpr std::uint8_t UserBootMatBlankCheck = 0x4C;
inline constexpr std::uint8_t UserMatBlankCheck = 0x4D;
inline constexpr std::uint8_t BootStatusInquiry = 0x4F;
inline constexpr std::uint8_t MemoryRead = 0x52;
inline constexpr std::uint8_t MemoryReadUserBootMat = 0x00;
inline constexpr std::uint8_t MemoryReadUserMat = 0x01;

// H'52 with area, start address and byte count.
TBytes BuildMemoryRead(std::uint8_t area, std::uint32_t address, std::uint32_t count);

// Erasing single blocks: the block list is asked in the inquiry state, the erasure is selected
// and run block by block in the programming/erasing state.
inline constexpr std::uint8_t EraseBlockInquiry = 0x26;
inline constexpr std::uint8_t EraseSelect = 0x48;
inline constexpr std::uint8_t BlockErase = 0x58;
// The block number that ends an erasure.
inline constexpr std::uint8_t EndBlockErase = 0xFF;

// H'58 with the block number (0 = the first block of the H'26 answer).
TBytes BuildBlockErase(std::uint8_t block);

// One erase block of the H'26 answer, byte addresses inclusive.
using TEraseBlock = TUserMatArea;
// The blocks of a complete, checked H'26 answer's data (the count byte and the address pairs);
// none when the count does not match the data.
std::optional<std::vector<TEraseBlock>> EraseBlocksOf(std::span<const std::uint8_t> data);

// How many bytes the answer to `command` has in all, judged from the bytes received so far:
// more than received.size() while the answer is incomplete. A read answer announcing more
// than maxData bytes ends after its 5-byte header (its interpretation refuses it).
std::size_t CheckAnswerLength(std::uint8_t command, std::span<const std::uint8_t> received, std::size_t maxData);

enum class TCheckError {
    None,
    Response,  // an answer of another shape; Code is its first byte
    Checksum,
    Command,   // H'80: the command is not accepted here; Code is the command byte it names
    Read,      // H'D2 and the code
    Blank,     // H'CC/H'CD H'52: erasure not complete
    Erase      // H'C8 (selection) or H'D8 (block erasure) and the code
};

struct TCheckAnswer {
    TCheckError Error = TCheckError::None;
    std::uint8_t Code = 0;
    // Sum checks: the board's total. Status inquiry: status byte << 8 | error byte.
    std::uint32_t Value = 0;
    // Memory read: the data bytes, a view into the answer. Block inquiry: the count byte and
    // the address pairs.
    std::span<const std::uint8_t> Data;
};

// The meaning of a complete answer (as CheckAnswerLength delimits it) to `command`; a memory
// read must carry exactly expectedCount bytes.
TCheckAnswer InterpretCheckAnswer(std::uint8_t command, std::span<const std::uint8_t> answer,
                                  std::uint32_t expectedCount = 0);
