#include "image/SRecord.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

using Kind = TSRecordLine::Kind;

TEST(DecodeSRecord, RecordTypesAndChecksums)
{
    const struct {
        std::string line;
        Kind kind;
        std::int32_t address;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {SRecordLine(1, 0x1234, {0xAA, 0xBB}), Kind::Data, 0x1234, {0xAA, 0xBB}},
        {SRecordLine(2, 0x123456, {0x01}), Kind::Data, 0x123456, {0x01}},
        {SRecordLine(3, 0x00012345, {}), Kind::Data, 0x12345, {}},
        {SRecordLine(3, 0x80000000, {0x00}), Kind::Data, static_cast<std::int32_t>(0x80000000u), {0x00}},
        {"S1050010aabb85", Kind::Data, 0x10, {0xAA, 0xBB}},      // lower-case digits
        {"S1050010AABB85  \t", Kind::Data, 0x10, {0xAA, 0xBB}},  // trailing blanks
        {"S1050010AABB86", Kind::ChecksumError, 0, {}},
        // Records without data and end records: their sums are not checked, their form is.
        {"S00600004844521B", Kind::Skipped, 0, {}},
        {"S5030001FB", Kind::Skipped, 0, {}},
        {"S6040000FFFF", Kind::Skipped, 0, {}},
        {"S9030000FC", Kind::End, 0, {}},
        {"S70500000000FA", Kind::End, 0, {}},
        {"S804000000FB", Kind::End, 0, {}},
        {"S804FFF300F9", Kind::End, 0, {}},
        {"", Kind::Blank, 0, {}},
        {" \t ", Kind::Blank, 0, {}},
        // Cut short: fewer digits than the count announces.
        {"S", Kind::Short, 0, {}},
        {"S1", Kind::Short, 0, {}},
        {"S5", Kind::Short, 0, {}},
        {"S9030", Kind::Short, 0, {}},
        {"S105001", Kind::Short, 0, {}},
        {"S1050010AABB", Kind::Short, 0, {}},                    // no checksum
        // No record: each damage a line can carry.
        {" S1050010AABB85", Kind::Malformed, 0, {}},             // leading blank
        {"s1050010AABB85", Kind::Malformed, 0, {}},              // lower-case s
        {"X1050010AABB85", Kind::Malformed, 0, {}},              // first character
        {"S4050010AABB85", Kind::Malformed, 0, {}},              // no such type
        {"SZ050010AABB85", Kind::Malformed, 0, {}},
        {"S1050010AAGB85", Kind::Malformed, 0, {}},              // not a hexadecimal digit
        {"S1050010AA BB85", Kind::Malformed, 0, {}},             // a blank inside
        {"S1050010AABB850", Kind::Malformed, 0, {}},             // an odd count of digits
        {"S1040010AABB85", Kind::Malformed, 0, {}},              // count shorter than the line
        {"S10200FD", Kind::Malformed, 0, {}},                    // count too small for the address
        {"S1:0", Kind::Malformed, 0, {}},
        {"S0060000484452", Kind::Short, 0, {}},                  // a header cut short
        {"S00600004844521B00", Kind::Malformed, 0, {}},          // a header longer than its count
        {"S9030000FC;", Kind::Malformed, 0, {}},                 // junk after an end record
    };
    for (const auto& c : cases) {
        const TSRecordLine record = DecodeSRecord(c.line);
        EXPECT_EQ(record.kind, c.kind) << c.line;
        if (c.kind == Kind::Data) {
            EXPECT_EQ(record.Address, c.address) << c.line;
            EXPECT_EQ(record.Data, c.data) << c.line;
        }
    }
}

TEST(DecodeSRecord, CountLongerThanTheLineIsCutShort)
{
    // Count 0x10 with one data pair present: read as zeros, 0x10 + 0xEF would pass the sum and
    // give 13 bytes, 12 of them made up. The line is short instead.
    EXPECT_EQ(DecodeSRecord("S1100000EF").kind, Kind::Short);
}

class LoadFlashImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TWriteState>();
        state->RomStart = 0;
        state->RomEnd = 0x7FFFF;
        state->PageShift = 8;
    }

    std::int32_t Load(const std::string& text, TOutsidePolicy outside = TOutsidePolicy::Refuse)
    {
        const QString path = WriteFixture(dir, QStringLiteral("image.mot"), text);
        return LoadFlashImage(*state, path, [this](const QString& s) { lines << s; }, nullptr, outside);
    }

    bool Erased() const
    {
        return std::all_of(state->FlashImage.begin(), state->FlashImage.begin() + 0x80000, [](auto b) { return b == 0xFF; }) &&
               std::all_of(state->WorkBuffer.begin(), state->WorkBuffer.begin() + 0x800, [](auto b) { return b == 0; });
    }

    QTemporaryDir dir;
    std::unique_ptr<TWriteState> state;
    QStringList lines;
};

