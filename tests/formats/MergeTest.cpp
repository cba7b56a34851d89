// Several program files merged into one image, and the serial number patched into it.

#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"
#include "writer/SerialPatch.h"
#include "writer/Verify.h"
#include "writer/WritePlan.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Writes small program files in several formats to a temporary directory, loads them together and
// checks the merged flash image, page map and log lines. Each case describes its files as TPart
// entries; the fixture's Write turns one into a file on disk, and Load hands the whole list to
// LoadProgramFiles with the fixture's state. The tests then read state, load and lines, which hold
// the outcome of the latest Load. The serial number checks build on that outcome, so they need a
// successful Load first.
enum class TKind { SRec, Hex, Bin, CutSRec };

// One file of a case: its format, where its bytes go, how many, and the value of each.
struct TPart {
    TKind Kind;
    std::uint32_t Address;
    std::uint32_t Length;
    // The byte at offset i; H'FF stands for erased padding.
    std::uint8_t (*Byte)(std::uint32_t i);
};

// Data must not look like erased padding, so the one value that would be H'FF is replaced: at i =
// 146, 146 * 7 + 1 = 1023, whose low byte is H'FF, and H'5A is given instead.
std::uint8_t Counting(std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + 1) == 0xFF ? 0x5A : static_cast<std::uint8_t>(i * 7 + 1); }
// Gives H'80 to H'BF, repeating every 64 bytes, so it cannot produce H'FF either.
std::uint8_t Other(std::uint32_t i) { return static_cast<std::uint8_t>(0x80 ^ (i & 0x3F)); }
// Code in the first 16 bytes, then erased padding, as a binary padded to a block size.
std::uint8_t Padded(std::uint32_t i) { return i < 16 ? 0x11 : 0xFF; }

// Only data records and the end record are written, with no extended address record, so the data
// must lie below 0x10000; a higher address would lose its upper bits.
std::string HexText(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    static const char* const kHex = "0123456789ABCDEF";
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        const std::uint32_t offset = address + static_cast<std::uint32_t>(at);
        std::vector<std::uint8_t> record{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0};
        record.insert(record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        unsigned sum = 0;
        for (auto b : record)
            sum += b;
        // The checksum is the two's complement of the sum, so a whole record adds up to 0 modulo
        // 256. When the low byte of the sum is 0, the cast turns 0x100 into 0.
        record.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
        text += ':';
        for (auto b : record) {
            text.push_back(kHex[b >> 4]);
            text.push_back(kHex[b & 15]);
        }
        text += '\n';
    }
    // Without the end record the loader would take the file as cut off and refuse it.
    return text + ":00000001FF\n";
}

// A 128 KiB device with 128-byte pages.
class Merge : public ::testing::Test {
protected:
    // RomEnd is inclusive, and PageShift and PageSize must agree: 0x20000 bytes >> 7 gives 0x400
    // pages, the count the checks below use.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TWriteState>();
        state->RomStart = 0;
        state->RomEnd = 0x1FFFF;
        state->PageShift = 7;
        state->PageSize = 128;
    }

    // The index becomes part of the file name, which the expected refusal lines quote, as in
    // file0.mot. Only a binary carries a base address; the other formats hold addresses in their
    // records.
    TProgramFile Write(const TPart& part, int index)
    {
        std::vector<std::uint8_t> bytes(part.Length);
        for (std::uint32_t i = 0; i < part.Length; ++i)
            bytes[i] = part.Byte(i);
        const QString stem = QStringLiteral("file%1").arg(index);
        switch (part.Kind) {
        case TKind::Bin: {
            const QString path = dir.filePath(stem + QStringLiteral(".bin"));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            // The QFile is destroyed on return, which flushes and closes it before the loader
            // opens the path.
            return {path, part.Address};
        }
        case TKind::Hex:
            return {WriteFixture(dir, stem + QStringLiteral(".hex"), HexText(part.Address, bytes)), std::nullopt};
        case TKind::SRec:
        case TKind::CutSRec: {
            std::map<std::uint32_t, std::uint8_t> image;
            for (std::uint32_t i = 0; i < part.Length; ++i)
                image[part.Address + i] = bytes[i];
            std::string text = SRecordText(image);
            // Cutting at the last S7 drops the termination record and leaves every data record
            // whole. Hex digits contain no S, so the search cannot stop inside data.
            if (part.Kind == TKind::CutSRec)
                text.resize(text.rfind("S7"));
            return {WriteFixture(dir, stem + QStringLiteral(".mot"), text), std::nullopt};
        }
        }
        return {};
    }

    // Returns the page count, or -1 for a refused merge. Names restart at file0 on each call, so
    // later cases may overwrite earlier files.
    std::int32_t Load(const std::vector<TPart>& parts)
    {
        files.clear();
        for (std::size_t i = 0; i < parts.size(); ++i)
            files.push_back(Write(parts[i], static_cast<int>(i)));
        lines.clear();
        return LoadProgramFiles(*state, files, [this](const QString& s) { lines << s; }, &load);
    }

    bool Erased() const
    {
        return std::all_of(state->FlashImage.begin(), state->FlashImage.begin() + 0x20000, [](auto b) { return b == 0xFF; }) &&
               std::all_of(state->WorkBuffer.begin(), state->WorkBuffer.begin() + 0x400, [](auto b) { return b == 0; });
    }

    QTemporaryDir dir;
    std::unique_ptr<TWriteState> state;
    TProgramFiles files;
    TProgramLoad load;
    QStringList lines;
};

} // namespace

