/*
 * Builds the main window and joins the write engine it derives from to the widgets, the memory
 * map, the file list and the terminal. The user's choices live in State, FileList, SerialChoice,
 * Wiring and RetriesSetting; handlers change these and then redraw through ShowTargetFileName,
 * ShowPlan, ShowWiring or ShowSerial. A write or an erase first gets the port back from the
 * terminal, then copies the choices it needs into the engine's fields, and methods such as
 * PagesChanged and SetProgressPosition carry its progress to the widgets. Settings are loaded
 * once, at the first show, and saved on closing, which is refused while State.Busy is set.
 */
#include "app/Unit1.h"

#include "app/About.h"
#include "app/MemoryMap.h"
#include "app/PathDisplay.h"
#include "app/Terminal.h"
#include "common/common.h"
#include "image/ImageReader.h"
#include "platform/ComPortMap.h"
#include "serial/CommX.h"
#include "writer/WritePlan.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int kClientWidth = 532;
// Panel1 takes 120 of these pixels, which leaves 106 for the tabs and the status bar in Panel2.
constexpr int kClientHeight = 226;
// From x = 103 the box ends at 481, six pixels before btnOpen at 487.
constexpr int kTargetEditWidth = 378;
// A drop hands over at most this many characters of the first path.
constexpr qsizetype kDropPathLimit = 1023;

// Log lines at a fixed height, so the list shows as many lines as it was laid out for.
class TFixedHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 13};
    }
};

// Exclusive, checkable items at the end of menu; choosing the i-th calls choose(i).
template <std::size_t N, typename TChoose>
std::array<QAction*, N> AddChoices(QMenu* menu, const QString (&texts)[N], TChoose choose)
{
    auto* group = new QActionGroup(menu);
    // N comes from the number of texts given, so the array always has one item for each text, in
    // the same order.
    std::array<QAction*, N> items{};
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = menu->addAction(texts[i]);
        items[i]->setCheckable(true);
        group->addAction(items[i]);
        // triggered comes from the user's choice and not from setChecked, so loading the settings
        // can tick an item without calling choose.
        QObject::connect(items[i], &QAction::triggered, menu, [choose, i] { choose(i); });
    }
    return items;
}

} // namespace

QString ApplicationTitle()
{
    return QStringLiteral("Pelwin");
}

QFont WindowFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    // Pixels and not points: the controls have fixed pixel geometry, and a size that grew with the
    // screen's resolution would not fit them.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The flags leave out the maximise button, as the size is fixed. Construction builds and connects