TEST_F(LoadFlashImageTest, FillsImageAndMapAndLogsTheDataArea)
{
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t a = 0; a < 0x100; a += 16) {
        std::vector<std::uint8_t> data(16);
        for (int i = 0; i < 16; ++i)
            data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a + static_cast<std::uint32_t>(i));
        text += SRecordLine(1, a, data) + "\n";
    }
    text += SRecordLine(2, 0x000300, {0x11}) + "\r";  // a CR alone ends a line too
    text += "S9030000FC";
    state->FlashImage[0x7FFFF] = 0x00;
    state->WorkBuffer[7] = 1;

    EXPECT_EQ(Load(text), 2);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("モトローラSファイル読み込み完了(image.mot)"),
                                  QStringLiteral("    Data Area: 0x000000 - 0x000301")}));
    EXPECT_EQ(state->FlashImage[0x00], 0x00);
    EXPECT_EQ(state->FlashImage[0xFF], 0xFF);
    EXPECT_EQ(state->FlashImage[0x300], 0x11);
    EXPECT_EQ(state->FlashImage[0x7FFFF], 0xFF);  // erased before loading
    EXPECT_EQ(state->WorkBuffer[0], 1);
    EXPECT_EQ(state->WorkBuffer[1], 0);
    EXPECT_EQ(state->WorkBuffer[3], 1);
    EXPECT_EQ(state->WorkBuffer[7], 0);           // map cleared before loading
}

TEST_F(LoadFlashImageTest, RangeErrorsAndEmptyFiles)
{
    // Nothing in range: the data area comes out crossed, no page present.
    EXPECT_EQ(Load("S00600004844521B\nS9030000FC\n"), 0);
    EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: 0x07FFFF - 0x000000"));

    // The last byte of the flash (RomEnd) is the flash's. Of a record across the end, each byte
    // outside gets a line naming the record; an S3 address with the top bit set is outside, not
    // negative. Skipped at the user's word, the bytes inside are stored.
    const std::string across = SRecordLine(2, 0x7FFFC, {1, 2, 3, 4}) + "\n" + SRecordLine(3, 0x80000000, {9, 9}) + "\n" +
                               SRecordLine(2, 0x7FFFB, {5, 6, 7}) + "\n" + SRecordLine(2, 0x7FFFE, {8, 9, 10}) + "\nS804000000FB\n";
    QStringList rangeErrors(2, QStringLiteral("    アドレス範囲エラー:80000000"));
    rangeErrors << QStringLiteral("    アドレス範囲エラー:0007FFFE");
    lines.clear();
    EXPECT_EQ(Load(across, TOutsidePolicy::Skip), 1);
    EXPECT_EQ(lines, rangeErrors + QStringList({QStringLiteral("モトローラSファイル読み込み完了(image.mot)"),
                                                QStringLiteral("    Data Area: 0x07FFFB - 0x080000")}));
    const std::vector<std::uint8_t> last(state->FlashImage.begin() + 0x7FFFB, state->FlashImage.begin() + 0x80000);
    EXPECT_EQ(last, (std::vector<std::uint8_t>{5, 6, 7, 8, 9}));

    // Otherwise the same lines, then one per range outside, and nothing is loaded.
    lines.clear();
    EXPECT_EQ(Load(across), -1);
    EXPECT_EQ(lines, rangeErrors + QStringList({QStringLiteral("フラッシュの範囲外にデータがあります(image.mot: 0x080000 - 0x080000)"),
                                                QStringLiteral("フラッシュの範囲外にデータがあります(image.mot: 0x80000000 - 0x80000001)")}));
    EXPECT_TRUE(Erased());
}

TEST_F(LoadFlashImageTest, LongRecordsAreStoredWhole)
{
    std::vector<std::uint8_t> data(200);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Load(SRecordLine(3, 0x1000, data) + "\nS70500000000FA\n"), 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), state->FlashImage.begin() + 0x1000));
    EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: 0x001000 - 0x0010C8"));
}

TEST_F(LoadFlashImageTest, ChecksumErrorStopsAtOnce)
{
    EXPECT_EQ(Load(SRecordLine(1, 0, {1}) + "\nS1050010AABB86\n" + SRecordLine(1, 0x200, {2}) + "\n"), -1);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("  チェックサムエラー"), QStringLiteral("    (image.mot: 2 行目)")}));
    EXPECT_EQ(state->FlashImage[0x200], 0xFF);  // the line after the error was never read
}

