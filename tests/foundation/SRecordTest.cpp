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
        {"S1050010AABB86", Kind::ChecksumError, 0, {}},
        {"S00600004844521B", Kind::NotData, 0, {}},
        {"S9030000FC", Kind::End, 0, {}},
        {"S5030001FB", Kind::NotData, 0, {}},
        {"S70500000000FA", Kind::End, 0, {}},
        {"S804000000FB", Kind::End, 0, {}},
        {"S804FFF300F9", Kind::End, 0, {}},                      // an end record's sum is not checked
        {"S9030", Kind::Short, 0, {}},
        {"S5", Kind::NotData, 0, {}},
        {"", Kind::NotData, 0, {}},
        {" S1050010AABB85", Kind::NotData, 0, {}},               // leading blank
        {"s1050010AABB85", Kind::NotData, 0, {}},                // lower-case s
        {"S1", Kind::Short, 0, {}},                              // no count
        {"S105001", Kind::Short, 0, {}},                         // cut short
        {"S1050010AABB", Kind::Short, 0, {}},                    // no checksum
        {"S1050010AABB85  ", Kind::Data, 0x10, {0xAA, 0xBB}},    // trailing blanks
        {"S1:0", Kind::ChecksumError, 0, {}},                    // junk count: nothing announced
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

    std::int32_t Load(const std::string& text)
    {
        const QString path = WriteFixture(dir, QStringLiteral("image.mot"), text);
        return LoadFlashImage(*state, path, [this](const QString& s) { lines << s; });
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

    // The last byte of the flash (RomEnd) is the flash's. Of a record across the end, the bytes
    // inside are stored and each byte outside gets a line naming the record; an S3 address
    // with the top bit set is outside, not negative.
    lines.clear();
    EXPECT_EQ(Load(SRecordLine(2, 0x7FFFC, {1, 2, 3, 4}) + "\n" + SRecordLine(3, 0x80000000, {9, 9}) + "\n" +
                   SRecordLine(2, 0x7FFFB, {5, 6, 7}) + "\n" + SRecordLine(2, 0x7FFFE, {8, 9, 10}) + "\nS804000000FB\n"),
              1);
    QStringList expected(2, QStringLiteral("    アドレス範囲エラー:80000000"));
    expected << QStringLiteral("    アドレス範囲エラー:0007FFFE");
    expected << QStringLiteral("モトローラSファイル読み込み完了(image.mot)") << QStringLiteral("    Data Area: 0x07FFFB - 0x080000");
    EXPECT_EQ(lines, expected);
    const std::vector<std::uint8_t> last(state->FlashImage.begin() + 0x7FFFB, state->FlashImage.begin() + 0x80000);
    EXPECT_EQ(last, (std::vector<std::uint8_t>{5, 6, 7, 8, 9}));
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
    EXPECT_EQ(lines, QStringList{QStringLiteral("  チェックサムエラー")});
    EXPECT_EQ(state->FlashImage[0x200], 0xFF);  // the line after the error was never read
}

TEST_F(LoadFlashImageTest, NeverWritesOutsideItsBuffers)
{
    // A device range larger than the image and a page shift too small for the map: bytes
    // beyond either buffer are refused, not stored.
    state->RomEnd = 0x7FFFFFFF;
    state->PageShift = 2;
    lines.clear();
    EXPECT_EQ(Load(SRecordLine(3, 0x3FFFC, {1}) + "\n" + SRecordLine(3, 0x40000, {2}) + "\n" +
                   SRecordLine(3, 0x100000, {3}) + "\nS70500000000FA\n"),
              1);
    EXPECT_EQ(lines.count(QStringLiteral("    アドレス範囲エラー:00040000")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("    アドレス範囲エラー:00100000")), 1);
    EXPECT_EQ(state->WorkBuffer[0xFFFF], 1);
}

TEST_F(LoadFlashImageTest, DeviceRangeBeyondTheImageLoadsNothing)
{
    state->RomStart = 0x200000;
    state->RomEnd = 0x300000;
    EXPECT_EQ(Load(SRecordLine(3, 0x200000, {1}) + "\nS70500000000FA\n"), 0);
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
    EXPECT_EQ(lines, QStringList{QStringLiteral("ファイルが途中で終わっています(image.mot: 終了レコードがありません)")});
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
        EXPECT_GE(LoadFlashImage(*state, path, [](const QString&) {}), -1);
        EXPECT_GE(LoadSRecordToBuffer(path, buffer, 0xFFFF, static_cast<std::int32_t>(random() % 0x20000)), -1);
    }
}
