// Complete writes and failures with the English translation installed: the same runs as the
// Japanese ones, and the exact English lines a user reads.

#include "common/Language.h"
#include "common/common.h"
#include "serial/CommX.h"
#include "tests/support/SimWriteFixture.h"
#include "tests/support/SRecordText.h"
#include "tests/support/Translators.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// 0x100..0x17F, one programming unit of the 128-byte devices; 0x140 holds C9.
std::string OnePageFile()
{
    // The S0 header carries the bytes 48 44 52. Its last byte is the record checksum, the
    // complement of the sum of count, address and data: 06+00+00+48+44+52 is E4, which gives 1B.
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t a = 0x100; a < 0x180; a += 32) {
        std::vector<std::uint8_t> data;
        // The cast keeps the low byte, so the value at 0x140 is 320 * 7 + 9 = 2249 = 0x8C9, stored
        // as C9. The expected sums and the weak-cell cases below depend on this formula.
        for (std::uint32_t i = a; i < a + 32; ++i)
            data.push_back(static_cast<std::uint8_t>(i * 7 + 9));
        text += SRecordLine(3, a, data) + "\r\n";
    }
    // S7 is the end record that belongs to S3 data records, both with four-byte addresses.
    return text + "S70500000000FA\r\n";
}

class English : public TSimWriteFixture {
protected:
    void SetUp() override
    {
        TSimWriteFixture::SetUp();
        // The translator goes onto the application object, so a QCoreApplication has to exist by
        // now. A failed install is fatal, and the test body is then not run on Japanese lines.
        ASSERT_TRUE(InstallLanguage(*qApp, TLanguage::English));
    }

    void TearDown() override
    {
        // The application outlives the single test, so a translator left on it would turn the
        // lines of later tests in this process English.
        RemoveTranslators();
    }

    // Gives no result of its own: callers read writer->Lines and LastRun() afterwards. An
    // exception from the write passes through to the caller.
    void Write(int row, int speedIndex, const QString& file)
    {
        state->ComSpeedIndex = speedIndex;
        writer->SetTargetModel(row);
        writer->Cpu_WriteFlashSeq(1, file);
    }
};

TEST_F(English, ExactLogOfAWrite)
{
    TSimOptions options;
    options.ModelRow = 2;
    StartBoard(options);
    Write(2, 7, WriteFixture(config, QStringLiteral("prog.mot"), OnePageFile()));
    // The board's whole user MAT: the page's bytes and H'FF everywhere else.
    std::uint32_t sum = 0xFF * (0x80000 - 0x80);
    // The mask matches the truncation in OnePageFile. The H'FF bytes give 07F78080 and the page
    // adds 3BC0, so the expected sum is 07F7BC40.
    for (std::uint32_t a = 0x100; a < 0x180; ++a)
        sum += (a * 7 + 9) & 0xFF;
    // The whole list is compared, so an added, missing or reordered line fails too. The data
    // area's end is exclusive (0x000180 for a last byte at 0x17F), while the user MAT's end is
    // inclusive (7FFFF).
    EXPECT_EQ(writer->Lines, (QStringList{
                                 QStringLiteral("Bit-rate matching started"),
                                 QStringLiteral("Bit-rate matching complete"),
                                 QStringLiteral("Device check complete (1654: R5F61654)"),
                                 QStringLiteral("Device selection complete"),
                                 QStringLiteral("Clock mode inquiry complete"),
                                 QStringLiteral("  #0 H00"),
                                 QStringLiteral("  #1 H01"),
                                 QStringLiteral("Clock mode selection complete"),
                                 QStringLiteral("Multiplication ratio inquiry complete"),
                                 QStringLiteral("  #0 H01 H02 H04 H08"),
                                 QStringLiteral("  #1 H01 H02 H04 H08"),
                                 QStringLiteral("Operating frequency inquiry complete"),
                                 QStringLiteral("  #0 800-5000"),
                                 QStringLiteral("  #1 800-3500"),
                                 QStringLiteral("New bit rate set (125000bps 12MHz x4 x2)"),
                                 QStringLiteral("New bit rate confirmed"),
                                 QStringLiteral("Programming unit inquiry complete: (128)"),
                                 QStringLiteral("User MAT inquiry complete"),
                                 QStringLiteral("  #0 0000-7FFFF"),
                                 QStringLiteral("Programming/erasing state entered"),
                                 QStringLiteral("User MAT programming selected"),
                                 QStringLiteral("S-record file loaded (prog.mot)"),
                                 QStringLiteral("    Data Area: 0x000100 - 0x000180"),
                                 QStringLiteral("Write started"),
                                 QStringLiteral("Write complete (prog.mot)"),
                                 QStringLiteral("Verify complete (sum %1)").arg(IntToHex(sum, 8)),
                             }));
    EXPECT_TRUE(writer->LastRun().Completed);
}

// A fault of the board or the file, and the exact line the run must end with.
struct EnglishCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A plain function pointer: the table's lambdas convert to it only as long as they capture
    // nothing.
    void (*apply)(TSimOptions&);
    const char* lastLine;  // "COM?" stands for the board's COM name
    TVerifyMode verify = TVerifyMode::Sum;
    const char* fileName = "prog.mot";
    const char* fileText = nullptr;  // the one-page S-record file when null
    // Selects an erase in place of a write; fileName and fileText are then ignored.
    bool erase = false;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const EnglishCase& c, std::ostream* os) { *os << c.name; }

