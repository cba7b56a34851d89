#pragma once
// The places where a write touches the user interface. The window, the command line and the
// tests each implement them; the engine calls nothing else of its views.

#include "protocol/BootFrames.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <span>
#include <vector>

// The items of the speed list, in list order: the bit rates a write can switch to. The fast
// rates that boards at 24 MHz make exactly come after the classic ones, so that an index saved
// before they joined still means the same rate.
inline QStringList SpeedListItems()
{
    return {QStringLiteral("9600"),   QStringLiteral("19200"),  QStringLiteral("38400"), QStringLiteral("57600"),
            QStringLiteral("76800"),  QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("125000"),
            QStringLiteral("250000"), QStringLiteral("750000")};
}

// Where a page of the flash stands in a write, for views that draw the flash.
enum class TPageState { Planned, Programmed, Verified, Failed };

class TEngineView {
public:
    virtual ~TEngineView() = default;

    // One line of the log: the view puts TimeStamp() in front of s and shows it.
    virtual void LogAdd(const QString& s) = 0;
    // A message the user must acknowledge.
    virtual void ShowMsg(const QString& mes) = 0;
    virtual void SetProgressMax(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // Panel 1 of the status bar: the address range being programmed.
    virtual void SetStatusPanel1(const QString& text) = 0;
    // The text of item `index` of the speed list; empty when there is no such item.
    virtual QString SpeedItemText(int index) = 0;
    // Asks the user for the file to write; false when the user cancels.
    virtual bool OpenDialog2Execute(QString& fileName) = 0;
    // Enables or disables the model list, port list, speed list, file button and write button,
    // in that order.
    virtual void SetWriteControlsEnabled(bool enabled) = 0;
    // Empties the file name box after the file has vanished.
    virtual void ClearTargetFileEdit() = 0;

    // The flash as the write sees it, for views that draw it; a view that does not may ignore
    // them. The user MAT areas of the board's answer (ends inclusive):
    virtual void UserMatAreasReported(const std::vector<TUserMatArea>& areas) { (void)areas; }
    // The pages the loaded file fills, by start address, ascending: what the loop will send.
    virtual void PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages)
    {
        (void)pageSize;
        (void)pages;
    }
    // The bytes [address, address + length) reached `state`: acknowledged, read back and
    // found equal, or refused or found different.
    virtual void PagesChanged(std::uint32_t address, std::uint32_t length, TPageState state)
    {
        (void)address;
        (void)length;
        (void)state;
    }
};