// Cases share one state, so each load must also clear what the one before left. The expected image
// and page owners are computed from the parts alone, without the loader.
TEST_F(Merge, FilesOfEveryFormatMergeOrOverlap)
{
    const struct {
        const char* name;
        std::vector<TPart> parts;
        const char* refusal;  // the last line of a refused merge; null: it merges
    } cases[] = {
        {"S-records and a binary with a gap", {{TKind::SRec, 0x0000, 0x1000, Counting}, {TKind::Bin, 0x2000, 0x800, Other}}, nullptr},
        {"HEX and S-records sharing a page", {{TKind::Hex, 0x0000, 0x1040, Counting}, {TKind::SRec, 0x1040, 0x40, Other}}, nullptr},
        {"padding left erased under another file", {{TKind::Bin, 0x0000, 0x400, Padded}, {TKind::SRec, 0x0080, 0x10, Other}}, nullptr},
        {"three files, the last at the flash's end", {{TKind::SRec, 0x0, 0x10, Counting}, {TKind::Hex, 0x100, 0x10, Other}, {TKind::Bin, 0x1FF00, 0x100, Counting}}, nullptr},
        {"data on data", {{TKind::SRec, 0x0000, 0x100, Counting}, {TKind::Bin, 0x0080, 0x100, Other}},
         "プログラムファイルが重なっています(file0.mot と file1.bin: 0x000080 - 0x0000FF)"},
        {"the same data twice", {{TKind::Hex, 0x0100, 0x20, Counting}, {TKind::Hex, 0x0100, 0x20, Counting}},
         "プログラムファイルが重なっています(file0.hex と file1.hex: 0x000100 - 0x00011F)"},
        {"a cut-off second file", {{TKind::SRec, 0x0000, 0x100, Counting}, {TKind::CutSRec, 0x1000, 0x100, Other}},
         "ファイルが途中で終わっています(file1.mot: 終了レコードがありません)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t pages = Load(c.parts);
        if (c.refusal != nullptr) {
            EXPECT_EQ(pages, -1);
            // value() gives an empty string when there are no lines, so a missing message fails
            // the comparison instead of indexing out of range.
            EXPECT_EQ(lines.value(lines.size() - 1), QString::fromUtf8(c.refusal));
            EXPECT_TRUE(Erased()) << "a refused merge loads nothing";
            continue;
        }
        // The image is every file's data laid over the erased flash; each file covers its pages.
        std::vector<std::uint8_t> image(0x20000, 0xFF);
        std::map<std::uint32_t, std::vector<int>> pageFiles;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const TPart& part = c.parts[i];
            for (std::uint32_t k = 0; k < part.Length; ++k) {
                // Padding is skipped so that it cannot hide another file's data, yet its page
                // still counts as covered by this file below.
                if (part.Byte(k) != 0xFF)
                    image[part.Address + k] = part.Byte(k);
                std::vector<int>& owners = pageFiles[(part.Address + k) >> 7];
                // Files are visited in order, so looking at the last owner is enough to avoid
                // duplicates. In the shared-page case, page 0x20 (0x1000 - 0x107F) gets owners 0
                // and 1.
                if (owners.empty() || owners.back() != static_cast<int>(i))
                    owners.push_back(static_cast<int>(i));
            }
        }
        EXPECT_TRUE(std::equal(image.begin(), image.end(), state->FlashImage.begin()));
        // A page shared by two files counts once: 0x1040 bytes of HEX and 0x40 of S-records fill
        // 33 pages.
        EXPECT_EQ(pages, static_cast<std::int32_t>(pageFiles.size()));
        for (std::uint32_t page = 0; page < 0x400; ++page) {
            const auto found = pageFiles.find(page);
            EXPECT_EQ(state->WorkBuffer[page] != 0, found != pageFiles.end()) << "page " << page;
            const std::vector<int> expected = found == pageFiles.end() ? std::vector<int>{} : found->second;
            // PageFiles may be shorter than the flash's page count; a page past its end has no
            // files.
            EXPECT_EQ(page < load.PageFiles.size() ? load.PageFiles[page] : std::vector<int>{}, expected) << "page " << page;
        }
        ASSERT_EQ(load.Files.size(), c.parts.size());
    }
}

