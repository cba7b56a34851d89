#pragma once
// What the window's memory map shows, apart from its drawing: the model's flash cut into cells
// of a page or a run of pages, and where each cell stands in the plan and in the write. Fed by
// the plan of the chosen file and by the engine's page events.

#include "protocol/EngineView.h"
#include "writer/WritePlan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

enum class TCellState { Empty, Planned, Programmed, Verified, Failed };

struct TMapCell {
    std::uint32_t Start = 0;
    std::uint64_t End = 0;  // one past the last byte
    // The file's pages in the cell, by where they stand.
    int Planned = 0;
    int Programmed = 0;
    int Verified = 0;
    int Failed = 0;
    bool AreaStart = false;  // the first cell of an area
    // With several files: the indexes of those with bytes in the cell, ascending, and how many
    // of its pages hold bytes of more than one.
    std::vector<int> Files;
    int SharedPages = 0;

    int Pages() const { return Planned + Programmed + Verified + Failed; }
    TCellState State() const;
};

class TMemoryMapModel {
public:
    // The most cells the bar holds; a cell grows by powers of two pages until the flash fits.
    void SetCellBudget(int cells);

    // The plan of a chosen file, against the catalogue's flash of the model. A plan of several
    // files also says which file fills which pages; `serial` is where a serial number goes.
    void ShowPlan(const TWritePlan& plan, const std::optional<TSerialPlacement>& serial = std::nullopt);
    // The model's flash without a file, with the reason when a file was given but not read.
    void ShowAreas(const std::vector<TUserMatArea>& areas, std::uint32_t pageSize, const QString& problem = QString());
    // A write or erase starts: every page of the file is planned again, nothing failed.
    void BeginWrite();

    // The engine's page events.
    void SetBoardAreas(const std::vector<TUserMatArea>& areas);
    void SetPlannedPages(std::uint32_t pageSize, std::span<const std::uint32_t> pages);
    void SetPages(std::uint32_t address, std::uint32_t length, TPageState state);

    const std::vector<TUserMatArea>& Areas() const { return areas_; }
    bool AreasFromBoard() const { return fromBoard_; }
    const std::vector<TMapCell>& Cells() const { return cells_; }
    // The cell holding `address`, or -1.
    int CellAt(std::uint64_t address) const;
    std::uint32_t PageSize() const { return pageSize_; }
    std::uint32_t CellBytes() const { return cellBytes_; }

    std::size_t Pages() const { return pages_.size(); }
    // Each page of the file by its start address.
    const std::map<std::uint32_t, TPageState>& PageStates() const { return pages_; }
    std::size_t PagesIn(TPageState state) const;
    std::uint64_t PageBytes() const { return std::uint64_t{pageSize_} * pages_.size(); }
    std::uint64_t FlashBytes() const { return AreaBytes(areas_); }
    double UsedShare() const;
    // What the last load found (data area, bytes outside the flash), and the loader's last
    // line when it refused the file.
    const TLoadSummary& Load() const { return load_; }
    bool HasFile() const { return hasFile_; }
    // The files of a plan of several, by their index in it; empty for a single file.
    const QStringList& FileNames() const { return fileNames_; }
    const std::optional<TSerialPlacement>& Serial() const { return serial_; }
    const QString& Problem() const { return problem_; }

private:
    void Recut();
    void Count(std::uint32_t page, TPageState state, int delta);

    int budget_ = 128;
    std::vector<TUserMatArea> areas_;
    std::vector<TUserMatArea> catalogueAreas_;
    bool fromBoard_ = false;
    std::uint32_t pageSize_ = kPlanPageSize;
    std::uint32_t cellBytes_ = kPlanPageSize;
    std::map<std::uint32_t, TPageState> pages_;  // page start → where it stands
    std::vector<TMapCell> cells_;
    TLoadSummary load_;
    bool hasFile_ = false;
    QString problem_;
    // The plan's pages, to go back to when a write starts.
    std::uint32_t planPageSize_ = kPlanPageSize;
    std::vector<std::uint32_t> planPages_;
    // Which files fill the plan's pages: [Start, End) and the files' indexes.
    struct TFileSpan {
        std::uint64_t Start = 0;
        std::uint64_t End = 0;
        std::vector<int> Files;
    };
    QStringList fileNames_;
    std::optional<TSerialPlacement> serial_;
    std::vector<TFileSpan> fileSpans_;
};
