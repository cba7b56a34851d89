/*
 * Cuts the flash areas into cells and tallies the file's pages in each cell by state. The setters
 * for the plan, the areas, the board and the budget replace their inputs and end in Recut, which
 * rebuilds every cell from those inputs. SetPages is the short route during a write: it moves
 * single counts between states in the cells already there. Both routes tally through Count, so the
 * cells have to agree with pages_ after each call.
 */
#include "app/MemoryMapModel.h"

#include <QFileInfo>

#include <algorithm>

TCellState TMapCell::State() const
{
    if (Failed > 0)
        return TCellState::Failed;
    const int pages = Pages();
    if (pages == 0)
        return TCellState::Empty;
    // Tested before the sum below, which a fully verified cell would satisfy too.
    if (Verified == pages)
        return TCellState::Verified;
    // Verified pages count as programmed: 1 verified and 3 programmed of 4 give Programmed, but
    // with one page still planned the cell stays Planned.
    if (Programmed + Verified == pages)
        return TCellState::Programmed;
    return TCellState::Planned;
}

void TMemoryMapModel::SetCellBudget(int cells)
{
    // The floor of 1 also keeps a negative budget from turning into a huge one in Recut's unsigned
    // cast.
    budget_ = std::max(cells, 1);
    Recut();
}

void TMemoryMapModel::ShowPlan(const TWritePlan& plan, const std::optional<TSerialPlacement>& serial)
{
    serial_ = serial;
    catalogueAreas_ = plan.Areas;
    areas_ = plan.Areas;
    fromBoard_ = false;
    load_ = plan.Load;
    hasFile_ = true;
    // With no lines the index is -1, for which value() gives an empty string instead of failing.
    problem_ = plan.Loaded ? QString() : plan.Lines.value(plan.Lines.size() - 1).trimmed();
    planPageSize_ = plan.PageSize;
    planPages_ = plan.Pages;
    pageSize_ = plan.PageSize;
    pages_.clear();
    // The end hint only saves time when the pages ascend; a page out of order still lands in its
    // place, and a repeated one is ignored.
    for (const std::uint32_t page : plan.Pages)
        pages_.emplace_hint(pages_.end(), page, TPageState::Planned);
    fileNames_.clear();
    fileSpans_.clear();
    // A refused plan programs nothing, so no page is any file's.
    if (plan.Loaded && plan.Program.Files.size() >= 2) {
        for (const TFileLoad& file : plan.Program.Files)
            fileNames_ << QFileInfo(file.File.Path).fileName();
        const auto& pageFiles = plan.Program.PageFiles;
        // The index times the page size gives the byte range: page 3 of 256 bytes covers 768 up
        // to, not including, 1024.
        for (std::size_t page = 0; page < pageFiles.size(); ++page) {
            if (!pageFiles[page].empty())
                fileSpans_.push_back({std::uint64_t{page} * plan.PageSize, std::uint64_t{page + 1} * plan.PageSize, pageFiles[page]});
        }
    }
    Recut();
}

void TMemoryMapModel::ShowAreas(const std::vector<TUserMatArea>& areas, std::uint32_t pageSize, const QString& problem)
{
    catalogueAreas_ = areas;
    areas_ = areas;
    fromBoard_ = false;
    load_ = TLoadSummary{};
    hasFile_ = !problem.isEmpty();
    problem_ = problem;
    // Never 0, because SetPages and Recut divide by the page size.
    planPageSize_ = pageSize_ = std::max<std::uint32_t>(pageSize, 1);
    planPages_.clear();
    pages_.clear();
    serial_.reset();
    fileNames_.clear();
    fileSpans_.clear();
    Recut();
}

void TMemoryMapModel::BeginWrite()
{
    // Drops what an earlier board or erase put in place. The file names and spans stay, so Recut
    // can mark the files again.
    areas_ = catalogueAreas_;
    fromBoard_ = false;
    pageSize_ = planPageSize_;
    pages_.clear();
    for (const std::uint32_t page : planPages_)
        pages_.emplace_hint(pages_.end(), page, TPageState::Planned);
    Recut();
}

void TMemoryMapModel::SetBoardAreas(const std::vector<TUserMatArea>& areas)
{
    // An empty report leaves the areas shown so far, and where they came from, as they are.
    if (areas.empty())
        return;
    areas_ = areas;
    // Recut cuts the areas in the order they stand, and CellAt's binary search needs ascending
    // cells.
    std::sort(areas_.begin(), areas_.end(), [](const TUserMatArea& a, const TUserMatArea& b) { return a.Start < b.Start; });
    fromBoard_ = true;
    Recut();
}

void TMemoryMapModel::SetPlannedPages(std::uint32_t pageSize, std::span<const std::uint32_t> pages)
{
    // planPages_ and planPageSize_ stay untouched, so the next BeginWrite returns to the file's
    // own plan.
    pageSize_ = std::max<std::uint32_t>(pageSize, 1);
    pages_.clear();
    for (const std::uint32_t page : pages)
        pages_.emplace_hint(pages_.end(), page, TPageState::Planned);
    Recut();
}