TEST_F(Merge, OneFileWithItsAddressLoadsAsTheSingleLoaderDoes)
{
    const std::int32_t pages = Load({{TKind::Bin, 0x4000, 0x100, Counting}});
    // 0x100 bytes from a page boundary fill two 128-byte pages.
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(state->FlashImage[0x4000], Counting(0));
    EXPECT_EQ(state->BinaryBaseAddress, 0u) << "the state's own base is left as it was";
    EXPECT_TRUE(lines.contains(QStringLiteral("    ベースアドレス: 0x004000")));
}

TEST(ProgramFileWord, ReadsTheAddressAfterTheLastAt)
{
    const struct {
        const char* word;
        const char* path;
        std::optional<std::uint32_t> base;
    } cases[] = {
        {"app.bin@0x2000", "app.bin", 0x2000},
        {"app.bin@1F000", "app.bin", 0x1F000},
        {"me@host/app.mot", "me@host/app.mot", std::nullopt},  // no address after the @
        {"app.mot", "app.mot", std::nullopt},
    };
    for (const auto& c : cases) {
        QString error;
        const std::optional<TProgramFile> file = ParseProgramFile(QString::fromUtf8(c.word), &error);
        ASSERT_TRUE(file) << c.word;
        EXPECT_EQ(file->Path, QString::fromUtf8(c.path));
        EXPECT_EQ(file->Base, c.base);
        // Writing the parsed file back as a word and parsing it again must give the same path and
        // base; the error pointer may be null.
        EXPECT_EQ(ParseProgramFile(ProgramFileWord(*file), nullptr), file);
    }
    QString error;
    // The address is hexadecimal even without 0x, so this is 2^32, one more than 32 bits hold.
    EXPECT_FALSE(ParseProgramFile(QStringLiteral("app.bin@100000000"), &error));
    EXPECT_FALSE(error.isEmpty());
    // An address with no path before the @ is refused.
    EXPECT_FALSE(ParseProgramFile(QStringLiteral("@2000"), &error));
}

TEST_F(Merge, TheSerialNumberGoesOnlyWhereTheFilesLeaveTheFlashErased)
{
    // 0x1000 bytes give 32 pages and the binary's 0x400 give 8, padding included. Its real data
    // ends at 0x200F.
    ASSERT_EQ(Load({{TKind::SRec, 0x0000, 0x1000, Counting}, {TKind::Bin, 0x2000, 0x400, Padded}}), 40);
    const TSerialFormat u32le{TSerialEncoding::U32Le, 0};
    const TSerialFormat dec6{TSerialEncoding::Decimal, 6};
    // A number is refused if even one of its bytes meets data: four bytes at 0x200E reach 0x2011,
    // and the first two lie on the binary's code.
    const struct {
        std::uint32_t address;
        TSerialFormat format;
        const char* error;  // null: it fits
    } cases[] = {
        {0x1800, u32le, nullptr},                 // in no file's pages
        {0x2010, dec6, nullptr},                  // on a binary's erased padding
        {0x1FFFC, u32le, nullptr},                // the flash's last bytes
        {0x0FFE, u32le, "シリアル番号の位置にプログラムファイルのデータがあります(0x000FFE: file0.mot)"},
        {0x200E, u32le, "シリアル番号の位置にプログラムファイルのデータがあります(0x00200E: file1.bin)"},
        {0x1FFFE, u32le, "シリアル番号のアドレスがフラッシュの外です(0x01FFFE - 0x020001、フラッシュ 0x000000 - 0x01FFFF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const QString error = SerialPlacementError(*state, {c.address, c.format}, load);
        EXPECT_EQ(error, c.error == nullptr ? QString() : QString::fromUtf8(c.error));
    }

    // Page 0x30 belongs to no file, so patching must mark it in the page map itself, or the number
    // would not be written. The value is padded with zeros to six digits.
    PatchSerial(*state, {0x1800, dec6}, 4711);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&state->FlashImage[0x1800]), 6), QByteArray("004711"));
    EXPECT_NE(state->WorkBuffer[0x1800 >> 7], 0) << "the number's page is programmed";
    EXPECT_EQ(SerialValueError(TSerialFormat{TSerialEncoding::U16Le, 0}, 70000),
              QStringLiteral("シリアル番号 70000 は u16le に収まりません(最大 65535)"));
}
