// Program files of every format into the flash image: the fixtures made by independent tools
// must load to the same image and page map as their S-records, and bad files load nothing.

#include "image/ImageReader.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

QString DataPath(const QString& name) { return QStringLiteral(PELWIN_FORMATS_DATA "/") + name; }

QByteArray DataFile(const QString& name)
{
    QFile file(DataPath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// An Intel HEX line with a correct checksum.
std::string HexLine(int type, std::uint32_t offset, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                    static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (auto b : bytes)
        sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    static const char* const kHex = "0123456789ABCDEF";
    std::string line = ":";
    for (auto b : bytes) {
        line.push_back(kHex[b >> 4]);
        line.push_back(kHex[b & 15]);
    }
    return line + "\n";
}

// A 128 KiB device with 128-byte pages, as the smaller boards have.
class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TWriteState>();
        state->RomStart = 0;
        state->RomEnd = 0x1FFFF;
        state->PageShift = 7;
    }

    std::int32_t LoadPath(const QString& path, std::uint32_t base = 0)
    {
        lines.clear();
        state->BinaryBaseAddress = base;
        return LoadFlashImage(*state, path, [this](const QString& s) { lines << s; });
    }

    std::int32_t Load(const QString& name, const QByteArray& bytes, std::uint32_t base = 0)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        return LoadPath(path, base);
    }

    std::int32_t Load(const QString& name, const std::string& text, std::uint32_t base = 0)
    {
        return Load(name, QByteArray::fromStdString(text), base);
    }

    std::vector<std::uint8_t> Image() const { return {state->FlashImage.begin(), state->FlashImage.begin() + 0x20000}; }
    std::vector<std::uint8_t> Map() const { return {state->WorkBuffer.begin(), state->WorkBuffer.begin() + 0x400}; }
    bool Erased() const
    {
        return std::all_of(state->FlashImage.begin(), state->FlashImage.begin() + 0x20000, [](auto b) { return b == 0xFF; }) &&
               std::all_of(state->WorkBuffer.begin(), state->WorkBuffer.begin() + 0x400, [](auto b) { return b == 0; });
    }

    QTemporaryDir dir;
    std::unique_ptr<TWriteState> state;
    QStringList lines;
};

} // namespace

// The fixtures of tests/formats/data, made by srec_cat, binutils-sh-elf and the host's objcopy
// (see make-fixtures there), against the S-record each was made from or converted to.
TEST_F(ProgramFile, EveryFormatLoadsTheSameImageAsItsSRecord)
{
    const struct {
        const char* reference;
        const char* file;
        std::uint32_t base;
        const char* loaded;
    } cases[] = {
        {"image.mot", "image-i16.hex", 0, "Intel HEXファイル読み込み完了(image-i16.hex)"},
        {"image.mot", "image-i32.hex", 0, "Intel HEXファイル読み込み完了(image-i32.hex)"},
        {"low.mot", "low-i8.hex", 0, "Intel HEXファイル読み込み完了(low-i8.hex)"},
        {"low.mot", "low-400.bin", 0x400, "バイナリファイル読み込み完了(low-400.bin)"},
        {"prog-be.mot", "prog-be.elf", 0, "ELFファイル読み込み完了(prog-be.elf)"},
        {"prog-le.mot", "prog-le.elf", 0, "ELFファイル読み込み完了(prog-le.elf)"},
        {"prog-be.mot", "prog64-be.elf", 0, "ELFファイル読み込み完了(prog64-be.elf)"},
        {"prog-le.mot", "prog64-le.elf", 0, "ELFファイル読み込み完了(prog64-le.elf)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::int32_t pages = LoadPath(DataPath(QString::fromLatin1(c.reference)));
        ASSERT_GT(pages, 0);
        const std::vector<std::uint8_t> image = Image();
        const std::vector<std::uint8_t> map = Map();
        const QString dataArea = lines.last();

        state->FlashImage.fill(0x00);  // the load must erase what an earlier one left
        state->WorkBuffer.fill(1);
        EXPECT_EQ(LoadPath(DataPath(QString::fromLatin1(c.file)), c.base), pages);
        EXPECT_EQ(lines.first(), QString::fromUtf8(c.loaded));
        EXPECT_EQ(lines.last(), dataArea);
        EXPECT_TRUE(Image() == image);
        EXPECT_TRUE(Map() == map);
    }
    // The ELF's second segment is linked for RAM but loaded at 0x3000; its .bss, the zero fill
    // past the file size, writes nothing.
    LoadPath(DataPath(QStringLiteral("prog-be.elf")));
    EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: 0x000000 - 0x003023"));
    EXPECT_EQ(state->FlashImage[0x3000], 0x12);
    EXPECT_EQ(state->FlashImage[0x3023], 0xFF);
}

// The committed fixtures are what the tools make from the committed sources and commands.
TEST_F(ProgramFile, FixturesAreWhatTheToolsMake)
{
    for (const char* tool : {"srec_cat", "sh-elf-as", "sh-elf-ld", "sh-elf-objcopy", "objcopy"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/packages lists it)";
    }
    QProcess make;
    make.start(DataPath(QStringLiteral("make-fixtures")), {dir.path()});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QStringList made = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(made.size(), 12);
    for (const QString& name : made)
        EXPECT_TRUE(DataFile(name) == [&] {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }()) << name.toStdString();
}

TEST_F(ProgramFile, BinaryLogsItsBaseAddress)
{
    EXPECT_EQ(Load(QStringLiteral("code.bin"), std::string(0x180, '\x5A'), 0x400), 3);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("バイナリファイル読み込み完了(code.bin)"),
                                  QStringLiteral("    ベースアドレス: 0x000400"),
                                  QStringLiteral("    Data Area: 0x000400 - 0x000580")}));
    EXPECT_EQ(state->FlashImage[0x57F], 0x5A);
    EXPECT_EQ(state->FlashImage[0x580], 0xFF);

    // An empty binary loads nothing and leaves the write to say there is no data.
    EXPECT_EQ(Load(QStringLiteral("empty.BIN"), std::string()), 0);
    EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: 0x01FFFF - 0x000000"));
}