// the widgets with default choices; the saved ones arrive in FormShow, at the first show.
TForm1::TForm1(TWriteState& state)
    : QMainWindow(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      TFlashWriter(state)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(ApplicationTitle());
    setFont(WindowFont(11));

    auto* client = new QWidget(this);
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel2 = new QWidget(client);
    auto* lower = new QVBoxLayout(Panel2);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(0);
    stbMain = new QStatusBar(Panel2);
    stbMain->setSizeGripEnabled(false);
    stbMain->setFixedHeight(19);
    stbMainPanel0 = new QLabel(stbMain);
    stbMainPanel0->setFixedWidth(50);
    stbMainPanel1 = new QLabel(stbMain);
    stbMain->addWidget(stbMainPanel0);
    stbMain->addWidget(stbMainPanel1, 1);

    OpenDialog2 = new QFileDialog(this);
    OpenDialog2->setFileMode(QFileDialog::ExistingFile);
    OpenDialog2->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog2->setNameFilters({QStringLiteral("S-Format File(*.s *.mot)"), QStringLiteral("Intel HEX File(*.hex *.ihx)"),
                                 QStringLiteral("ELF File(*.elf *.abs *.out)"), QStringLiteral("Binary File(*.bin)"),
                                 QStringLiteral("All File(*)")});
    OpenDialog2->selectNameFilter(OpenDialog2->nameFilters().constFirst());
    AddFilesDialog = new QFileDialog(this);
    AddFilesDialog->setFileMode(QFileDialog::ExistingFiles);
    AddFilesDialog->setAcceptMode(QFileDialog::AcceptOpen);
    AddFilesDialog->setNameFilters(OpenDialog2->nameFilters());

    pcLog = new QTabWidget(Panel2);
    pcLog->setTabPosition(QTabWidget::South);
    // The tab pages are made without a parent; addTab puts them into pcLog, which then owns them.
    tsListlog = new QWidget;
    auto* page = new QVBoxLayout(tsListlog);
    page->setContentsMargins(0, 0, 0, 0);
    lstbxLog = new QListWidget(tsListlog);
    lstbxLog->setFocusPolicy(Qt::NoFocus);
    lstbxLog->setUniformItemSizes(true);
    lstbxLog->setItemDelegate(new TFixedHeightDelegate(lstbxLog));
    page->addWidget(lstbxLog);
    pcLog->addTab(tsListlog, tr("ログ"));
    tsMemoryMap = new QWidget;
    auto* mapPage = new QVBoxLayout(tsMemoryMap);
    mapPage->setContentsMargins(0, 0, 0, 0);
    MemoryMap = new TMemoryMap(tsMemoryMap);
    mapPage->addWidget(MemoryMap);
    pcLog->addTab(tsMemoryMap, tr("メモリマップ"));
    Terminal = new TTerminal;
    pcLog->addTab(Terminal, tr("端末"));
    FileListView = new TFileListView;
    pcLog->addTab(FileListView, tr("ファイル一覧"));
    lower->addWidget(pcLog, 1);
    lower->addWidget(stbMain);

    Panel1 = new QWidget(client);
    Panel1->setFixedHeight(120);
    btnWriteFlash = new QPushButton(tr("書き込み"), Panel1);
    btnWriteFlash->setGeometry(10, 64, 88, 52);
    btnWriteFlash->setFont(WindowFont(16));
    cbbxCOMPort = new TPortComboBox(Panel1);
    // The list is read anew whenever it opens, so a port plugged in after the start can be chosen
    // without restarting.
    cbbxCOMPort->OnListOpening = [this] { RefreshComPortList(); };
    cbbxCOMPort->setGeometry(76, 37, 113, 21);
    edtTargetFileName = new QLineEdit(Panel1);
    edtTargetFileName->setGeometry(103, 64, kTargetEditWidth, 21);
    cbbxCOMSpeed = new QComboBox(Panel1);
    cbbxCOMSpeed->setGeometry(294, 37, 113, 21);
    cbbxCOMSpeed->addItems(SpeedListItems());
    cbbxCOMSpeed->setCurrentIndex(0);
    prgbWritePhase = new QProgressBar(Panel1);
    prgbWritePhase->setGeometry(103, 91, 418, 22);
    prgbWritePhase->setRange(0, 1000);
    prgbWritePhase->setValue(0);
    prgbWritePhase->setTextVisible(false);
    btnOpen = new QPushButton(QStringLiteral("..."), Panel1);
    btnOpen->setGeometry(487, 64, 33, 21);
    btnOpen->setFont(WindowFont(11, true));
    cbbxType = new TNonScrollComboBox(Panel1);
    cbbxType->setGeometry(76, 9, 188, 22);
    cbbxType->setFont(WindowFont(12, true));
    // The row number is what PlanWrite, WriteRequest and the settings file receive, so the order
    // of these texts carries meaning: a model put in between would shift the saved choices after
    // it.
    cbbxType->addItems({QStringLiteral("VR-2　PLN-4410"), QStringLiteral("VR-4　VR-6　PLN-5532"),
                        QStringLiteral("VR-71C")});
    cbbxType->setCurrentIndex(0);

    F1 = menuBar()->addMenu(tr("ファイル(&F)"));
    SettingsMenu = menuBar()->addMenu(tr("設定(&S)"));
    H1 = menuBar()->addMenu(tr("ヘルプ(&H)"));
    A1 = H1->addAction(tr("Pelwinについて(&A)"));
    AddFilesItem = F1->addAction(tr("ファイル追加…"));
    EraseItem = F1->addAction(tr("消去(&E)..."));
    F1->addSeparator();
    X1 = F1->addAction(tr("終了(&X)"));
    VerifyMenu = SettingsMenu->addMenu(tr("ベリファイ"));
    // The item's index is cast to TVerifyMode and saved as a number, so the texts must stay in the
    // order of the enum's values.
    VerifyItems = AddChoices(VerifyMenu, {tr("しない"), tr("サムチェック"), tr("読み出し比較")},
                             [this](std::size_t i) { State.VerifyMode = static_cast<TVerifyMode>(i); });
    VerifyItems[static_cast<std::size_t>(State.VerifyMode)]->setChecked(true);
    WiringMenu = SettingsMenu->addMenu(tr("配線"));
    WiringMenu->setToolTipsVisible(true);
    // These texts too must follow the order of their enum, TWiring, because ShowWiring finds the
    // items by its values.
    WiringItems = AddChoices(WiringMenu,
                             {tr("なし"), tr("DTR=リセット, RTS=ブートモード"), tr("RTS=リセット, DTR=ブートモード"), tr("任意...")},
                             [this](std::size_t i) {
                                 // Custom needs sequences of its own, so Wiring is changed only
                                 // after the dialog was accepted; a preset takes effect at once.
                                 if (static_cast<TWiring>(i) == TWiring::Custom) {
                                     ChooseCustomWiring();
                                 } else {
                                     Wiring.Wiring = static_cast<TWiring>(i);
                                     ShowWiring();
                                 }
                             });
    RetriesMenu = SettingsMenu->addMenu(tr("再試行"));
    // The index is itself the number of retries: 3回 is item 3.
    RetriesItems = AddChoices(RetriesMenu, {tr("しない"), tr("1回"), tr("2回"), tr("3回")},
                              [this](std::size_t i) { RetriesSetting = static_cast<std::int32_t>(i); });
    RetriesItems[0]->setChecked(true);
    RetriesMenu->addSeparator();
    // An item that can't be chosen serves as a line of explanation in the menu.
    RetriesNote = RetriesMenu->addAction(tr("再試行には配線でのリセットが必要です"));
    RetriesNote->setEnabled(false);
    // Must come after both menus are filled, because it ticks an item of WiringItems and enables
    // or disables those of RetriesItems.
    ShowWiring();
    MonitorItem = SettingsMenu->addAction(tr("書き込み後にモニタ"));
    MonitorItem->setCheckable(true);
    MonitorItem->setToolTip(tr("書き込みが完了したら、端末タブの通信速度でボードの出力を表示します"));
    SerialItem = SettingsMenu->addAction(tr("シリアル番号..."));
    SettingsMenu->setToolTipsVisible(true);
    // The title is the same in every language, so that a user who can't read the running
    // language still finds the way back; each language is named in its own.
    LanguageMenu = SettingsMenu->addMenu(QStringLiteral("表示言語 / Language"));
    // The choice is only stored here, as 0, 1 or 2 in this order, and goes to the settings file
    // when the window closes.
    LanguageItems = AddChoices(LanguageMenu, {tr("自動"), QStringLiteral("日本語"), QStringLiteral("English")},
                               [this](std::size_t i) { LanguageSetting = static_cast<std::int32_t>(i); });
    LanguageItems[0]->setChecked(true);
    LanguageMenu->addSeparator();
    LanguageNote = LanguageMenu->addAction(tr("次回の起動から有効になります"));
    LanguageNote->setEnabled(false);

    Label1 = new QLabel(tr("機種選択"), Panel1);
    Label1->setGeometry(13, 13, 48, 13);
    Label2 = new QLabel(tr("COMポート"), Panel1);
    Label2->setGeometry(13, 41, 51, 13);
    Label3 = new QLabel(tr("通信速度"), Panel1);
    Label3->setGeometry(232, 41, 48, 13);
    // The captions are a little wider than their design boxes in the fallback fonts.
    for (QLabel* label : {Label1, Label2, Label3})
        label->resize(std::max(label->width(), label->sizeHint().width()), label->height());

    column->addWidget(Panel1);
    column->addWidget(Panel2, 1);
    setCentralWidget(client);

    setTabOrder(btnWriteFlash, cbbxCOMPort);
    setTabOrder(cbbxCOMPort, edtTargetFileName);
    setTabOrder(edtTargetFileName, cbbxCOMSpeed);
    setTabOrder(cbbxCOMSpeed, prgbWritePhase);
    setTabOrder(prgbWritePhase, btnOpen);
    setTabOrder(btnOpen, cbbxType);

    // The menu bar sits inside the window here, so the fixed client area is below it.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

    // activated, not currentIndexChanged: a selection made by the program runs no handler.
    connect(cbbxCOMPort, &QComboBox::activated, this, [this] { cbbxCOMPortChange(); });
    connect(cbbxCOMSpeed, &QComboBox::activated, this, [this] { cbbxCOMSpeedChange(); });
    connect(btnWriteFlash, &QPushButton::clicked, this, [this] { btnWriteFlashClick(); });
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(X1, &QAction::triggered, this, [this] { X1Click(); });
    connect(A1, &QAction::triggered, this, [this] { A1Click(); });
    connect(EraseItem, &QAction::triggered, this, [this] { EraseItemClick(); });
    connect(AddFilesItem, &QAction::triggered, this, [this] { AddFilesItemClick(); });
    connect(SerialItem, &QAction::triggered, this, [this] { SerialItemClick(); });
    FileListView->OnAdd = [this] { AddFilesItemClick(); };
    FileListView->OnRemove = [this](int row) { RemoveFile(row); };
    FileListView->OnEditBase = [this](int row) { EditBinaryBase(row); };
    FileListView->OnClear = [this] { ClearFiles(); };
    // Unlike the port and speed boxes, this one listens to currentIndexChanged: a model selected
    // by FormShow or by the switch after a write must redraw the plan as well.
    connect(cbbxType, &QComboBox::currentIndexChanged, this, [this] { ShowPlan(); });
    // The terminal asks for the port and its name at the moment it connects, so a port chosen in
    // the meantime counts without being passed on.
    Terminal->OpenChosenPort = [this](QString* error) { return OpenPortForWatching(error); };
    Terminal->ChosenPortName = [this] { return PortName(); };
    Terminal->Log = [this](const QString& line) { LogAdd(line); };
    Terminal->ConnectionChanged = [this] { ShowTerminalConnection(); };

    // FormCreate: the port object and the catalogue live as long as the window.
    State.CommPort = new TCommX(&ComponentOwner);
    State.CpuDb = std::make_unique<TCpuDb>();
    setAcceptDrops(true);
}

