// Program files other than S-records from the window: the open dialog's filters, and a
// dropped raw binary written at base 0 with the log saying so.

#include "sim/SimBoard.h"
#include "tests/app/WindowFixture.h"
#include "tests/support/QtPrinters.h"

#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QComboBox>

#include <gtest/gtest.h>

namespace {

TEST_F(WindowFixture, OpenDialogOffersEveryFormat)
{
    TForm1& form = Window();
    EXPECT_EQ(form.OpenDialog2->nameFilters(),
              (QStringList{"S-Format File(*.s *.mot)", "Intel HEX File(*.hex *.ihx)", "ELF File(*.elf *.abs *.out)",
                           "Binary File(*.bin)", "All File(*)"}));
    EXPECT_EQ(form.OpenDialog2->selectedNameFilter(), "S-Format File(*.s *.mot)");
}

TEST_F(WindowFixture, ADroppedBinaryIsWrittenAtBaseZero)
{
    TSimOptions options;
    options.ModelRow = 1;
    options.RegisterComName = true;
    TSimBoard board(options);
    QString error;
    ASSERT_TRUE(board.Start(&error)) << error.toStdString();

    QByteArray data(0x300, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 5 + 3);
    const QString program = MakeFile("prog.bin");
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    ShowWindow();
    TForm1& form = Window();
    ChooseBoard(1, board.ComName(), 7);  // 125000 bit/s
    form.DropFiles({program});
    EXPECT_EQ(State->TargetFileName, program);
    QTest::mouseClick(form.btnWriteFlash, Qt::LeftButton);

    QStringList log;
    for (int i = 0; i < form.lstbxLog->count(); ++i)
        log << form.lstbxLog->item(i)->text().mid(11);
    const QStringList loaded{"バイナリファイル読み込み完了(prog.bin)", "    ベースアドレス: 0x000000", "    Data Area: 0x000000 - 0x000300"};
    const auto at = log.indexOf(loaded.first());
    ASSERT_GE(at, 0) << ::testing::PrintToString(log);
    EXPECT_EQ(log.mid(at, 3), loaded);
    EXPECT_TRUE(log.contains("書き込み完了(prog.bin)")) << ::testing::PrintToString(log);
    EXPECT_TRUE(log.last().startsWith("ベリファイ完了(サム ")) << log.last().toStdString();
    ASSERT_TRUE(board.WaitFinished(2000));
    const std::vector<std::uint8_t> flash = board.Flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin(), [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(flash[0x300], 0xFF);
    EXPECT_TRUE(form.close());
}

} // namespace
