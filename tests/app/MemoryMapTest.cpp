// The memory-map tab: the plan of a chosen file before any port opens, and the pages of a
// write against the simulated board as they are programmed, read back and refused.

#include "app/MemoryMap.h"
#include "sim/SimBoard.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

namespace {

class MemoryMapWindow : public WindowFixture {
protected:
    // An S-record file of `bytes` bytes from address 0, 32 bytes a record.
    QString Program(const QString& name, std::size_t bytes, std::uint32_t from = 0)
    {
        std::string text;
        for (std::size_t at = 0; at < bytes; at += 32) {
            std::vector<std::uint8_t> data(std::min<std::size_t>(32, bytes - at));
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>((at + i) * 7 + 1);
            text += SRecordLine(3, static_cast<std::uint32_t>(from + at), data) + "\r\n";
        }
        text += "S70500000000FA\r\n";
        const QString path = MakeFile(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    }
};

TEST_F(MemoryMapWindow, AChosenFileShowsItsPlanWithoutAPort)
{
    ShowWindow();
    TForm1& form = Window();
    ASSERT_GE(form.pcLog->count(), 2);
    EXPECT_EQ(form.pcLog->tabText(1), "メモリマップ");
    const TMemoryMapModel& model = form.MemoryMap->Model();
    EXPECT_FALSE(model.HasFile());
    EXPECT_EQ(model.FlashBytes(), 0x80000u);

    // 0x300 bytes at 0x1000.
    QString path = Program("plan.mot", 0x300, 0x1000);
    form.DropFiles({path});
    EXPECT_TRUE(model.HasFile());
    EXPECT_EQ(model.Pages(), 6u);
    EXPECT_EQ(model.PagesIn(TPageState::Planned), 6u);
    EXPECT_EQ(model.Load().OutsideBytes, 0u);
    EXPECT_EQ(model.Load().DataStart, 0x1000);
    EXPECT_EQ(model.Load().DataEnd, 0x1300);
    const int cell = model.CellAt(0x1000);
    ASSERT_GE(cell, 0);
    EXPECT_EQ(model.Cells()[static_cast<std::size_t>(cell)].State(), TCellState::Planned);
    EXPECT_EQ(model.Cells()[static_cast<std::size_t>(model.CellAt(0x40000))].State(), TCellState::Empty);
    EXPECT_TRUE(form.MemoryMap->FiguresText().startsWith("6 ページ (768 バイト) を書き込み")) << form.MemoryMap->FiguresText().toStdString();
    EXPECT_TRUE(form.MemoryMap->CellText(cell).contains("書き込み予定")) << form.MemoryMap->CellText(cell).toStdString();
    // The whole flash fits the bar, when the tab is shown.
    form.pcLog->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_GT(form.MemoryMap->width(), 400);
    EXPECT_LE(static_cast<int>(model.Cells().size()) * 3, form.MemoryMap->width());
    // Nothing was written to the log, and no port was opened.
    EXPECT_EQ(form.lstbxLog->count(), 0);

    // A file that the loader refuses: the reason instead of pages.
    const QString bad = MakeFile("bad.hex");
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(":0400000001020304F3\n:00000001FF\n");
    }
    form.DropFiles({bad});
    EXPECT_EQ(model.Pages(), 0u);
    EXPECT_TRUE(form.MemoryMap->FiguresText().startsWith("読み込み失敗: チェックサムエラー(bad.hex: 1 行目)"))
        << form.MemoryMap->FiguresText().toStdString();

    // The same file with 16 bytes beyond the flash's end: refused as a write refuses it, with
    // the bytes outside counted.
    const QString outside = Program("outside.mot", 0x300, 0x1000);
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write((SRecordLine(3, 0x80000, std::vector<std::uint8_t>(16, 0xAA)) + "\r\n").c_str());
    }
    form.DropFiles({outside});
    EXPECT_EQ(model.Pages(), 0u);
    EXPECT_EQ(model.Load().OutsideBytes, 16u);
    EXPECT_TRUE(form.MemoryMap->FiguresText().startsWith("読み込み失敗: フラッシュの範囲外にデータがあります(outside.mot: 0x080000 - 0x08000F)"))
        << form.MemoryMap->FiguresText().toStdString();
    EXPECT_TRUE(form.MemoryMap->FiguresText().contains("範囲外 16 バイト"));

