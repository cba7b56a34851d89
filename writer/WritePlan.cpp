#include "writer/WritePlan.h"

#include "writer/SetTargetModel.h"
#include "writer/Verify.h"

#include <algorithm>
#include <bit>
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

// The model's device parameters in a fresh state, with the page shift of its plans.
std::unique_ptr<TWriteState> ModelState(int modelRow, TWritePlan& plan)
{
    // The state is large (the 1 MiB image); it lives on the heap like the writer's own.
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    SetTargetModel(*state, modelRow);
    plan.PageSize = state->Protocol == 2 ? kPlanPageSize : 256;
    state->PageShift = std::countr_zero(plan.PageSize);
    if (state->RomEnd > state->RomStart)
        plan.Areas.push_back({static_cast<std::uint32_t>(state->RomStart), static_cast<std::uint32_t>(state->RomEnd)});
    return state;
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
    const std::int32_t pages =
        LoadFlashImage(*state, file, [&plan](const QString& s) { plan.Lines << s; }, &plan.Load);
    plan.Loaded = pages >= 0;
    if (plan.Loaded)
        plan.Pages = PresentPageAddresses(*state);
    return plan;
}
