#pragma once
// The built-in catalogue of the microcontrollers Pelwin can write, and the board models
// that name them.

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The generations of the devices' boot programs, as Protocol numbers them: the older one, which
// takes a write-control program and has no inquiries, erase or checks, and the newer one.
inline constexpr std::int32_t OlderBootGeneration = 1;
inline constexpr std::int32_t NewerBootGeneration = 2;

// One supported microcontroller. The 8-bit strings hold code page 932 text.
struct TCpuInfo {
    std::int32_t CpuId = 0;
    std::string ManageName;
    std::string DispName;
    std::string DeviceName;
    std::int32_t Protocol = 0;  // OlderBootGeneration or NewerBootGeneration
    std::int32_t RomStart = 0;
    std::int32_t RomEnd = 0;
    QString WrCtrlFile;
    std::int32_t WrCtrlAddr = 0;
};

// The fixed catalogue. Read-only once constructed.
class TCpuDb {
public:
    TCpuDb();

    int Count() const { return static_cast<int>(_Items.size()); }

    // Throws std::out_of_range for an index outside 0 .. Count() - 1.
    const TCpuInfo& GetItem(int Index) const;

    // Exact, case-sensitive match of the whole key; -1 when none matches.
    std::int32_t IndexOfManage(const QString& manageName) const;
    std::int32_t IndexOfId(std::int32_t id) const;

private:
    std::vector<TCpuInfo> _Items;
};

// A board model of the model list: its fixed clock and the catalogue key of its chip.
struct TBoardModel {
    const char16_t* DisplayText;
    const char* ManageName;
    std::int32_t InputFreq;
    std::int32_t MainMul;
    std::int32_t SubMul;
};

// The rows of the model list, in list order.
const std::array<TBoardModel, 3>& BoardModels();