    // Another model: the plan again, against that model's flash.
    form.DropFiles({path});
    form.cbbxType->setCurrentIndex(2);
    EXPECT_EQ(model.Pages(), 6u);
}

// Two files: each page is its file's, the page they share is both files', and the tooltip and
// the legend name them. A single file shows no files, as before.
TEST_F(MemoryMapWindow, TwoFilesShowWhichFillsWhichPages)
{
    ShowWindow();
    TForm1& form = Window();
    form.pcLog->setCurrentIndex(1);
    QApplication::processEvents();
    // boot.mot ends at 0x601F and app.mot starts at 0x6040: page 0x6000 holds both.
    const QString boot = Program("boot.mot", 0x6020);
    const QString app = Program("app.mot", 0x10000, 0x6040);
    form.DropFiles({boot, app});
    const TMemoryMapModel& model = form.MemoryMap->Model();
    EXPECT_EQ(model.FileNames(), QStringList({"boot.mot", "app.mot"}));
    EXPECT_EQ(model.Pages(), (0x16040u + 127) / 128);
    const struct {
        std::uint32_t address;
        std::vector<int> files;
        bool shared;
    } cells[] = {
        {0x0, {0}, false},
        {0x5F80, {0}, false},
        {0x6000, {0, 1}, true},
        {0x16000, {1}, false},
        {0x40000, {}, false},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(c.address);
        const int index = model.CellAt(c.address);
        ASSERT_GE(index, 0);
        const TMapCell& cell = model.Cells()[static_cast<std::size_t>(index)];
        // A cell may take in pages of the neighbouring file; the page's own files are in it.
        for (const int file : c.files) {
            EXPECT_NE(std::find(cell.Files.begin(), cell.Files.end(), file), cell.Files.end()) << file;
        }
        if (c.files.empty()) {
            EXPECT_TRUE(cell.Files.empty());
        }
        EXPECT_EQ(cell.SharedPages, c.shared ? 1 : 0);
    }
    // Far from the shared page, a cell holds one file alone.
    EXPECT_EQ(model.Cells()[static_cast<std::size_t>(model.CellAt(0))].Files, std::vector<int>{0});
    EXPECT_EQ(model.Cells()[static_cast<std::size_t>(model.CellAt(0x10000))].Files, std::vector<int>{1});
    const QString shared = form.MemoryMap->CellText(model.CellAt(0x6000));
    EXPECT_TRUE(shared.endsWith("\nファイル: boot.mot, app.mot\n複数ファイルのページ: 1")) << shared.toStdString();
    EXPECT_NE(TMemoryMap::FileColour(0), TMemoryMap::FileColour(1));
    // The file list carries each file's colour from the map.
    EXPECT_EQ(form.FileListView->List->topLevelItem(1)->icon(0).pixmap(10, 10).toImage().pixelColor(5, 5),
              TMemoryMap::FileColour(1));

    // Files that hold data at one address: refused before any port, and the map says so.
    const QString clash = Program("clash.mot", 0x20, 0x100);
    form.AddFiles({clash});
    EXPECT_EQ(model.Pages(), 0u);
    EXPECT_TRUE(form.MemoryMap->FiguresText().startsWith("読み込み失敗: プログラムファイルが重なっています(boot.mot と clash.mot"))
        << form.MemoryMap->FiguresText().toStdString();

    form.DropFiles({app});
    EXPECT_TRUE(model.FileNames().isEmpty());
    EXPECT_TRUE(model.Cells()[static_cast<std::size_t>(model.CellAt(0x10000))].Files.empty());
}

