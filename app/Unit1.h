#pragma once
// The main window: the user's choices of model, port, speed and file, the write button, the
// progress, the status bar and the log. It is the view of the write engine it derives from.

#include "app/FileList.h"
#include "app/NonScrollComboBox.h"
#include "app/PortComboBox.h"
#include "app/SerialDialog.h"
#include "app/Wiring.h"
#include "common/SettingsFile.h"
#include "writer/FlashWriter.h"

#include <QMainWindow>

#include <array>
#include <memory>

class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class TAboutBox;
class TMemoryMap;
class TTerminal;
struct TWritePlan;

class TForm1 : public QMainWindow, public TFlashWriter {
    Q_OBJECT
public:
    // Creates the window and its components (FormCreate); state must outlive the window.
    explicit TForm1(TWriteState& state);
    ~TForm1() override;

    // The box that "Pelwinについて(&A)" shows; the window does not own it.
    void SetAboutBox(TAboutBox* box) { AboutBox = box; }

    // The view operations of the engine.
    void LogAdd(const QString& s) override;
    void ShowMsg(const QString& mes) override;
    void SetProgressMax(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetStatusPanel1(const QString& text) override;
    QString SpeedItemText(int index) override;
    bool OpenDialog2Execute(QString& fileName) override;
    void SetWriteControlsEnabled(bool enabled) override;
    void ClearTargetFileEdit() override;
    void UserMatAreasReported(const std::vector<TUserMatArea>& areas) override;
    void PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages) override;
    void PagesChanged(std::uint32_t address, std::uint32_t length, TPageState state) override;

    // Handlers.
    void FormShow();
    // The write button; after a board that reported the device of one other model, offers
    // that model and writes again with it.
    void btnWriteFlashClick();
    void btnOpenClick();
    void cbbxCOMPortChange();
    void cbbxCOMSpeedChange();
    void X1Click();
    void A1Click();
    // "消去(&E)...": asks for confirmation, then erases with the chosen model, port and speed.
    void EraseItemClick();
    // The dropped paths that name existing files: one is the target file, several are the
    // list of files of one write.
    void DropFiles(const QStringList& paths);
    // "ファイル追加…": asks for files and adds them to the list.
    void AddFilesItemClick();
    // Adds the existing files among `paths` to the list, which begins with the target file
    // when there is one; asks for each raw binary's address (a cancel leaves that file out).
    // A file already in the list at the same address is not added again.
    void AddFiles(const QStringList& paths);
    // "シリアル番号...": the dialog; a cancel keeps the choice.
    void SerialItemClick();

    // The files of one write; empty while there is one file, State.TargetFileName.
    const TProgramFiles& ProgramFileList() const { return FileList; }
    const TSerialChoice& SerialSetting() const { return SerialChoice; }

    // The top-left corner of message boxes: 100 pixels left of and 30 above the window's centre.
    QPoint MessageAnchor() const;