void TMemoryMapModel::SetPages(std::uint32_t address, std::uint32_t length, TPageState state)
{
    // In 64 bits, a block that reaches the top of the address space does not wrap to 0.
    const std::uint64_t end = std::uint64_t{address} + length;
    // A page the write did not plan (a read-back block's tail, say) is not the file's.
    const std::uint32_t first = address - address % pageSize_;
    // With 256-byte pages, address 0x1234 and length 0x200 cover the planned pages 0x1200, 0x1300
    // and 0x1400, as the end is 0x1434.
    for (auto page = pages_.lower_bound(first); page != pages_.end() && page->first < end; ++page) {
        if (page->second == state)
            continue;
        Count(page->first, page->second, -1);
        page->second = state;
        Count(page->first, state, +1);
    }
}

void TMemoryMapModel::Count(std::uint32_t page, TPageState state, int delta)
{
    const int index = CellAt(page);
    // A page outside the areas has no cell, but still counts in PagesIn and PageBytes.
    if (index < 0)
        return;
    TMapCell& cell = cells_[static_cast<std::size_t>(index)];
    switch (state) {
    case TPageState::Planned:
        cell.Planned += delta;
        break;
    case TPageState::Programmed:
        cell.Programmed += delta;
        break;
    case TPageState::Verified:
        cell.Verified += delta;
        break;
    case TPageState::Failed:
        cell.Failed += delta;
        break;
    }
}

int TMemoryMapModel::CellAt(std::uint64_t address) const
{
    // Finds the first cell that starts past the address; the one before it is the only candidate,
    // and its End rules out a gap between areas.
    const auto after = std::upper_bound(cells_.begin(), cells_.end(), address,
                                        [](std::uint64_t a, const TMapCell& cell) { return a < cell.Start; });
    if (after == cells_.begin())
        return -1;
    const auto cell = after - 1;
    return address < cell->End ? static_cast<int>(cell - cells_.begin()) : -1;
}

std::size_t TMemoryMapModel::PagesIn(TPageState state) const
{
    return static_cast<std::size_t>(std::count_if(pages_.begin(), pages_.end(), [state](const auto& page) { return page.second == state; }));
}

double TMemoryMapModel::UsedShare() const
{
    const std::uint64_t flash = FlashBytes();
    // Pages outside the flash are in PageBytes too, so the cap keeps the share at 1 or less.
    return flash == 0 ? 0.0 : static_cast<double>(std::min(PageBytes(), flash)) / static_cast<double>(flash);
}

void TMemoryMapModel::Recut()
{
    // The smallest run of pages, a power of two, with which every area fits the budget.
    cellBytes_ = pageSize_;
    // End is the area's last byte, so the division rounds up: 0 to 0x3FF in cells of 0x100 gives
    // 0x4FF / 0x100 = 4.
    const auto cellsNeeded = [this](std::uint64_t cellBytes) {
        std::uint64_t cells = 0;
        for (const TUserMatArea& area : areas_) {
            if (area.End >= area.Start)
                cells += (std::uint64_t{area.End} - area.Start + cellBytes) / cellBytes;
        }
        return cells;
    };
    // 512 KB in 256-byte pages needs 2048 cells, so a budget of 128 ends at 4096 bytes a cell. The
    // size limit ends the loop when there are more areas than the budget has cells.
    while (cellsNeeded(cellBytes_) > static_cast<std::uint64_t>(budget_) && cellBytes_ < (1u << 30))
        cellBytes_ *= 2;

    cells_.clear();
    for (const TUserMatArea& area : areas_) {
        if (area.End < area.Start)
            continue;
        const std::uint64_t end = std::uint64_t{area.End} + 1;
        // Cutting restarts at each area, so no cell spans two, and an area's last cell may be
        // short.
        for (std::uint64_t start = area.Start; start < end; start += cellBytes_) {
            TMapCell cell;
            cell.Start = static_cast<std::uint32_t>(start);
            cell.End = std::min(end, start + cellBytes_);
            cell.AreaStart = start == area.Start;
            cells_.push_back(cell);
        }
    }
    for (const auto& [page, state] : pages_)
        Count(page, state, +1);
    for (const TFileSpan& span : fileSpans_) {
        const auto first = std::upper_bound(cells_.begin(), cells_.end(), span.Start,
                                            [](std::uint64_t a, const TMapCell& cell) { return a < cell.End; });
        for (auto cell = first; cell != cells_.end() && cell->Start < span.End; ++cell) {
            for (const int file : span.Files) {
                // Keeps the indexes ascending and free of repeats when several pages of one file
                // fall into the cell.
                const auto at = std::lower_bound(cell->Files.begin(), cell->Files.end(), file);
                if (at == cell->Files.end() || *at != file)
                    cell->Files.insert(at, file);
            }
            // Counted in the first cell alone, so a plan page that reaches over several smaller
            // cells is not counted twice.
            if (span.Files.size() > 1 && cell == first)
                ++cell->SharedPages;
        }
    }
}