// State was passed in by reference and is not the window's own, so the port and the catalogue made
// for it in the constructor are released and their pointers cleared here. The exchange empties
// State.CommPort before the port's destructor runs.
TForm1::~TForm1()
{
    // FormDestroy
    delete std::exchange(State.CommPort, nullptr);
    State.CpuDb.reset();
}

QPoint TForm1::MessageAnchor() const
{
    const QRect outer = frameGeometry();
    // The point is a box's top left corner, so the offsets bring the box roughly over the middle:
    // a frame at 100, 100 of 532 by 280 gives 266, 210.
    return {outer.left() + outer.width() / 2 - 100, outer.top() + outer.height() / 2 - 30};
}

void TForm1::LogAdd(const QString& s)
{
    lstbxLog->addItem(TimeStamp() + s);
    lstbxLog->setCurrentRow(lstbxLog->count() - 1);
    lstbxLog->scrollToBottom();
}

void TForm1::ShowMsg(const QString& mes)
{
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), mes, QMessageBox::Ok, this);
    box.move(MessageAnchor());
    box.exec();
}

void TForm1::SetProgressMax(int maximum)
{
    prgbWritePhase->setMaximum(maximum);
}

void TForm1::SetProgressPosition(int position)
{
    prgbWritePhase->setValue(position);
}

void TForm1::SetStatusPanel1(const QString& text)
{
    stbMainPanel1->setText(text);
}

QString TForm1::SpeedItemText(int index)
{
    return cbbxCOMSpeed->itemText(index);
}

bool TForm1::OpenDialog2Execute(QString& fileName)
{
    if (OpenDialog2->exec() != QDialog::Accepted || OpenDialog2->selectedFiles().isEmpty())
        return false;
    fileName = OpenDialog2->selectedFiles().constFirst();
    return true;
}