// A damaged line refuses the file, naming it and the line: a write that skipped it would
// report success with the line's bytes missing.
TEST_F(LoadFlashImageTest, EveryLineCounts)
{
    const std::string head = "S00600004844521B\r\n" + SRecordLine(1, 0x100, std::vector<std::uint8_t>(16, 0x11)) + "\r\n";
    const std::string tail = "\r\n" + SRecordLine(1, 0x200, {0x22}) + "\r\nS9030000FC\r\n";
    const std::string good = SRecordLine(1, 0x110, std::vector<std::uint8_t>(16, 0x33));
    const struct {
        const char* what;
        std::string line;  // line 3, between two good data lines
    } cases[] = {
        {"first character", "X" + good.substr(1)},
        {"lower-case s", "s" + good.substr(1)},
        {"leading blank", " " + good},
        {"unknown type", "S4" + good.substr(2)},
        {"type not a digit", "SZ" + good.substr(2)},
        {"non-hex character", good.substr(0, 10) + "G" + good.substr(11)},
        {"odd count of digits", good + "0"},
        {"count past the line", good.substr(0, good.size() - 2)},
        {"count short of the line", good + "00"},
        {"text", "hello"},
        {"damaged header", "S0060000484452ZZ"},
        {"damaged end record", "S9030000FC00"},
        {"longer than any record", "S1" + std::string(2000, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        EXPECT_EQ(Load(head + c.line + tail), -1);
        EXPECT_EQ(lines, QStringList{QStringLiteral("  レコード形式エラー(image.mot: 3 行目)")});
        EXPECT_TRUE(Erased());
    }

    // Lines are counted as the reader ends them: CR LF, LF and CR alike.
    lines.clear();
    EXPECT_EQ(Load("S00600004844521B\r\n\n\r" + SRecordLine(1, 0x100, {1}) + "\rS1\r\nS9030000FC\r\n"), -1);
    EXPECT_EQ(lines, QStringList{QStringLiteral("  レコード形式エラー(image.mot: 5 行目)")});
}

// What carries no data stays harmless: blank lines, header and count records, end records with
// wrong sums, trailing blanks, any line end.
TEST_F(LoadFlashImageTest, LinesWithoutDataAreSkipped)
{
    const std::string data = SRecordLine(2, 0x1000, {1, 2, 3, 4});
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"CR LF and blank lines", "\r\n" + data + "\r\n\r\n   \r\n\t\r\nS9030000FC\r\n\r\n"},
        {"CR alone", "S00600004844521B\r" + data + "\rS9030000FC"},
        {"header, count and end records", "S00F000068656C6C6F202020202000003C\n" + data + "\nS5030001FB\nS6040000010A\nS804FFF300F9\n"},
        {"S7 end", data + "\nS70500000000FA\n"},
        {"S8 end", data + "\nS804000000FB\n"},
        {"trailing blanks", data + "  \t\nS9030000FC \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        EXPECT_EQ(Load(c.text), 1);
        EXPECT_EQ(lines, (QStringList{QStringLiteral("モトローラSファイル読み込み完了(image.mot)"),
                                      QStringLiteral("    Data Area: 0x001000 - 0x001004")}));
        EXPECT_EQ(state->FlashImage[0x1003], 4);
    }
}

TEST_F(LoadFlashImageTest, NeverWritesOutsideItsBuffers)
{
    // A device range larger than the image and a page shift too small for the map: bytes
    // beyond either buffer are outside, never stored.
    state->RomEnd = 0x7FFFFFFF;
    state->PageShift = 2;
    lines.clear();
    EXPECT_EQ(Load(SRecordLine(3, 0x3FFFC, {1}) + "\n" + SRecordLine(3, 0x40000, {2}) + "\n" +
                   SRecordLine(3, 0x100000, {3}) + "\nS70500000000FA\n",
                   TOutsidePolicy::Skip),
              1);
    EXPECT_EQ(lines.count(QStringLiteral("    アドレス範囲エラー:00040000")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("    アドレス範囲エラー:00100000")), 1);
    EXPECT_EQ(state->WorkBuffer[0xFFFF], 1);
}

TEST_F(LoadFlashImageTest, DeviceRangeBeyondTheImageLoadsNothing)
{
    state->RomStart = 0x200000;
    state->RomEnd = 0x300000;
    EXPECT_EQ(Load(SRecordLine(3, 0x200000, {1}) + "\nS70500000000FA\n", TOutsidePolicy::Skip), 0);
    EXPECT_EQ(lines.first(), QStringLiteral("    アドレス範囲エラー:00200000"));
}

TEST_F(LoadFlashImageTest, UnreadableFileThrows)
{
    EXPECT_THROW(LoadFlashImage(*state, dir.filePath(QStringLiteral("missing.mot")), [](const QString&) {}), EFileError);
    EXPECT_THROW(LoadFlashImage(*state, dir.path(), [](const QString&) {}), EFileError);
}

TEST_F(LoadFlashImageTest, JunkLongLinesAndNoLineEndsLoadCleanly)
{
    std::string junk(3 * 1024 * 1024, 'S');  // one 3 MiB line without an end
    EXPECT_EQ(Load(junk), -1);
    EXPECT_EQ(lines, QStringList{QStringLiteral("  レコード形式エラー(image.mot: 1 行目)")});
    std::string binary;
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i)
        binary.push_back(static_cast<char>(random()));
    EXPECT_GE(Load(binary), -1);
}