class EnglishEnd : public English, public ::testing::WithParamInterface<EnglishCase> {};

TEST_P(EnglishEnd, EndsWithItsLine)
{
    const EnglishCase c = GetParam();
    TSimOptions options;
    options.ModelRow = 0;
    // Runs after the default model row is set, so a case may override it, and before StartBoard,
    // which takes the options.
    c.apply(options);
    StartBoard(options);
    state->VerifyMode = c.verify;
    if (c.erase) {
        // The erase path bypasses Write, so the speed has to be set here.
        state->ComSpeedIndex = 7;
        writer->EraseRequest(0);
    } else {
        Write(0, 7, WriteFixture(config, QString::fromUtf8(c.fileName), c.fileText ? c.fileText : OnePageFile()));
    }
    // A write case must not complete. Erase cases may go either way (Erased, StaleByte), and their
    // last line decides.
    EXPECT_FALSE(writer->LastRun().Completed && !c.erase);
    // Fatal because last() below needs a non-empty list.
    ASSERT_FALSE(writer->Lines.isEmpty());
    // The COM name is known only once the board is started, so the table holds a placeholder.
    const QString expected = QString::fromUtf8(c.lastLine).replace(QStringLiteral("COM?"), board->ComName());
    EXPECT_EQ(writer->Lines.last(), expected) << ::testing::PrintToString(writer->Lines);
}

// Rows are filled by position, so an erase row must spell out the verify mode, file name and null
// text to reach the last field. In HexChecksum the record's bytes add up to 0x89, so its checksum
// would have to be 77; the 00 there is the error.
const EnglishCase kEnglishEnds[] = {
    {"NoMatchingAnswer", [](TSimOptions& o) { o.Faults.Silent.insert(0x00); }, "Bit-rate matching failed"},
    {"DeviceCode", [](TSimOptions& o) { o.Faults.DeviceSelectError = 0x21; }, "Device selection failed - device code error"},
    // The refusal's line, then the rates the board takes.
    {"BitRate24", [](TSimOptions& o) { o.Faults.BitRateError = 0x24; },
     "    Rates this board takes (24 MHz): 9600 (+0.2 %), 19200 (+0.2 %), 38400 (\u22122.3 %), 57600 (+0.2 %), "
     "76800 (\u22122.3 %), 125000, 250000, 750000"},
    {"UserMatInquiry", [](TSimOptions& o) { o.Faults.BadChecksum.insert(0x25); }, "User MAT inquiry failed: checksum error"},
    {"NoTransition", [](TSimOptions& o) { o.Faults.Silent.insert(0x40); }, "Programming/erasing state not entered"},
    {"PageProgramming", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x53; }, "Write failed [00000100] - programming error"},
    {"PageAddress", [](TSimOptions& o) { o.Faults.PageErrors[0x100] = 0x2A; }, "Write failed [00000100] - address error"},
    // The weak cell reads C8 for C9: the board's sum is one short of the file's.
    {"WeakCellSum", [](TSimOptions& o) { o.Faults.WeakCell = 0x140; },
     "Verify failed - sum mismatch (board 07F7BC3F, file 07F7BC40)"},
    {"WeakCellRead", [](TSimOptions& o) { o.Faults.WeakCell = 0x140; }, "Verify failed [00000140] - written C9, read C8",
     TVerifyMode::Read},
    {"ReadCommandError", [](TSimOptions& o) { o.Faults.CommandError.insert(0x52); }, "Verify failed - command error (52)",
     TVerifyMode::Read},
    {"PulledAfterThePage", [](TSimOptions& o) { o.HangupAfterPages = 1; }, "Serial port disconnected (COM?)"},
    {"HexChecksum", [](TSimOptions&) {}, "  Checksum error (prog.hex: line 1)", TVerifyMode::Sum, "prog.hex",
     ":10010000000102030405060708090A0B0C0D0E0F00\r\n:00000001FF\r\n"},
    {"UnknownFormat", [](TSimOptions&) {}, "Unknown file format (notes.txt)", TVerifyMode::Sum, "notes.txt", "hello\r\n"},
    {"Erased", [](TSimOptions&) {}, "Erase complete", TVerifyMode::Sum, "", nullptr, true},
    {"StaleByte", [](TSimOptions& o) { o.Faults.StaleByte = 0x1234; }, "Erase failed - blank check error", TVerifyMode::Sum,
     "", nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnglishEnd, ::testing::ValuesIn(kEnglishEnds),
                         [](const auto& p) { return std::string(p.param.name); });

// A port that cannot be opened surfaces as an exception carrying the translated text, so this test
// checks the message and not the log.
TEST_F(English, TheSerialComponentsMessage)
{
    state->ComPortName = QStringLiteral("COM98");  // nothing is registered under it
    try {
        Write(0, 0, WriteFixture(config, QStringLiteral("one.mot"), OnePageFile()));
        // Reached only when the write returns normally; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Could not open the port (no such device)"));
    }
}

} // namespace