    // Declared in the order the window is built.
    QWidget* Panel2;
    QStatusBar* stbMain;
    QLabel* stbMainPanel0;
    QLabel* stbMainPanel1;
    QFileDialog* OpenDialog2;
    QTabWidget* pcLog;
    QWidget* tsListlog;
    QListWidget* lstbxLog;
    QWidget* Panel1;
    QPushButton* btnWriteFlash;
    TPortComboBox* cbbxCOMPort;
    QLineEdit* edtTargetFileName;
    QComboBox* cbbxCOMSpeed;
    QProgressBar* prgbWritePhase;
    QPushButton* btnOpen;
    TNonScrollComboBox* cbbxType;
    QMenu* F1;
    QMenu* H1;
    QAction* A1;
    QAction* X1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QAction* EraseItem;
    // "ファイル追加…" and its dialog, which takes several files.
    QAction* AddFilesItem;
    QFileDialog* AddFilesDialog;
    QMenu* SettingsMenu;
    QMenu* VerifyMenu;
    // The "ベリファイ" choices in TVerifyMode order: none, sum, read.
    std::array<QAction*, 3> VerifyItems{};
    QMenu* WiringMenu;
    // The "配線" choices in TWiring order: none, DTR reset, RTS reset, custom ("任意...", which
    // opens the dialog of the sequences).
    std::array<QAction*, 4> WiringItems{};
    QMenu* RetriesMenu;
    // The "再試行" choices: none, then 1 to 3 more tries. Disabled while the wiring cannot reset
    // the board, which the disabled last line of the menu says.
    std::array<QAction*, 4> RetriesItems{};
    QAction* RetriesNote;
    QMenu* LanguageMenu;
    // The "表示言語 / Language" choices in setLanguage order: automatic, Japanese, English.
    std::array<QAction*, 3> LanguageItems{};
    // The disabled last line of that menu, which says when a choice takes effect.
    QAction* LanguageNote;
    // The "メモリマップ" tab beside the log: where the file lands in the model's flash.
    QWidget* tsMemoryMap;
    TMemoryMap* MemoryMap;
    // The "端末" tab: the board's program, watched on its own port or after a write.
    TTerminal* Terminal;
    // "書き込み後にモニタ": a write that completes hands its port to the terminal, at the
    // terminal's bit rate.
    QAction* MonitorItem;
    // "シリアル番号...": its tooltip says what is chosen.
    QAction* SerialItem;
    // The "ファイル一覧" tab: the file or files a write programs, with their ranges.
    TFileListView* FileListView;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The write's port goes to the terminal, which comes to the front.
    void MonitorAfterWrite() override;
    bool ConfirmOutsideSkip() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FillComPortList();
    // Reads the list again when it opens; a selected port that is still there stays selected.
    void RefreshComPortList();
    void ShowTargetFileName();
    // The plan of the target file for the chosen model on the map, without opening a port.
    // During a write the map keeps the write's picture and the plan waits for the next one.
    void ShowPlan();
    TSettingsValues SettingsValues() const;
    // "機種を … に切り替えて書き込みますか？", キャンセル the default; true for OK.
    bool AskModelSwitch(int row);
    // "任意...": the dialog; a cancel keeps the wiring that was chosen before.
    void ChooseCustomWiring();
    // The menus' checks, tooltips and enabled retries after the wiring changed.
    void ShowWiring();
    // The wiring and retries go to the engine as each write or erase starts, so that a change
    // in the menu during a run waits for the next one.
    void ApplyWiring();
    // A write or erase needs the port the terminal may hold: false when the terminal cannot
    // let it go at once, and `retry` runs again once the event loop has served its read.
    bool PortFreeFor(void (TForm1::*retry)());
    // The erase after its confirmation.
    void EraseConfirmed();
    // The write button's tooltip says what a write does to a connected terminal.
    void ShowTerminalConnection();
    // The list after a change: one file without an address of its own is the target file
    // again, none clears it; then the file box and the plan show it.
    void SetFileList(TProgramFiles files);
    // The file of a path to add; for a raw binary, with the address the user gives, or none.
    std::optional<TProgramFile> FileToAdd(const QString& path);
    void RemoveFile(int row);
    void EditBinaryBase(int row);
    void ClearFiles();
    // The tab's rows and the file box's tooltip, from the last plan.
    void ShowFileRows(const TWritePlan* plan, const QString& problem);
    void ShowSerial();

    std::unique_ptr<TSettingsFile> SettingsFile;
    // The saved language choice, not the running language: it takes effect at the next start.
    std::int32_t LanguageSetting = 0;
    TWiringChoice Wiring;
    std::int32_t RetriesSetting = 0;
    TProgramFiles FileList;
    TSerialChoice SerialChoice;
    TAboutBox* AboutBox = nullptr;
    bool Shown = false;
    bool PlanStale = false;
};

// "Pelwin": the caption of the main window and of plain message boxes.
QString ApplicationTitle();

// The window's font: Tahoma, with Japanese fallbacks, at the given pixel height.
QFont WindowFont(int pixelSize, bool bold = false);