void TForm1::SetWriteControlsEnabled(bool enabled)
{
    for (QWidget* control : {static_cast<QWidget*>(cbbxType), static_cast<QWidget*>(cbbxCOMPort),
                             static_cast<QWidget*>(cbbxCOMSpeed), static_cast<QWidget*>(btnOpen),
                             static_cast<QWidget*>(btnWriteFlash)})
        control->setEnabled(enabled);
    // The menu stays usable during a run; a second run must not start inside the first.
    EraseItem->setEnabled(enabled);
    AddFilesItem->setEnabled(enabled);
    FileListView->SetButtonsEnabled(enabled);
    // While a write runs, 接続 could otherwise open a second watch beside it.
    Terminal->SetConnectEnabled(enabled);
    if (!enabled) {
        // A run starts: the old picture gives way to the plan, which the run then follows.
        if (PlanStale)
            ShowPlan();
        MemoryMap->Model().BeginWrite();
        MemoryMap->Changed();
    }
}

void TForm1::UserMatAreasReported(const std::vector<TUserMatArea>& areas)
{
    // The page reports share this pattern: the model takes the change first, then Changed() makes
    // it known.
    MemoryMap->Model().SetBoardAreas(areas);
    MemoryMap->Changed();
}

void TForm1::PagesPlanned(std::uint32_t pageSize, std::span<const std::uint32_t> pages)
{
    MemoryMap->Model().SetPlannedPages(pageSize, pages);
    MemoryMap->Changed();
}

void TForm1::PagesChanged(std::uint32_t address, std::uint32_t length, TPageState state)
{
    MemoryMap->Model().SetPages(address, length, state);
    MemoryMap->Changed();
}

void TForm1::ShowPlan()
{
    // During a run the map follows the pages being written, and a new plan would wipe that out.
    // The request is kept in PlanStale until a later call redraws or the start of the next run
    // picks it up.
    if (State.Busy) {
        PlanStale = true;
        return;
    }
    PlanStale = false;
    const int row = cbbxType->currentIndex();
    TMemoryMapModel& model = MemoryMap->Model();
    // A list is planned even if one of its files has gone, so that the failure is reported as a
    // problem. A sole target that is no file simply gets the empty flash of the chosen model.
    if (!FileList.empty() || QFileInfo(State.TargetFileName).isFile()) {
        try {
            // With a serial number the plan checks where it goes, as the write will.
            const std::optional<TSerialPlacement> serial =
                SerialChoice.On ? std::optional(SerialChoice.Placement) : std::nullopt;
            // A sole file becomes a list of one without a base of its own, because the form of
            // PlanWrite that takes a serial number works on a list.
            const TProgramFiles files = FileList.empty() ? TProgramFiles{{State.TargetFileName, std::nullopt}} : FileList;
            // One file without a serial number goes through the single-file form; everything else
            // goes through the list form. ShowFileRows has to cope with plans of both kinds.
            const TWritePlan plan = FileList.empty() && !serial
                                        ? PlanWrite(State.TargetFileName, row, State.BinaryBaseAddress)
                                        : PlanWrite(files, row, State.BinaryBaseAddress, serial ? &*serial : nullptr);
            model.ShowPlan(plan, serial);
            // Comes after model.ShowPlan, since Problem() is to tell of the plan just shown and
            // not of the one before.
            ShowFileRows(&plan, model.Problem());
        } catch (const std::exception& e) {
            // A plan that fails must not leave the previous files' picture standing: the map falls
            // back to the model's bare areas with the message, and the rows get no plan and so no
            // ranges.
            const TWritePlan flash = ModelPlan(row);
            model.ShowAreas(flash.Areas, flash.PageSize, QString::fromUtf8(e.what()));
            ShowFileRows(nullptr, QString::fromUtf8(e.what()));
        }
    } else {
        const TWritePlan flash = ModelPlan(row);
        model.ShowAreas(flash.Areas, flash.PageSize);
        ShowFileRows(nullptr, QString());
    }
    MemoryMap->Changed();
}

void TForm1::ShowFileRows(const TWritePlan* plan, const QString& problem)
{
    // With an empty FileList the sole target is shown as row 0. RemoveFile and EditBinaryBase
    // count on that same row.
    TProgramFiles files = FileList;
    if (files.empty() && !State.TargetFileName.isEmpty())
        files.push_back({State.TargetFileName, std::nullopt});
    // DataEnd is the address after the last byte, hence the minus one: a start of 0x1000 and an
    // end of 0x1235 are shown as 1000 to 1234. An end not above the start means no data.
    const auto range = [](const TLoadSummary& load) {
        return load.DataEnd > load.DataStart
                   ? QStringLiteral("0x%1 - 0x%2").arg(IntToHex(static_cast<std::uint32_t>(load.DataStart), 6),
                                                      IntToHex(static_cast<std::uint32_t>(load.DataEnd - 1), 6))
                   : tr("データなし");
    };
    std::vector<TFileListView::TRow> rows;
    QStringList tips;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TProgramFile& file = files[i];
        TFileListView::TRow row;
        row.Path = file.Path;
        // The other formats carry their addresses themselves; a raw binary needs a base, its own
        // or else State.BinaryBaseAddress.
        row.Binary = DetectFileFormat(file.Path) == TFileFormat::Binary;
        if (row.Binary)
            row.Base = QStringLiteral("@ 0x") + IntToHex(file.Base.value_or(State.BinaryBaseAddress), 6);
        // The order of the tests matters. A missing file is named first, whatever the plan holds;
        // a sole file then uses the plan's overall summary if one was loaded; otherwise the
        // per-file summary with the same index is taken. The dash stands for a file without a plan
        // or beyond the plan's files.
        if (!QFileInfo(file.Path).isFile())
            row.Range = tr("ファイルがありません");
        else if (plan && FileList.empty() && plan->Loaded)
            row.Range = range(plan->Load);
        else if (plan && i < plan->Program.Files.size())
            row.Range = range(plan->Program.Files[i].Summary);
        else
            row.Range = QStringLiteral("-");
        // The colour follows the row's index, so the order of the list decides it; a sole file
        // needs no colour to tell it apart.
        if (files.size() > 1)
            row.Colour = TMemoryMap::FileColour(static_cast<int>(i));
        tips << QStringLiteral("%1  %2 %3").arg(QDir::toNativeSeparators(file.Path), row.Range, row.Base).trimmed();
        rows.push_back(std::move(row));
    }
    FileListView->ShowRows(rows);
    if (!problem.isEmpty() && !files.empty())
        tips << problem;
    // One file shows its path in the box already; several need their ranges beside them.
    edtTargetFileName->setToolTip(FileList.empty() ? QString() : tips.join(u'\n'));
}

