#pragma once
// The one record that a write works on: the user's choices, the device parameters copied from
// the catalogue, the values negotiated with the target, and the buffers. A plain record:
// the protocol layer reads and writes it, the engine owns it for the whole run.

#include "catalogue/H8Ctrl.h"
#include "common/SettingsFile.h"
#include "protocol/BootFrames.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCommX;

inline constexpr std::size_t FlashImageSize = 0x100000;  // 1 MiB, addressed by target address
inline constexpr std::size_t WorkBufferSize = 0x10000;   // 64 KiB

// How a write checks what the board holds after programming; the values are main.ini's.
enum class TVerifyMode : std::int32_t { None = 0, Sum = 1, Read = 2 };

struct TWriteState {
    // The serial port of the running write, or none. A QObject child of the engine's component
    // owner; the write sequence replaces it at its start and deletes it in its clean-up.
    TCommX* CommPort = nullptr;
    std::unique_ptr<TCpuDb> CpuDb;
    // The open main.ini document, from the window's first showing to its close.
    std::unique_ptr<TSettingsFile> SettingsFile;
    std::int32_t WaitCount = 0;
    std::array<std::uint8_t, FlashImageSize> FlashImage{};
    // The write-control program image, then the page-presence map (one byte per page).
    std::array<std::uint8_t, WorkBufferSize> WorkBuffer{};
    QString ComPortName;
    std::int32_t ComSpeedIndex = 0;
    // A bit rate outside the speed list (the command line's --speed); 0 takes the list's item.
    std::int32_t CustomBitRate = 0;
    // Above 0 (--speed fastest): the write takes the fastest exact rate of the model's clock up
    // to this, chosen once the model is known (after the board's answers with --model auto).
    std::int32_t FastestBitRateLimit = 0;
    QString TargetFileName;
    std::int32_t CpuId = 0;
    std::string DevCode;  // code page 932
    std::string DevName;  // code page 932
    std::int32_t Protocol = 0;
    std::int32_t RomStart = 0;
    std::int32_t RomEnd = 0;
    std::int32_t InputFreq = 0;
    QString WrCtrlFile;
    std::int32_t WrCtrlAddr = 0;
    std::int32_t BitRate = 0;
    std::int32_t PageSize = 0;
    std::int32_t PageShift = 0;
    std::int32_t MainMul = 0;
    std::int32_t SubMul = 0;
    std::int32_t MulCount = 0;
    std::array<std::uint8_t, 11> ClockModeList{};
    bool Busy = false;
    // Where the first byte of a raw binary file goes; the window always uses 0.
    std::uint32_t BinaryBaseAddress = 0;
    TVerifyMode VerifyMode = TVerifyMode::Sum;
    // The user MAT areas of the device's last H'25 answer, for the checks after programming.
    std::vector<TUserMatArea> UserMatAreas;
};