TEST(LoadSRecordToBuffer, SizesAndFailures)
{
    QTemporaryDir dir;
    std::vector<std::uint8_t> buffer(0x10000, 0);
    const std::int32_t base = 0xFFF300;

    std::string text = "S00600004844521B\n";
    for (int offset = 0; offset < 300; offset += 100)
        text += SRecordLine(3, static_cast<std::uint32_t>(base + offset), std::vector<std::uint8_t>(100, 0x5A)) + "\n";
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("a.mot"), text), buffer, 0xFFFF, base), 300);
    EXPECT_EQ(buffer[299], 0x5A);
    EXPECT_EQ(buffer[300], 0);

    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("b.mot"), "S00600004844521B\nS9030000FC\n"), buffer, 0xFFFF, base), 1);
    EXPECT_EQ(LoadSRecordToBuffer(dir.filePath(QStringLiteral("missing.mot")), buffer, 0xFFFF, base), -1);
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("c.mot"), "S1050010AABB86\n"), buffer, 0xFFFF, base), -1);
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("cut.mot"), "S1100000EF\n"), buffer, 0xFFFF, base), -1);
    // A damaged line fails the load as the image loader refuses it, blank lines do not.
    const std::string record = SRecordLine(3, static_cast<std::uint32_t>(base), {7}) + "\n";
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("blank.mot"), "\n  \n" + record + "S70500000000FA\n"), buffer, 0xFFFF, base), 1);
    for (const std::string& damaged : {"X" + record.substr(1), "s" + record.substr(1), " " + record, "S4" + record.substr(2),
                                       record.substr(0, 6) + "G" + record.substr(7), record.substr(0, record.size() - 1) + "0\n"}) {
        SCOPED_TRACE(damaged);
        EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("damaged.mot"), record + damaged), buffer, 0xFFFF, base), -1);
    }

    // Bytes below the base address or past the maximum fail the load and touch nothing outside.
    const std::string below = SRecordLine(3, static_cast<std::uint32_t>(base - 1), {1, 2}) + "\n";
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("d.mot"), below), buffer, 0xFFFF, base), -1);
    const std::string past = SRecordLine(3, static_cast<std::uint32_t>(base + 0xFFFF), {1, 2}) + "\n";
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("e.mot"), past), buffer, 0xFFFF, base), -1);
    std::vector<std::uint8_t> small(16, 0);
    const std::string beyond = SRecordLine(3, static_cast<std::uint32_t>(base + 16), {1}) + "\n";
    EXPECT_EQ(LoadSRecordToBuffer(WriteFixture(dir, QStringLiteral("f.mot"), beyond), small, 0xFFFF, base), -1);
}

TEST(SRecordRandomInput, DecoderAndLoadersSurviveAnyBytes)
{
    QTemporaryDir dir;
    auto state = std::make_unique<TWriteState>();
    state->RomEnd = 0xFFFFF;
    std::vector<std::uint8_t> buffer(0x10000);
    std::mt19937 random(20261215);
    const char alphabet[] = "S0123456789ABCDEFabcdef\r\n:@G ";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 2000);
        for (int i = 0; i < length; ++i) {
            // Mostly S-record-looking characters, with raw bytes mixed in.
            text.push_back(random() % 4 ? alphabet[random() % (sizeof(alphabet) - 1)] : static_cast<char>(random()));
        }
        (void)DecodeSRecord(text);
        state->PageShift = static_cast<std::int32_t>(random() % 12);
        const QString path = WriteFixture(dir, QStringLiteral("r%1.mot").arg(round), text);
        // Whatever the bytes, a refused file ends its lines with why, and a file that loaded
        // without the word to skip had nothing outside the flash.
        QStringList lines;
        TLoadSummary summary;
        const std::int32_t pages = LoadFlashImage(*state, path, [&lines](const QString& s) { lines << s; }, &summary);
        EXPECT_GE(pages, -1);
        if (pages < 0) {
            ASSERT_FALSE(summary.Refusal.isEmpty());
            EXPECT_EQ(lines.mid(lines.size() - summary.Refusal.size()), summary.Refusal);
        } else {
            EXPECT_EQ(summary.OutsideBytes, 0u);
        }
        EXPECT_GE(LoadSRecordToBuffer(path, buffer, 0xFFFF, static_cast<std::int32_t>(random() % 0x20000)), -1);
    }
}