TEST(DetectFileFormat, FromContentAndBinaryName)
{
    using F = TFileFormat;
    const struct {
        QByteArray head;
        const char* name;
        F format;
    } cases[] = {
        {QByteArray("\x7F" "ELF\x01\x02", 6), "prog.mot", F::Elf},
        {"S00600004844521B\n", "prog.mot", F::SRecord},
        {"\r\n  S1050010AABB85", "prog", F::SRecord},
        {"SSSS", "prog.mot", F::SRecord},       // junk after an S: the S-record reader skips it
        {":00000001FF\n", "prog.hex", F::IntelHex},
        {":00000001FF", "prog.bin", F::IntelHex},  // a whole record line, even in a .bin
        {"S1050010AABB85\r\n", "prog.bin", F::SRecord},
        {"S\x12\x34\x56", "prog.bin", F::Binary},  // raw code that starts with the byte of "S"
        {":\x00\x01\x02", "prog.BIN", F::Binary},
        {"\x00\x04\x00\x00", "prog.bin", F::Binary},
        {"", "prog.bin", F::Binary},
        {"", "prog.mot", F::Unknown},
        {"  \n", "prog.hex", F::Unknown},
        {"\x7F" "EL", "prog.elf", F::Unknown},
        {"\x00\x04\x00\x00", "prog.dat", F::Unknown},
        {"; a comment\nS1050010AABB85\n", "prog.mot", F::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectFileFormat(c.head, QString::fromLatin1(c.name)), c.format) << c.name << " " << c.head.toStdString();
    // A first line longer than any record, in a .bin, is not a record.
    EXPECT_EQ(DetectFileFormat(QByteArray(":") + QByteArray(1100, '0'), QStringLiteral("a.bin")), F::Binary);
}

TEST_F(ProgramFile, IntelHexAddressingAndTolerances)
{
    std::string text = HexLine(2, 0, {0x01, 0x00});                   // segment 0x1000
    text += HexLine(0, 0xFFFE, {1, 2, 3, 4});                          // the offset wraps within the segment
    text += HexLine(4, 0, {0x00, 0x00});                               // linear again
    text += HexLine(0, 0xFFFE, {5, 6, 7, 8});                          // and runs on past 64 KiB
    text += HexLine(3, 0, {0, 0, 0x04, 0});                            // start addresses set nothing
    text += HexLine(5, 0, {0, 0, 0x04, 0});
    text += "\r\n   \r\n";                                             // blank lines
    text += ":040020001122334432  \r\n";                            // trailing blanks
    text += ":020020001122AB\n";                                       // the same values again
    text += ":020030000a0bb9\n";                                       // lower case
    text += HexLine(1, 0, {});
    text += ":nothing after the end record is read\n";
    ASSERT_EQ(Load(QStringLiteral("a.hex"), text), 5);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Intel HEXファイル読み込み完了(a.hex)"),
                                  QStringLiteral("    Data Area: 0x000020 - 0x011000")}));
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes{
        {0x10FFE, 1}, {0x10FFF, 2}, {0x1000, 3}, {0x1001, 4}, {0xFFFE, 5}, {0xFFFF, 6}, {0x10000, 7}, {0x10001, 8},
        {0x10002, 0xFF}, {0x20, 0x11}, {0x23, 0x44}, {0x30, 0x0A}, {0x31, 0x0B}};
    for (const auto& [address, value] : bytes)
        EXPECT_EQ(state->FlashImage[address], value) << std::hex << address;
}

