#pragma once
// Engine views for tests: they record every log line (with and without its time stamp), the
// progress positions, the status panel texts, messages and the control locking.

#include "common/common.h"
#include "protocol/EngineView.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>

#include <vector>

template <typename Base>
class TRecordingViewOf : public Base {
public:
    using Base::Base;

    void LogAdd(const QString& s) override
    {
        StampedLines << TimeStamp() + s;
        Lines << s;
    }
    void ShowMsg(const QString& mes) override { Messages << mes; }
    void SetProgressMax(int maximum) override { ProgressMax = maximum; }
    void SetProgressPosition(int position) override { Progress.push_back(position); }
    void SetStatusPanel1(const QString& text) override { StatusPanel1 << text; }
    QString SpeedItemText(int index) override
    {
        const QStringList items = SpeedListItems();
        return index >= 0 && index < items.size() ? items[index] : QString();
    }
    bool OpenDialog2Execute(QString& fileName) override
    {
        if (DialogFile.isEmpty())
            return false;
        fileName = DialogFile;
        return true;
    }
    void SetWriteControlsEnabled(bool enabled) override { ControlsEnabled.push_back(enabled); }
    void ClearTargetFileEdit() override { ++EditCleared; }
    void UserMatAreasReported(const std::vector<TUserMatArea>& areas) override { ReportedAreas = areas; }
    void PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages) override
    {
        PlannedPageSize = pageSize;
        PlannedPages.assign(pages.begin(), pages.end());
    }
    void PagesChanged(std::uint32_t address, std::uint32_t length, TPageState state) override
    {
        PageEvents.push_back({address, length, state});
    }

    struct TPageEvent {
        std::uint32_t Address;
        std::uint32_t Length;
        TPageState State;
        bool operator==(const TPageEvent&) const = default;
    };

    QStringList Lines;
    QStringList StampedLines;
    QStringList Messages;
    QStringList StatusPanel1;
    std::vector<int> Progress;
    std::vector<bool> ControlsEnabled;
    int ProgressMax = 0;
    int EditCleared = 0;
    QString DialogFile;
    std::vector<TUserMatArea> ReportedAreas;
    std::uint32_t PlannedPageSize = 0;
    std::vector<std::uint32_t> PlannedPages;
    std::vector<TPageEvent> PageEvents;
};

using TRecordingView = TRecordingViewOf<TEngineView>;
