#pragma once
// The window's several program files of one write: the list as main.ini keeps it, the question
// for a raw binary's start address, and the "ファイル一覧" tab that shows the list with the range
// each file fills.

#include "image/ProgramFiles.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTreeWidget;

// The list as "setFiles" holds it: ProgramFileWord of each file, joined by '|', with '%' and
// '|' inside a word written as %25 and %7C (both may be in a path on some systems).
QString FileListText(const TProgramFiles& files);
// None for an empty text, a word that does not read, an escape other than those two, or a
// list of one file without an address of its own (which is the single file of setTargetS).
std::optional<TProgramFiles> FileListFromText(const QString& text);

// Asks for the address the first byte of the raw binary `path` goes to, offering `offered`;
// none when the user cancels.
std::optional<std::uint32_t> AskBinaryBase(QWidget* parent, const QString& path, std::uint32_t offered);

// The "ファイル一覧" tab. It holds no list of its own: the window shows its rows and acts on
// the buttons.
class TFileListView : public QWidget {
    Q_OBJECT
public:
    struct TRow {
        QString Path;
        QString Range;  // "0x000000 - 0x001FFF", or why there is none
        QString Base;   // a raw binary's start address, else empty
        bool Binary = false;
        // The file's colour on the map; invalid for a single file.
        QColor Colour;
    };

    explicit TFileListView(QWidget* parent = nullptr);

    void ShowRows(const std::vector<TRow>& rows);
    // The selected row, or -1.
    int CurrentRow() const;
    void SetCurrentRow(int row);
    // Locks the buttons during a write or erase.
    void SetButtonsEnabled(bool enabled);

    std::function<void()> OnAdd;
    std::function<void(int)> OnRemove;
    std::function<void(int)> OnEditBase;
    std::function<void()> OnClear;

    QTreeWidget* List;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QPushButton* BaseButton;
    QPushButton* ClearButton;

private:
    void ShowButtons();

    std::vector<TRow> rows_;
    bool enabled_ = true;
};