// Each bad file gives its one line, returns -1 and leaves the image erased.
TEST_F(ProgramFile, BadFilesLoadNothing)
{
    const QByteArray be = DataFile(QStringLiteral("prog-be.elf"));
    const QByteArray be64 = DataFile(QStringLiteral("prog64-be.elf"));
    const auto patched = [](QByteArray bytes, int at, std::initializer_list<char> with) {
        for (char c : with)
            bytes[at++] = c;
        return bytes;
    };
    const std::string good = HexLine(0, 0x10, {1, 2});
    const struct {
        const char* name;
        QByteArray bytes;
        std::uint32_t base;
        const char* line;
    } cases[] = {
        {"sum.hex", QByteArray::fromStdString(good + good + ":0200100001020B\n"), 0, "  チェックサムエラー(3行目)"},
        {"type.hex", QByteArray::fromStdString(good + HexLine(6, 0, {})), 0, "  レコードタイプエラー(2行目:06)"},
        {"short.hex", QByteArray::fromStdString(good + ":0300100001020B\n"), 0, "  レコード形式エラー(2行目)"},
        {"digit.hex", QByteArray::fromStdString(":02001000010G\n"), 0, "  レコード形式エラー(1行目)"},
        {"mark.hex", QByteArray::fromStdString(good + "02001000010200\n"), 0, "  レコード形式エラー(2行目)"},
        {"long.hex", QByteArray::fromStdString(":" + std::string(2000, '0') + "\n"), 0, "  レコード形式エラー(1行目)"},
        {"segment.hex", QByteArray::fromStdString(HexLine(2, 0, {0x10})), 0, "  レコード形式エラー(1行目)"},
        {"overlap.hex", QByteArray::fromStdString(good + HexLine(0, 0x0F, {0, 1, 3})), 0, "  データ重複エラー:00000011"},
        {"range.hex", QByteArray::fromStdString(good + HexLine(4, 0, {0, 2}) + HexLine(0, 0, {1})), 0,
         "    アドレス範囲エラー:00020000"},
        {"end.hex", QByteArray::fromStdString(HexLine(4, 0, {0, 1}) + HexLine(0, 0xFFFE, {1, 2})), 0,
         "    アドレス範囲エラー:0001FFFF"},
        {"ident.elf", be.left(10), 0, "  ELFヘッダが途中で切れています"},
        {"header.elf", be.left(40), 0, "  ELFヘッダが途中で切れています"},
        {"header64.elf", be64.left(60), 0, "  ELFヘッダが途中で切れています"},
        {"class.elf", patched(be, 4, {3}), 0, "  ELFヘッダが不正です"},
        {"order.elf", patched(be, 5, {0}), 0, "  ELFヘッダが不正です"},
        {"entsize.elf", patched(be, 42, {0, 16}), 0, "  ELFヘッダが不正です"},
        {"table.elf", be.left(100), 0, "  プログラムヘッダが途中で切れています"},
        {"table-offset.elf", patched(be, 28, {0x7F, 0, 0, 0}), 0, "  プログラムヘッダが途中で切れています"},
        {"segment.elf", be.left(0x110), 0, "  セグメントがファイルの終わりを越えています(0x00003000)"},
        {"segment-size.elf", patched(be, 84 + 16, {0x7F, 0, 0, 0}), 0, "  セグメントがファイルの終わりを越えています(0x00003000)"},
        {"overlap.elf", patched(be, 84 + 12, {0, 0, 0, 0x10}), 0, "  データ重複エラー:00000010"},
        {"vaddr64.elf", patched(be64, 144, {0, 0, 0, 1}), 0, "    アドレス範囲エラー:100003000"},
        {"big.bin", QByteArray(0x20000, '\0'), 0, "    アドレス範囲エラー:0001FFFF"},
        {"high.bin", QByteArray(16, '\0'), 0x1FFF8, "    アドレス範囲エラー:0001FFFF"},
        {"far.bin", QByteArray(16, '\0'), 0xFFFFFFF8u, "    アドレス範囲エラー:FFFFFFF8"},
        {"prog.dat", QByteArray("\x00\x01\x02", 3), 0, "ファイル形式が不明です(prog.dat)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(QString::fromLatin1(c.name), c.bytes, c.base), -1);
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.line)});
        EXPECT_TRUE(Erased());
    }
}

TEST_F(ProgramFile, ReadersSurviveAnyBytes)
{
    // Each fixture cut short and with bytes flipped at random, under every reader's name.
    std::mt19937 random(20261215);
    const QStringList fixtures{QStringLiteral("image-i32.hex"), QStringLiteral("prog64-le.elf"), QStringLiteral("prog-be.elf"),
                               QStringLiteral("low-400.bin")};
    for (const QString& fixture : fixtures) {
        const QByteArray original = DataFile(fixture);
        for (int round = 0; round < 150; ++round) {
            QByteArray bytes = original.left(static_cast<qsizetype>(random() % (original.size() + 1)));
            for (int flips = static_cast<int>(random() % 4); flips > 0 && !bytes.isEmpty(); --flips)
                bytes[static_cast<qsizetype>(random() % bytes.size())] = static_cast<char>(random());
            state->PageShift = static_cast<std::int32_t>(4 + random() % 7);
            EXPECT_GE(Load(fixture, bytes, static_cast<std::uint32_t>(random() % 0x40000)), -1);
        }
    }
}
