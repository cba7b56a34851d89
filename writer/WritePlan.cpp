#include "writer/WritePlan.h"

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

TWritePlan LoadPlan(const QString& file, TWriteState& state, TWritePlan plan)
{
    const std::int32_t pages = LoadFlashImage(state, file, [&plan](const QString& s) { plan.Lines << s; }, &plan.Load);
    plan.Loaded = pages >= 0;
    if (plan.Loaded)
        plan.Pages = PresentPageAddresses(state);
    return plan;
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

TWritePlan PlanWrite(const QString& file, int modelRow, std::uint32_t binaryBase)
{
    TWritePlan plan;
    const auto state = ModelState(modelRow, plan);
    state->BinaryBaseAddress = binaryBase;
    return LoadPlan(file, *state, std::move(plan));
}

TWritePlan PlanWrite(const QString& file, const TWriteState& device)
{
    TWritePlan plan;
    auto state = std::make_unique<TWriteState>();
    state->RomStart = device.RomStart;
    state->RomEnd = device.RomEnd;
    state->Protocol = device.Protocol;
    state->BinaryBaseAddress = device.BinaryBaseAddress;
    PlanGeometry(*state, plan);
    return LoadPlan(file, *state, std::move(plan));
}

bool CheckImageFile(const QString& file, int modelRow, std::uint32_t binaryBase, QStringList& lines)
{
    // Before a board has chosen its model, the file must fit the largest flash of them.
    const int row = modelRow == AutoModelRow ? WidestFlashModel(TCpuDb{}) : modelRow;
    return CheckedPlan([&] { return PlanWrite(file, row, binaryBase); }, lines);
}

bool CheckImageFile(const QString& file, const TWriteState& device, QStringList& lines)
{
    return CheckedPlan([&] { return PlanWrite(file, device); }, lines);
}
