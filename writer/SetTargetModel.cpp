/*
 * Fills the write state in two steps: the model table's row gives the clock values and a name, and
 * that name finds the device's entry in CpuDb.
 */
#include "writer/SetTargetModel.h"

void SetTargetModel(TWriteState& state, std::int32_t index)
{
    QString manageName;
    const auto& models = BoardModels();
    if (index >= 0 && index < static_cast<std::int32_t>(models.size())) {
        const TBoardModel& row = models[static_cast<std::size_t>(index)];
        manageName = QString::fromLatin1(row.ManageName);
        state.InputFreq = row.InputFreq;
        state.MainMul = row.MainMul;
        state.SubMul = row.SubMul;
    }
    // Clock values set above stay even when the device lookup cannot be made or finds nothing.
    if (!state.CpuDb)
        return;
    const std::int32_t found = state.CpuDb->IndexOfManage(manageName);
    if (found < 0)
        return;
    const TCpuInfo& info = state.CpuDb->GetItem(found);
    state.CpuId = info.CpuId;
    state.DevCode = info.DeviceName;
    state.Protocol = info.Protocol;
    state.RomStart = info.RomStart;
    state.RomEnd = info.RomEnd;
    state.WrCtrlFile = info.WrCtrlFile;
    state.WrCtrlAddr = info.WrCtrlAddr;
}
