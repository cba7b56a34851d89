#include "writer/WritePlan.h"

#include "writer/SerialPatch.h"
#include "writer/SetTargetModel.h"
#include "writer/Verify.h"

#include "catalogue/ModelMatch.h"

#include <QCoreApplication>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>

std::uint64_t AreaBytes(const TUserMatArea& area)
{
    return area.End < area.Start ? 0 : std::uint64_t{area.End} - area.Start + 1;
}

std::uint64_t AreaBytes(const std::vector<TUserMatArea>& areas)
{
    std::uint64_t total = 0;
    for (const TUserMatArea& area : areas)
        total += AreaBytes(area);
    return total;
}

std::size_t TWritePlan::PagesIn(const TUserMatArea& area) const
{
    const auto first = std::lower_bound(Pages.begin(), Pages.end(), area.Start);
    const auto last = std::upper_bound(Pages.begin(), Pages.end(), area.End);
    return static_cast<std::size_t>(last - first);
}

namespace {

// The page shift of a plan for the device in `state`, and its flash.
void PlanGeometry(TWriteState& state, TWritePlan& plan)
{
    plan.PageSize = state.Protocol == NewerBootGeneration ? kPlanPageSize : 256;
    state.PageShift = std::countr_zero(plan.PageSize);
    if (state.RomEnd > state.RomStart)
        plan.Areas.push_back({static_cast<std::uint32_t>(state.RomStart), static_cast<std::uint32_t>(state.RomEnd)});
}

// The model's device parameters in a fresh state, with the page shift of its plans.
std::unique_ptr<TWriteState> ModelState(int modelRow, TWritePlan& plan)
{
    // The state is large (the 1 MiB image); it lives on the heap like the writer's own.
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    SetTargetModel(*state, modelRow);
    PlanGeometry(*state, plan);
    return state;
}

// What the files put where, as one summary: the data area over them all, their bytes.
TLoadSummary MergedSummary(const TProgramLoad& load)
{
    if (load.Files.size() == 1)
        return load.Files.front().Summary;
    TLoadSummary merged;
    bool any = false;
    // One format for files that share it; several read as none.
    merged.Format = load.Files.empty() ? TFileFormat::Unknown : load.Files.front().Summary.Format;
    for (const TFileLoad& file : load.Files) {
        if (file.Summary.Format != merged.Format)
            merged.Format = TFileFormat::Unknown;
        const TLoadSummary& one = file.Summary;
        if (one.DataBytes > 0) {
            merged.DataStart = any ? std::min(merged.DataStart, one.DataStart) : one.DataStart;
            merged.DataEnd = any ? std::max(merged.DataEnd, one.DataEnd) : one.DataEnd;
            any = true;
        }
        merged.DataBytes += one.DataBytes;
        merged.Outside.insert(merged.Outside.end(), one.Outside.begin(), one.Outside.end());
        merged.OutsideBytes += one.OutsideBytes;
        merged.Stored.insert(merged.Stored.end(), one.Stored.begin(), one.Stored.end());
    }
    std::sort(merged.Stored.begin(), merged.Stored.end(), [](const TAddressSpan& a, const TAddressSpan& b) { return a.Address < b.Address; });
    return merged;
}

// Why files that did not load were refused: the refused file's own lines, else (files that
// overlap) the last line.
QStringList RefusalOf(const TWritePlan& plan)
{
    for (const TFileLoad& file : plan.Program.Files) {
        if (!file.Summary.Refusal.isEmpty())
            return file.Summary.Refusal;
    }
    return plan.Lines.isEmpty() ? QStringList() : QStringList{plan.Lines.last()};
}

TWritePlan LoadPlan(const TProgramFiles& files, TWriteState& state, TWritePlan plan, const TSerialPlacement* serial,
                    TOutsidePolicy outside)
{
    const std::int32_t pages = LoadProgramFiles(state, files, [&plan](const QString& s) { plan.Lines << s; }, &plan.Program, outside);
    plan.Load = MergedSummary(plan.Program);
    plan.Loaded = pages >= 0;
    if (!plan.Loaded)
        plan.Refusal = RefusalOf(plan);
    if (plan.Loaded && serial != nullptr) {
        if (const QString error = SerialPlacementError(state, *serial, plan.Program); !error.isEmpty()) {
            plan.Lines << error;
            plan.Refusal = QStringList{error};
            plan.Loaded = false;
        } else {
            // The number is not known yet; its page is programmed whatever it is.
            PatchSerial(state, *serial, 0);
        }
    }
    if (plan.Loaded)
        plan.Pages = PresentPageAddresses(state);
    return plan;
}

// A plan's state for the device whose flash `device` holds.
std::unique_ptr<TWriteState> DeviceState(const TWriteState& device, TWritePlan& plan)
{
    auto state = std::make_unique<TWriteState>();
    state->RomStart = device.RomStart;
    state->RomEnd = device.RomEnd;
    state->Protocol = device.Protocol;
    state->BinaryBaseAddress = device.BinaryBaseAddress;
    PlanGeometry(*state, plan);
    return state;
}

// The loader's lines of a plan, and whether the write would program anything.
bool CheckedPlan(const std::function<TWritePlan()>& plan, QStringList& lines)
{
    try {
        const TWritePlan made = plan();
        lines << made.Lines;
        if (made.Loaded && made.Pages.empty())
            lines << QCoreApplication::translate("TFlashWriter", "書き込みデータがありません");
        return made.Programs();
    } catch (const std::exception& e) {
        lines << QString::fromUtf8(e.what());
        return false;
    }
}

} // namespace

TWritePlan ModelPlan(int modelRow)
{
    TWritePlan plan;
    ModelState(modelRow, plan);
    return plan;
}

TWritePlan PlanWrite(const QString& file, int modelRow, std::uint32_t binaryBase, TOutsidePolicy outside)
{
    return PlanWrite(TProgramFiles{{file, std::nullopt}}, modelRow, binaryBase, nullptr, outside);
}

TWritePlan PlanWrite(const TProgramFiles& files, int modelRow, std::uint32_t binaryBase, const TSerialPlacement* serial,
                     TOutsidePolicy outside)
{
    TWritePlan plan;
    const auto state = ModelState(modelRow, plan);
    state->BinaryBaseAddress = binaryBase;
    return LoadPlan(files, *state, std::move(plan), serial, outside);
}

bool CheckImageFiles(const TProgramFiles& files, int modelRow, std::uint32_t binaryBase, const TSerialPlacement* serial,
                     QStringList& lines, TOutsidePolicy outside)
{
    // Before a board has chosen its model, the file must fit the largest flash of them.
    const int row = modelRow == AutoModelRow ? WidestFlashModel(TCpuDb{}) : modelRow;
    return CheckedPlan([&] { return PlanWrite(files, row, binaryBase, serial, outside); }, lines);
}

bool CheckImageFiles(const TProgramFiles& files, const TWriteState& device, const TSerialPlacement* serial, QStringList& lines,
                     TOutsidePolicy outside)
{
    return CheckedPlan(
        [&] {
            TWritePlan plan;
            const auto state = DeviceState(device, plan);
            return LoadPlan(files, *state, std::move(plan), serial, outside);
        },
        lines);
}

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines, TOutsidePolicy outside)
{
    return CheckImageFiles(TProgramFiles{{file, std::nullopt}}, modelRow, binaryBase, nullptr, lines, outside);
}