void TForm1::ClearTargetFileEdit()
{
    edtTargetFileName->clear();
}

TSettingsValues TForm1::SettingsValues() const
{
    // The values are matched to the members of TSettingsValues by position, so a new setting must
    // be put in the same place in both. FormShow also calls this to give LoadSettings its starting
    // values.
    return {State.ComPortName,
            State.ComSpeedIndex,
            State.TargetFileName,
            static_cast<std::int32_t>(State.VerifyMode),
            LanguageSetting,
            cbbxType->currentIndex(),
            WiringName(Wiring.Wiring),
            Wiring.CustomBefore,
            Wiring.CustomAfter,
            RetriesSetting,
            MonitorItem->isChecked() ? 1 : 0,
            Terminal->Rate(),
            FileList.empty() ? QString() : FileListText(FileList),
            SerialChoice.PlacementText(),
            SerialChoice.CounterFile,
            SerialChoice.StartText()};
}

void TForm1::ShowWiring()
{
    WiringItems[static_cast<std::size_t>(Wiring.Wiring)]->setChecked(true);
    const auto tip = [](const TWiringSequences& sequences) {
        return tr("書き込み前: %1\n書き込み後: %2").arg(LineSequenceText(sequences.Before), LineSequenceText(sequences.After));
    };
    for (const TWiring preset : {TWiring::DtrReset, TWiring::RtsReset})
        WiringItems[static_cast<std::size_t>(preset)]->setToolTip(tip(WiringSequences(preset)));
    // Built apart from the current choice, so that the tip shows the user's own sequences even
    // while a preset is selected.
    const TWiringChoice custom{TWiring::Custom, Wiring.CustomBefore, Wiring.CustomAfter};
    WiringItems[static_cast<std::size_t>(TWiring::Custom)]->setToolTip(
        custom.CustomBefore.isEmpty() && custom.CustomAfter.isEmpty() ? QString() : tip(custom.Sequences()));
    // Retrying needs a wiring that can reset the board. The items are only disabled and
    // RetriesSetting stays, so the earlier choice counts again once such a wiring is chosen.
    const bool canReset = Wiring.CanReset();
    for (QAction* item : RetriesItems)
        item->setEnabled(canReset);
}

void TForm1::ChooseCustomWiring()
{
    QString before = Wiring.CustomBefore;
    QString after = Wiring.CustomAfter;
    // Without a pair of one's own, the chosen preset's is the place to start from.
    if (before.isEmpty() && after.isEmpty()) {
        const TWiringSequences sequences = Wiring.Sequences();
        before = LineSequenceText(sequences.Before);
        after = LineSequenceText(sequences.After);
    }
    TWiringDialog dialog(before, after, this);
    // Cancelling leaves Wiring as it was; the texts above are copies.
    if (dialog.exec() == QDialog::Accepted)
        Wiring = {TWiring::Custom, dialog.BeforeText(), dialog.AfterText()};
    // Needed after a cancel too: the click has already ticked the custom item, and this moves the
    // tick back to the wiring in force.
    ShowWiring();
}

void TForm1::ApplyWiring()
{
    // Copied when a run starts. The menu stays usable meanwhile, and a wiring chosen there waits
    // for the next run.
    const TWiringSequences sequences = Wiring.Sequences();
    Before = sequences.Before;
    After = sequences.After;
    // Without a reset line the engine gets 0, whatever number is still ticked in the menu.
    Retries = Wiring.CanReset() ? RetriesSetting : 0;
}

// The box shows a shortened text for display only: one path, or names such as a.mot + b.hex. The
// real paths are in State.TargetFileName and FileList, so nothing should be read back from the
// box.
void TForm1::ShowTargetFileName()
{
    if (FileList.empty()) {
        edtTargetFileName->setText(ShortenPathToWidth(State.TargetFileName, edtTargetFileName->fontMetrics(),
                                                      edtTargetFileName->width()));
    } else {
        QStringList names;
        for (const TProgramFile& file : FileList)
            names << QFileInfo(file.Path).fileName();
        edtTargetFileName->setText(edtTargetFileName->fontMetrics().elidedText(
            names.join(QStringLiteral(" + ")), Qt::ElideRight, edtTargetFileName->width() - 8));
    }
    // Setting a text leaves the cursor at its end, which would scroll a long one; the start is
    // what should be seen.
    edtTargetFileName->setCursorPosition(0);
}

