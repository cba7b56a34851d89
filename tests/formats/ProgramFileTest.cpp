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

// A made-up ELF file: the header, one loadable segment per entry of `segments` (load address,
// bytes), then the segments' bytes.
QByteArray MakeElf(bool wide, bool bigEndian, std::uint16_t machine, const std::vector<std::pair<std::uint64_t, QByteArray>>& segments)
{
    const int headerSize = wide ? 64 : 52;
    const int entrySize = wide ? 56 : 32;
    const int word = wide ? 8 : 4;
    QByteArray out(headerSize + entrySize * static_cast<int>(segments.size()), '\0');
    const auto put = [&out, bigEndian](int at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            out[at + (bigEndian ? size - 1 - i : i)] = static_cast<char>(value >> (8 * i));
    };
    out.replace(0, 4, "\x7F" "ELF");
    out[4] = static_cast<char>(wide ? 2 : 1);
    out[5] = static_cast<char>(bigEndian ? 2 : 1);
    out[6] = 1;
    put(16, 2, 2);  // an executable
    put(18, machine, 2);
    put(wide ? 32 : 28, static_cast<std::uint64_t>(headerSize), word);  // the program headers follow
    put(wide ? 54 : 42, static_cast<std::uint64_t>(entrySize), 2);
    put(wide ? 56 : 44, segments.size(), 2);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const int entry = headerSize + entrySize * static_cast<int>(i);
        const auto& [address, bytes] = segments[i];
        put(entry, 1, 4);
        put(entry + (wide ? 8 : 4), static_cast<std::uint64_t>(out.size()), word);
        put(entry + (wide ? 16 : 8), address, word);
        put(entry + (wide ? 24 : 12), address, word);
        put(entry + (wide ? 32 : 16), static_cast<std::uint64_t>(bytes.size()), word);
        put(entry + (wide ? 40 : 20), static_cast<std::uint64_t>(bytes.size()), word);
        out += bytes;
    }
    return out;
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

    std::int32_t LoadPath(const QString& path, std::uint32_t base = 0, TOutsidePolicy outside = TOutsidePolicy::Refuse)
    {
        lines.clear();
        state->BinaryBaseAddress = base;
        return LoadFlashImage(*state, path, [this](const QString& s) { lines << s; }, &summary, outside);
    }

    std::int32_t Load(const QString& name, const QByteArray& bytes, std::uint32_t base = 0,
                      TOutsidePolicy outside = TOutsidePolicy::Refuse)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        return LoadPath(path, base, outside);
    }

    std::int32_t Load(const QString& name, const std::string& text, std::uint32_t base = 0,
                      TOutsidePolicy outside = TOutsidePolicy::Refuse)
    {
        return Load(name, QByteArray::fromStdString(text), base, outside);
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
    TLoadSummary summary;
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
    const std::string mot = SRecordLine(2, 0x10, {1, 2}) + "\n";
    const struct {
        const char* name;
        QByteArray bytes;
        std::uint32_t base;
        const char* line;
    } cases[] = {
        {"sum.hex", QByteArray::fromStdString(good + good + ":0200100001020B\n"), 0, "  チェックサムエラー(sum.hex: 3 行目)"},
        {"type.hex", QByteArray::fromStdString(good + HexLine(6, 0, {})), 0, "  レコードタイプエラー(type.hex: 2 行目: 06)"},
        {"short.hex", QByteArray::fromStdString(good + ":0300100001020B\n" + good), 0, "  レコード形式エラー(short.hex: 2 行目)"},
        {"digit.hex", QByteArray::fromStdString(":02001000010G\n"), 0, "  レコード形式エラー(digit.hex: 1 行目)"},
        {"mark.hex", QByteArray::fromStdString(good + "02001000010200\n"), 0, "  レコード形式エラー(mark.hex: 2 行目)"},
        {"long.hex", QByteArray::fromStdString(":" + std::string(2000, '0') + "\n"), 0, "  レコード形式エラー(long.hex: 1 行目)"},
        {"segment.hex", QByteArray::fromStdString(HexLine(2, 0, {0x10})), 0, "  レコード形式エラー(segment.hex: 1 行目)"},
        {"overlap.hex", QByteArray::fromStdString(good + HexLine(0, 0x0F, {0, 1, 3})), 0, "  データ重複エラー:00000011"},
        // Cut off: no end record, or a last line shorter than its length (blank lines after it
        // change nothing); S5 and S6 count records are no end.
        {"noend.hex", QByteArray::fromStdString(good + good), 0, "ファイルが途中で終わっています(noend.hex: 終了レコードがありません)"},
        {"cut.hex", QByteArray::fromStdString(good + ":1000200001020304"), 0, "ファイルが途中で終わっています(cut.hex: 終了レコードがありません)"},
        {"cut-blank.hex", QByteArray::fromStdString(good + ":10\r\n  \r\n\r\n"), 0, "ファイルが途中で終わっています(cut-blank.hex: 終了レコードがありません)"},
        {"noend.mot", QByteArray::fromStdString(mot + "S5030001FB\n"), 0, "ファイルが途中で終わっています(noend.mot: 終了レコードがありません)"},
        {"cut.mot", QByteArray::fromStdString(mot + "S2140000200102"), 0, "ファイルが途中で終わっています(cut.mot: 終了レコードがありません)"},
        {"cut-end.mot", QByteArray::fromStdString(mot + "S9030\n\n"), 0, "ファイルが途中で終わっています(cut-end.mot: 終了レコードがありません)"},
        // A line cut short with records after it is damaged, not cut off.
        {"damaged.mot", QByteArray::fromStdString(mot + "S2140000200102\n" + mot + "S9030000FC\n"), 0, "  レコード形式エラー(damaged.mot: 2 行目)"},
        {"x86.elf", MakeElf(true, false, 62, {{0x1000, QByteArray(16, '\x90')}}), 0, "このELFファイルは対象外のCPU用です(x86.elf: machine 62)"},
        {"arm.elf", MakeElf(false, false, 40, {}), 0, "このELFファイルは対象外のCPU用です(arm.elf: machine 40)"},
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
        // A binary is one block: too large for the flash from its base, it is no program.
        {"big.bin", QByteArray(0x20001, '\0'), 0, "バイナリファイルがフラッシュに収まりません(big.bin: 131073 バイト、ベースアドレスからの空き 131072 バイト)"},
        {"high.bin", QByteArray(16, '\0'), 0x1FFF8, "バイナリファイルがフラッシュに収まりません(high.bin: 16 バイト、ベースアドレスからの空き 8 バイト)"},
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

// The flash's last byte is the flash's: a file that fills it loads every byte, in each format.
TEST_F(ProgramFile, FullFlashLoadsEveryByteInEveryFormat)
{
    QByteArray full(0x20000, '\0');
    for (int i = 0; i < full.size(); ++i)
        full[i] = static_cast<char>(i * 7 + i / 256);
    const auto chunk = [&full](int at, int size) {
        return std::vector<std::uint8_t>(full.begin() + at, full.begin() + at + size);
    };
    std::string mot;
    std::string hex;
    for (int at = 0; at < full.size(); at += 32) {
        mot += SRecordLine(2, static_cast<std::uint32_t>(at), chunk(at, 32)) + "\r\n";
        if (at % 0x10000 == 0)
            hex += HexLine(4, 0, {0, static_cast<std::uint8_t>(at >> 16)});
        hex += HexLine(0, static_cast<std::uint32_t>(at) & 0xFFFF, chunk(at, 32));
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"full.mot", QByteArray::fromStdString(mot + "S804000000FB\r\n")},
        {"full.hex", QByteArray::fromStdString(hex + HexLine(1, 0, {}))},
        {"full.bin", full},
        {"full.elf", MakeElf(false, true, 42, {{0, full.left(0x1FFF0)}, {0x1FFF0, full.mid(0x1FFF0)}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(QString::fromLatin1(c.name), c.bytes), 0x400);
        EXPECT_EQ(lines.size(), c.name == std::string("full.bin") ? 3 : 2);
        EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: 0x000000 - 0x020000"));
        EXPECT_TRUE(Image() == std::vector<std::uint8_t>(full.begin(), full.end()));
    }
}

// A record across an end of the flash: the bytes outside get range-error lines (one per byte for
// S-records, naming the record; one per record for the others, naming the first byte outside).
// Skipped at the user's word, the bytes inside are stored and the load goes on; otherwise a
// line per range outside follows and the file is refused.
TEST_F(ProgramFile, RecordsAcrossTheFlashEndsKeepTheirInsideBytes)
{
    const std::vector<std::uint8_t> sixteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const QByteArray be64 = DataFile(QStringLiteral("prog64-be.elf"));
    QByteArray vaddr64 = be64;  // the first segment's load address moved to 0x100003000
    vaddr64[144 + 3] = 1;
    const struct {
        const char* name;
        QByteArray bytes;
        std::int32_t romStart;
        QStringList range;  // the lines before the loaded line
        std::uint32_t first;  // the first byte stored, sixteen[first - from] onward
        std::uint32_t from;
        const char* dataArea;
        QStringList outside;  // the lines that refuse the file
    } cases[] = {
        {"end.mot", QByteArray::fromStdString(SRecordLine(2, 0x1FFF8, sixteen) + "\nS804000000FB\n"), 0,
         QStringList(8, QStringLiteral("    アドレス範囲エラー:0001FFF8")), 0x1FFF8, 0x1FFF8, "0x01FFF8 - 0x020000",
         {QStringLiteral("フラッシュの範囲外にデータがあります(end.mot: 0x020000 - 0x020007)")}},
        {"start.mot", QByteArray::fromStdString(SRecordLine(1, 0xF8, sixteen) + "\nS9030000FC\n"), 0x100,
         QStringList(8, QStringLiteral("    アドレス範囲エラー:000000F8")), 0x100, 0xF8, "0x000100 - 0x000108",
         {QStringLiteral("フラッシュの範囲外にデータがあります(start.mot: 0x0000F8 - 0x0000FF)")}},
        {"end.hex", QByteArray::fromStdString(HexLine(4, 0, {0, 1}) + HexLine(0, 0xFFF8, sixteen) + HexLine(1, 0, {})), 0,
         {QStringLiteral("    アドレス範囲エラー:00020000")}, 0x1FFF8, 0x1FFF8, "0x01FFF8 - 0x020000",
         {QStringLiteral("フラッシュの範囲外にデータがあります(end.hex: 0x020000 - 0x020007)")}},
        {"start.hex", QByteArray::fromStdString(HexLine(0, 0xF8, sixteen) + HexLine(4, 0, {0, 2}) + HexLine(0, 0, {1}) + HexLine(1, 0, {})),
         0x100, {QStringLiteral("    アドレス範囲エラー:000000F8"), QStringLiteral("    アドレス範囲エラー:00020000")}, 0x100, 0xF8,
         "0x000100 - 0x000108",
         {QStringLiteral("フラッシュの範囲外にデータがあります(start.hex: 0x0000F8 - 0x0000FF)"),
          QStringLiteral("フラッシュの範囲外にデータがあります(start.hex: 0x020000 - 0x020000)")}},
        {"end.elf", MakeElf(false, true, 46, {{0x1FFF8, QByteArray(reinterpret_cast<const char*>(sixteen.data()), 16)}}), 0,
         {QStringLiteral("    アドレス範囲エラー:00020000")}, 0x1FFF8, 0x1FFF8, "0x01FFF8 - 0x020000",
         {QStringLiteral("フラッシュの範囲外にデータがあります(end.elf: 0x020000 - 0x020007)")}},
        {"vaddr64.elf", vaddr64, 0, {QStringLiteral("    アドレス範囲エラー:100003000")}, 0, 0, "0x000000 - 0x000018",
         {QStringLiteral("フラッシュの範囲外にデータがあります(vaddr64.elf: 0x100003000 - 0x100003022)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->RomStart = c.romStart;
        EXPECT_EQ(Load(QString::fromLatin1(c.name), c.bytes), -1);
        EXPECT_EQ(lines, c.range + c.outside);
        EXPECT_EQ(summary.Refusal, c.outside);
        EXPECT_TRUE(Erased());

        EXPECT_GE(Load(QString::fromLatin1(c.name), c.bytes, 0, TOutsidePolicy::Skip), 1);
        ASSERT_EQ(lines.size(), c.range.size() + 2);
        EXPECT_EQ(lines.mid(0, c.range.size()), c.range);
        EXPECT_EQ(lines.last(), QStringLiteral("    Data Area: ") + QLatin1String(c.dataArea));
        EXPECT_TRUE(summary.Refusal.isEmpty());
        EXPECT_EQ(summary.OutsideBytes, c.name == std::string("start.hex") ? 9u : c.name == std::string("vaddr64.elf") ? 0x23u : 8u);
        if (c.name != std::string("vaddr64.elf")) {
            EXPECT_EQ(state->FlashImage[c.first], sixteen[c.first - c.from]);
            EXPECT_EQ(state->FlashImage[c.first + 7], sixteen[c.first - c.from + 7]);
        }
    }
}

TEST_F(ProgramFile, ElfForTheBoardsCpusOnly)
{
    QByteArray elf = DataFile(QStringLiteral("prog-be.elf"));
    for (const int machine : {42, 46, 47, 48, 0, 62, 3, 40, 87}) {
        SCOPED_TRACE(machine);
        elf[18] = static_cast<char>(machine >> 8);
        elf[19] = static_cast<char>(machine);
        const bool ours = machine == 0 || machine == 42 || (machine >= 46 && machine <= 48);
        EXPECT_EQ(Load(QStringLiteral("m.elf"), elf), ours ? 2 : -1);
        if (!ours) {
            EXPECT_EQ(lines, QStringList{QStringLiteral("このELFファイルは対象外のCPU用です(m.elf: machine %1)").arg(machine)});
        }
    }
}

// After 1,000 range-error lines, one line counts the bytes outside that got none, before the
// loaded line, the lines of the ranges outside or the line that refuses the file.
TEST_F(ProgramFile, RangeErrorFloodEndsInOneCountLine)
{
    const std::vector<std::uint8_t> sixteen(16, 0xA5);
    std::string mot;  // 63 records: 1,008 bytes outside, then one inside
    for (std::uint32_t at = 0x40000; at < 0x40000 + 63 * 16; at += 16)
        mot += SRecordLine(3, at, sixteen) + "\n";
    mot += SRecordLine(3, 0x100, sixteen) + "\n";
    std::string hex = HexLine(4, 0, {0, 4});  // 1,005 records of 16 bytes outside
    for (int i = 0; i < 1005; ++i)
        hex += HexLine(0, static_cast<std::uint32_t>(i * 16), sixteen);
    const auto skip = TOutsidePolicy::Skip;
    const auto refuse = TOutsidePolicy::Refuse;
    const struct {
        const char* name;
        std::string text;
        TOutsidePolicy outside;
        const char* count;
        QStringList after;  // the lines after the count line
    } cases[] = {
        {"flood.mot", mot + "S9030000FC\n", skip, "    アドレス範囲エラー: ほか 8 バイト",
         {QStringLiteral("モトローラSファイル読み込み完了(flood.mot)"), QStringLiteral("    Data Area: 0x000100 - 0x000110")}},
        {"flood.hex", hex + HexLine(1, 0, {}), skip, "    アドレス範囲エラー: ほか 80 バイト",
         {QStringLiteral("Intel HEXファイル読み込み完了(flood.hex)"), QStringLiteral("    Data Area: 0x01FFFF - 0x000000")}},
        {"outside.mot", mot + "S9030000FC\n", refuse, "    アドレス範囲エラー: ほか 8 バイト",
         {QStringLiteral("フラッシュの範囲外にデータがあります(outside.mot: 0x040000 - 0x0403EF)")}},
        {"outside.hex", hex + HexLine(1, 0, {}), refuse, "    アドレス範囲エラー: ほか 80 バイト",
         {QStringLiteral("フラッシュの範囲外にデータがあります(outside.hex: 0x040000 - 0x043ECF)")}},
        {"refused.mot", mot + "S1050010AABB86\n", refuse, "    アドレス範囲エラー: ほか 8 バイト",
         {QStringLiteral("  チェックサムエラー"), QStringLiteral("    (refused.mot: 65 行目)")}},
        {"refused.hex", hex, skip, "    アドレス範囲エラー: ほか 80 バイト",
         {QStringLiteral("ファイルが途中で終わっています(refused.hex: 終了レコードがありません)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(QString::fromLatin1(c.name), c.text, 0, c.outside);
        ASSERT_GT(lines.size(), 1001);
        EXPECT_TRUE(std::all_of(lines.begin(), lines.begin() + 1000, [](const QString& line) {
            return line.startsWith(QStringLiteral("    アドレス範囲エラー:0"));
        }));
        EXPECT_EQ(lines[1000], QString::fromUtf8(c.count));
        EXPECT_EQ(lines.mid(1001), c.after);
        // Every byte outside is counted, those without a line of their own too.
        EXPECT_EQ(summary.OutsideBytes, std::string(c.name).ends_with(".mot") ? 1008u : 16080u);
    }
}

// The ranges outside the flash in address order, whatever order the file gives them in,
// touching and overlapping records joined; many of them end in one line with the count of the
// bytes in the rest.
TEST_F(ProgramFile, RangesOutsideTheFlashAreListedInOrder)
{
    state->RomStart = 0x1000;
    const std::vector<std::uint8_t> four{1, 2, 3, 4};
    std::string text = SRecordLine(3, 0x30000, four) + "\n" + SRecordLine(3, 0x0FF0, four) + "\n" +
                       SRecordLine(3, 0x30004, four) + "\n" + SRecordLine(3, 0x30002, four) + "\n" +
                       SRecordLine(3, 0x2000, four) + "\n" + SRecordLine(3, 0x0FFE, four) + "\nS70500000000FA\n";
    EXPECT_EQ(Load(QStringLiteral("order.mot"), text), -1);
    EXPECT_EQ(summary.Refusal, (QStringList{QStringLiteral("フラッシュの範囲外にデータがあります(order.mot: 0x000FF0 - 0x000FF3)"),
                                            QStringLiteral("フラッシュの範囲外にデータがあります(order.mot: 0x000FFE - 0x000FFF)"),
                                            QStringLiteral("フラッシュの範囲外にデータがあります(order.mot: 0x030000 - 0x030007)")}));
    EXPECT_EQ(lines.mid(lines.size() - 3), summary.Refusal);
    EXPECT_EQ(summary.OutsideBytes, 18u);  // what the file holds there, overlaps counted twice

    // 20 ranges: 16 lines, then the 4 ranges of 4 bytes left.
    text.clear();
    for (std::uint32_t i = 0; i < 20; ++i)
        text += SRecordLine(3, 0x40000 + 0x100 * i, four) + "\n";
    EXPECT_EQ(Load(QStringLiteral("many.mot"), text + "S70500000000FA\n"), -1);
    ASSERT_EQ(summary.Refusal.size(), 17);
    EXPECT_EQ(summary.Refusal[15], QStringLiteral("フラッシュの範囲外にデータがあります(many.mot: 0x040F00 - 0x040F03)"));
    EXPECT_EQ(summary.Refusal[16], QStringLiteral("フラッシュの範囲外にデータがあります(many.mot: ほか 16 バイト)"));
    EXPECT_EQ(lines.last(), summary.Refusal.last());
}

// A raw binary that does not fit is no program, even with the user's word to skip what lies
// outside: refused with its own line either way.
TEST_F(ProgramFile, BinaryThatDoesNotFitIsRefusedWhatever)
{
    for (const TOutsidePolicy outside : {TOutsidePolicy::Refuse, TOutsidePolicy::Skip}) {
        EXPECT_EQ(Load(QStringLiteral("high.bin"), QByteArray(16, '\0'), 0x1FFF8, outside), -1);
        EXPECT_EQ(lines, QStringList{QStringLiteral("バイナリファイルがフラッシュに収まりません(high.bin: 16 バイト、ベースアドレスからの空き 8 バイト)")});
        EXPECT_EQ(summary.Refusal, lines);
        EXPECT_EQ(summary.OutsideBytes, 8u);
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
            const auto outside = random() % 2 ? TOutsidePolicy::Skip : TOutsidePolicy::Refuse;
            const std::int32_t pages = Load(fixture, bytes, static_cast<std::uint32_t>(random() % 0x40000), outside);
            EXPECT_GE(pages, -1);
            // A refused file ends its lines with why; one that a reader began loads nothing.
            if (pages < 0) {
                ASSERT_FALSE(summary.Refusal.isEmpty());
                EXPECT_EQ(lines.mid(lines.size() - summary.Refusal.size()), summary.Refusal);
                if (summary.Format == TFileFormat::Unknown)
                    continue;
                const auto mapEntries = static_cast<std::ptrdiff_t>((0x1FFFF >> state->PageShift) + 1);
                EXPECT_TRUE(std::all_of(state->FlashImage.begin(), state->FlashImage.begin() + 0x20000, [](auto b) { return b == 0xFF; }));
                EXPECT_TRUE(std::all_of(state->WorkBuffer.begin(), state->WorkBuffer.begin() + mapEntries, [](auto p) { return p == 0; }));
            } else if (outside == TOutsidePolicy::Refuse) {
                EXPECT_EQ(summary.OutsideBytes, 0u);
            }
        }
    }
}