TEST_F(MemoryMapWindow, ChoosingALargeFileUpdatesTheMapQuickly)
{
    ShowWindow();
    TForm1& form = Window();
    const QString path = Program("large.mot", 0x80000 - 0x100);
    // The fastest of a few drops: a busy machine may hold any one of them up, but not the
    // work that each of them does.
    qint64 ms = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        form.DropFiles({path});
        QApplication::processEvents();
        ms = std::min(ms, clock.elapsed());
        EXPECT_EQ(form.MemoryMap->Model().Pages(), 0x80000u / 128 - 2);
    }
    RecordProperty("MillisecondsFor512KiB", static_cast<int>(ms));
    std::printf("map of a 512 KiB file: %lld ms\n", static_cast<long long>(ms));
    // The promise is for the program as shipped; instrumented builds take several times longer.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(ms, 100);
#endif
}

TEST_F(MemoryMapWindow, AWriteMarksItsPagesAndWhereItFailed)
{
    const struct {
        const char* name;
        std::map<std::uint32_t, std::uint8_t> pageErrors;
        std::optional<std::uint32_t> weakCell;
        TVerifyMode verify;
        // Where the pages end up: those below `failedAt` `before`, the page there failed, the
        // ones above it `after`; failedAt 0x300 for none. And the one cell that holds them all.
        std::uint32_t failedAt;
        TPageState before;
        TPageState after;
        TCellState cell;
    } cases[] = {
        {"complete, read back", {}, std::nullopt, TVerifyMode::Read, 0x300, TPageState::Verified, TPageState::Verified,
         TCellState::Verified},
        {"complete, sum", {}, std::nullopt, TVerifyMode::Sum, 0x300, TPageState::Programmed, TPageState::Programmed,
         TCellState::Programmed},
        {"refused page", {{0x100, 0x53}}, std::nullopt, TVerifyMode::Read, 0x100, TPageState::Programmed,
         TPageState::Planned, TCellState::Failed},
        // The read-back goes on past a wrong byte, so that every wrong page is known.
        {"read-back mismatch", {}, 0x1A5, TVerifyMode::Read, 0x180, TPageState::Verified, TPageState::Verified,
         TCellState::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSimOptions options;
        options.ModelRow = 1;
        options.RegisterComName = true;
        options.Faults.PageErrors = c.pageErrors;
        options.Faults.WeakCell = c.weakCell;
        // Each page takes a while, so that the watch below sees the write between its pages.
        options.PageTimeUs = 30000;
        TSimBoard board(options);
        QString error;
        ASSERT_TRUE(board.Start(&error)) << error.toStdString();

        const QString path = Program("prog.mot", 0x300);
        ShowWindow();
        TForm1& form = Window();
        form.pcLog->setCurrentIndex(1);
        State->VerifyMode = c.verify;
        ChooseBoard(1, board.ComName(), 8);  // 250000 bit/s
        form.DropFiles({path});
        const TMemoryMapModel& model = form.MemoryMap->Model();
        ASSERT_EQ(model.Pages(), 6u);

        // During the write the map follows the pages and shows the board's own areas.
        std::size_t mostProgrammed = 0;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            mostProgrammed = std::max(mostProgrammed, model.PagesIn(TPageState::Programmed));
        });
        watch.start();
        QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);
        watch.stop();
        EXPECT_TRUE(model.AreasFromBoard());
        EXPECT_GT(mostProgrammed, 0u);

        std::map<std::uint32_t, TPageState> expected;
        for (std::uint32_t page = 0; page < 0x300; page += 128)
            expected[page] = page < c.failedAt ? c.before : page == c.failedAt ? TPageState::Failed : c.after;
        EXPECT_EQ(model.PageStates(), expected);
        EXPECT_EQ(model.Cells()[static_cast<std::size_t>(model.CellAt(0))].State(), c.cell);

        // The picture stays after the write.
        QTest::qWait(100);
        EXPECT_EQ(model.PageStates(), expected);
        board.Stop();
        Form.reset();
    }
}

} // namespace