void TForm1::FillComPortList()
{
    // Clearing loses the selection, and the first item added to an empty box becomes selected by
    // itself, so callers must set the index afterwards.
    cbbxCOMPort->clear();
    for (const TComPortEntry& port : ListComPorts())
        cbbxCOMPort->addItem(port.Name);
}

void TForm1::RefreshComPortList()
{
    const QString selected = cbbxCOMPort->currentIndex() >= 0 ? cbbxCOMPort->currentText() : QString();
    // Emptying and refilling passes through several selections that nobody made; the box stays
    // silent until the right one is back.
    const QSignalBlocker quiet(cbbxCOMPort);
    FillComPortList();
    // The port is found again by name, since its row may have moved. If COM3 is gone, findText
    // gives -1 and nothing is selected, while State.ComPortName still says COM3.
    cbbxCOMPort->setCurrentIndex(selected.isEmpty() ? -1 : cbbxCOMPort->findText(selected));
}

void TForm1::FormShow()
{
    // The present values go in as the starting point for LoadSettings, which works on this same
    // object.
    TSettingsValues values = SettingsValues();
    QString backup;
    LoadSettings(SettingsFile, values, &backup);
    if (!backup.isEmpty())
        LogAdd(tr("設定ファイルをUTF-8で保存し直しました(元のファイル: %1)").arg(QDir::toNativeSeparators(backup)));
    State.ComPortName = values.ComPortName;
    State.ComSpeedIndex = values.ComSpeedIndex;
    State.TargetFileName = values.TargetFileName;
    // A saved list wins over the single file name, and its first entry then becomes the target.
    // front() needs a parsed list to hold at least one file.
    if (const std::optional<TProgramFiles> files = FileListFromText(values.Files)) {
        FileList = *files;
        State.TargetFileName = FileList.front().Path;
    }
    SerialChoice = SerialChoiceFromSettings(values.Serial, values.SerialFile, values.SerialStart);
    ShowSerial();
    State.VerifyMode = VerifyModeFromSetting(values.Verify);
    VerifyItems[static_cast<std::size_t>(State.VerifyMode)]->setChecked(true);
    // Used as an index in the next line, so it must be 0 to 2 here.
    LanguageSetting = values.Language;
    LanguageItems[static_cast<std::size_t>(LanguageSetting)]->setChecked(true);
    Wiring = WiringChoiceFromSettings(values.Wiring, values.BeforeSeq, values.AfterSeq);
    // Likewise an index, from 0 to 3. It is kept even if the wiring loaded above can't reset the
    // board.
    RetriesSetting = values.Retries;
    RetriesItems[static_cast<std::size_t>(RetriesSetting)]->setChecked(true);
    ShowWiring();
    MonitorItem->setChecked(values.Monitor == 1);
    Terminal->SetRate(values.MonitorRate);
    // A row the list does not have keeps the first model.
    if (values.ModelIndex >= 0 && values.ModelIndex < cbbxType->count())
        cbbxType->setCurrentIndex(values.ModelIndex);

    ShowTargetFileName();
    stbMainPanel0->setText(State.ComPortName);
    FillComPortList();
    // Compared without regard to case, so a saved com3 finds COM3. With no match the box stays
    // without a selection, and the saved name remains in State.
    int port = -1;
    for (int i = 0; i < cbbxCOMPort->count(); ++i) {
        if (cbbxCOMPort->itemText(i).compare(State.ComPortName, Qt::CaseInsensitive) == 0) {
            port = i;
            break;
        }
    }
    cbbxCOMPort->setCurrentIndex(port);
    // A list without a selection would leave the write without a rate: a saved index that the
    // list does not have (a hand-edited file, a newer Pelwin's) falls back to the first item.
    if (State.ComSpeedIndex < 0 || State.ComSpeedIndex >= cbbxCOMSpeed->count()) {
        LogAdd(tr("保存された速度の番号(%1)が一覧にないため、%2bpsにしました")
                   .arg(State.ComSpeedIndex)
                   .arg(cbbxCOMSpeed->itemText(0)));
        // Corrected in State as well as in the box, because State is what is saved and what the
        // engine is given.
        State.ComSpeedIndex = 0;
    }
    cbbxCOMSpeed->setCurrentIndex(State.ComSpeedIndex);
    // Selecting another model above has already drawn a plan through its signal; this call covers
    // the case where the row did not change.
    ShowPlan();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show event can come more than once, for instance after the window was minimised. Loading
    // again would overwrite what the user has chosen since.
    if (Shown)
        return;
    // Set before FormShow, so that a show event arriving while it works does not start it a second
    // time.
    Shown = true;
    FormShow();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The event loop runs during a write, so a close can arrive in the middle of one. It is
    // refused, as the engine is still working with members of this window.
    if (State.Busy) {
        QMessageBox box(QMessageBox::Warning, tr("警告"), tr("書き込み中は終了できません"),
                        QMessageBox::Ok, this);
        box.move(MessageAnchor());
        box.exec();
        event->ignore();
        return;
    }
    QString error;
    // If the file can't be written the window stays open with the reason, and the choices are
    // still there to be saved by another attempt.
    if (!SaveSettings(SettingsFile, SettingsValues(), &error)) {
        QMessageBox::critical(this, ApplicationTitle(), error);
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::btnWriteFlashClick()
{
    // On false the click is already set to repeat itself, so nothing may be done before this point
    // that must not happen twice.
    if (!PortFreeFor(&TForm1::btnWriteFlashClick))
        return;
    ApplyWiring();
    // A rate of 0 stands for no monitoring. The terminal's box gives the rate, not the speed used
    // for writing.
    Monitor.Rate = MonitorItem->isChecked() ? Terminal->Rate() : 0;
    // As the wiring: what the menu and the list hold when the write starts.
    Files = FileList;
    Serial = SerialChoice.Settings();
    try {
        WriteRequest(cbbxType->currentIndex());
        // A board of another model than the chosen one: offer that model, once.
        const std::vector<int> fitting = LastRun().FittingModels;
        // With no fitting model or several there is no single row to offer. Setting the index also
        // redraws the plan for the new model before the second run, and that run's own result is
        // not asked again, so the offer can't repeat.
        if (fitting.size() == 1 && AskModelSwitch(fitting.front())) {
            cbbxType->setCurrentIndex(fitting.front());
            WriteRequest(cbbxType->currentIndex());
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(this, ApplicationTitle(), QString::fromUtf8(e.what()));
    }
}

bool TForm1::ConfirmOutsideSkip()
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), tr("フラッシュの範囲外のデータを除いて書き込みますか？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Leaving data out is the user's decision each time, never a habit's Enter.
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Cancel)->setText(tr("キャンセル"));
    box.move(MessageAnchor());
    // Esc or closing the box counts as Cancel, so data is left out only on an explicit OK.
    return box.exec() == QMessageBox::Ok;
}

bool TForm1::AskModelSwitch(int row)
{
    QMessageBox box(QMessageBox::Question, ApplicationTitle(),
                    tr("機種を %1 に切り替えて書き込みますか？").arg(cbbxType->itemText(row)),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    // Writing is what erases the board: an Enter pressed by habit must not start it.
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Cancel)->setText(tr("キャンセル"));
    box.move(MessageAnchor());
    return box.exec() == QMessageBox::Ok;
}

void TForm1::EraseItemClick()
{
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(),
                    tr("ボードのフラッシュメモリを消去します。よろしいですか？"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    box.button(QMessageBox::Cancel)->setText(tr("キャンセル"));
    box.move(MessageAnchor());
    if (box.exec() != QMessageBox::Ok)
        return;
    // Separate from the question, so that a retry for the port comes back after it and does not
    // ask the user again.
    EraseConfirmed();
}

void TForm1::EraseConfirmed()
{
    if (!PortFreeFor(&TForm1::EraseConfirmed))
        return;
    ApplyWiring();
    try {
        EraseRequest(cbbxType->currentIndex());
    } catch (const std::exception& e) {
        QMessageBox::critical(this, ApplicationTitle(), QString::fromUtf8(e.what()));
    }
}

// Tells whether the terminal has let go of the port. If not, retry is called again shortly and the
// caller must return at once. The whole method is repeated, so retry has to be one that can start
// from its beginning.
bool TForm1::PortFreeFor(void (TForm1::*retry)())
{
    if (Terminal->GiveUpPort())
        return true;
    // A read under way ends only when the event loop runs, so waiting here in a loop would not
    // free the port. As the timer is tied to this window, it does not fire after the window is
    // gone.
    QTimer::singleShot(10, this, [this, retry] { (this->*retry)(); });
    return false;
}

void TForm1::MonitorAfterWrite()
{
    // The engine's port is passed on to the terminal, which watches it without closing and opening
    // it. The tab comes to the front only if the watch started; otherwise the reason is already in
    // the log, and the user's tab stays.
    if (Terminal->Watch(TakePort(), PortName()))
        pcLog->setCurrentWidget(Terminal);
}

void TForm1::ShowTerminalConnection()
{
    btnWriteFlash->setToolTip(Terminal->Connected() ? tr("端末が接続中です。書き込みを始めると端末を切断します") : QString());
}

void TForm1::btnOpenClick()
{
    QString fileName;
    if (!OpenDialog2Execute(fileName))
        return;
    if (!QFileInfo(fileName).isFile())
        return;
    // Cleared first, because ShowTargetFileName and ShowPlan both prefer the list to the single
    // target.
    FileList.clear();
    State.TargetFileName = fileName;
    ShowTargetFileName();
    ShowPlan();
}

void TForm1::cbbxCOMPortChange()
{
    // Without a selection the former name is kept, so an empty list does not wipe out the chosen
    // port.
    if (cbbxCOMPort->currentIndex() >= 0)
        State.ComPortName = cbbxCOMPort->currentText();
}

void TForm1::cbbxCOMSpeedChange()
{
    State.ComSpeedIndex = cbbxCOMSpeed->currentIndex();
}

void TForm1::X1Click()
{
    // Goes through closeEvent, so the check for a running write and the saving of the settings
    // apply here too.
    close();
}

void TForm1::A1Click()
{
    if (AboutBox != nullptr)
        AboutBox->exec();
}

void TForm1::DropFiles(const QStringList& paths)
{
    QStringList files;
    for (const QString& dropped : paths) {
        const QString path = dropped.left(kDropPathLimit);
        // Folders and paths that don't exist drop out here. A path cut at the limit goes on only
        // if what is left still names a file.
        if (QFileInfo(path).isFile())
            files << path;
    }
    if (files.isEmpty())
        return;
    // A single file replaces the choice, as btnOpen does, and asks for no base: a binary then uses
    // State.BinaryBaseAddress.
    if (files.size() == 1) {
        FileList.clear();
        State.TargetFileName = files.constFirst();
        ShowTargetFileName();
        ShowPlan();
        return;
    }
    TProgramFiles list;
    // Cancelling the question for a binary's base leaves out that file and goes on with the
    // others. If none is left, the former choice stays.
    for (const QString& path : files) {
        if (std::optional<TProgramFile> file = FileToAdd(path))
            list.push_back(std::move(*file));
    }
    if (!list.empty())
        SetFileList(std::move(list));
}

void TForm1::AddFilesItemClick()
{
    if (AddFilesDialog->exec() != QDialog::Accepted)
        return;
    AddFiles(AddFilesDialog->selectedFiles());
}

void TForm1::AddFiles(const QStringList& paths)
{
    // Works on a copy; FileList itself changes only in SetFileList, which keeps the target name,
    // the box and the plan in step with it.
    TProgramFiles list = FileList;
    // A sole target becomes the first entry, so adding b.hex to a chosen a.mot gives both and does
    // not replace it.
    if (list.empty() && QFileInfo(State.TargetFileName).isFile())
        list.push_back({State.TargetFileName, std::nullopt});
    // Counted after the sole target was put in. If every new file is refused or already there, the
    // size is unchanged and a single choice is not turned into a list.
    const std::size_t before = list.size();
    for (const QString& path : paths) {
        if (!QFileInfo(path).isFile())
            continue;
        std::optional<TProgramFile> file = FileToAdd(path);
        if (file && std::find(list.begin(), list.end(), *file) == list.end())
            list.push_back(std::move(*file));
    }
    if (list.size() != before)
        SetFileList(std::move(list));
}

std::optional<TProgramFile> TForm1::FileToAdd(const QString& path)
{
    if (DetectFileFormat(path) != TFileFormat::Binary)
        return TProgramFile{path, std::nullopt};
    // The question starts from the common base address. An empty result means the user cancelled,
    // and the caller then leaves this file out.
    const std::optional<std::uint32_t> base = AskBinaryBase(this, path, State.BinaryBaseAddress);
    if (!base)
        return std::nullopt;
    return TProgramFile{path, *base};
}

void TForm1::SetFileList(TProgramFiles files)
{
    // One file without a base is the same as a plain target, so it is stored as one. A single
    // binary with its own base, such as 0x8000, must stay a list, because State.TargetFileName has
    // no room for the base.
    if (files.size() == 1 && !files.front().Base) {
        State.TargetFileName = files.front().Path;
        files.clear();
    } else if (files.empty()) {
        State.TargetFileName.clear();
    } else {
        // The first file stands for the list where one file is all that is read (an older
        // main.ini reader, the engine's check that a file was chosen).
        State.TargetFileName = files.front().Path;
    }
    // Moved only now, after the first path was read from it. The redraws below use both FileList
    // and the target, so they come last.
    FileList = std::move(files);
    ShowTargetFileName();
    ShowPlan();
}

void TForm1::RemoveFile(int row)
{
    // With no list, row 0 is the sole target; removing it leaves neither a list nor a target.
    if (FileList.empty()) {
        if (row == 0)
            SetFileList({});
        return;
    }
    if (row < 0 || row >= static_cast<int>(FileList.size()))
        return;
    TProgramFiles list = FileList;
    list.erase(list.begin() + row);
    // Removing one of two files may leave a single one without a base, which SetFileList turns
    // back into a plain target.
    SetFileList(std::move(list));
}

void TForm1::EditBinaryBase(int row)
{
    TProgramFiles list = FileList;
    // The sole target is taken into a list of one, so that it can be given a base like any other
    // entry.
    if (list.empty() && !State.TargetFileName.isEmpty())
        list.push_back({State.TargetFileName, std::nullopt});
    if (row < 0 || row >= static_cast<int>(list.size()))
        return;
    TProgramFile& file = list[static_cast<std::size_t>(row)];
    const std::optional<std::uint32_t> base = AskBinaryBase(this, file.Path, file.Base.value_or(State.BinaryBaseAddress));
    if (!base)
        return;
    // With a base set, SetFileList keeps even a single file as a list, and the address is saved
    // along with it.
    file.Base = *base;
    SetFileList(std::move(list));
    // SetFileList has rebuilt the rows, so the edited one is selected again afterwards.
    FileListView->SetCurrentRow(row);
}

void TForm1::ClearFiles()
{
    SetFileList({});
}

void TForm1::SerialItemClick()
{
    TSerialDialog dialog(SerialChoice, this);
    if (dialog.exec() == QDialog::Accepted) {
        SerialChoice = dialog.Choice();
        // The serial number takes up a place in the flash, so a new placement can change the plan
        // or bring up a problem in it.
        ShowPlan();
    }
    ShowSerial();
}

void TForm1::ShowSerial()
{
    const TSerialChoice& c = SerialChoice;
    SerialItem->setToolTip(c.On ? tr("0x%1 に %2、カウンタファイル %3")
                                      .arg(IntToHex(c.Placement.Address, 6), c.Placement.Format.Name(),
                                           QDir::toNativeSeparators(c.CounterFile))
                                : tr("シリアル番号を書き込みません"));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Any URL is accepted at this stage; whether it names a file is settled in DropFiles.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // A URL that is not a local file gives an empty path, which DropFiles then drops as no file.
    for (const QUrl& url : event->mimeData()->urls())
        paths << url.toLocalFile();
    DropFiles(paths);
    event->acceptProposedAction();
}
