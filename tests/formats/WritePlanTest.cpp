// The plan of a write: every fixture against every board model, and files that reach outside
// the flash.

#include "image/SRecord.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SRecordText.h"
#include "writer/WritePlan.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

QString DataPath(const char* name) { return QStringLiteral(PELWIN_FORMATS_DATA "/") + QLatin1String(name); }

// The pages, data area and byte count of an S-record file, decoded record by record.
struct TExpected {
    std::vector<std::uint32_t> Pages;
    std::int64_t Start = INT64_MAX;
    std::int64_t End = 0;
    std::uint64_t Bytes = 0;
};

TExpected FromSRecords(const char* name, std::uint32_t pageSize)
{
    TExpected expected;
    std::set<std::uint32_t> pages;
    QFile file(DataPath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    while (!file.atEnd()) {
        const TSRecordLine record = DecodeSRecord(file.readLine().trimmed().toStdString());
        if (record.kind != TSRecordLine::Kind::Data || record.Data.empty())
            continue;
        expected.Start = std::min<std::int64_t>(expected.Start, record.Address);
        expected.End = std::max<std::int64_t>(expected.End, record.Address + static_cast<std::int64_t>(record.Data.size()));
        expected.Bytes += record.Data.size();
        for (std::size_t i = 0; i < record.Data.size(); ++i)
            pages.insert((static_cast<std::uint32_t>(record.Address) + static_cast<std::uint32_t>(i)) / pageSize * pageSize);
    }
    expected.Pages.assign(pages.begin(), pages.end());
    return expected;
}

TEST(WritePlan, EveryFixtureOnEveryModel)
{
    const struct {
        const char* file;
        std::uint32_t base;
        const char* sameAs;
        TFileFormat format;
    } fixtures[] = {
        {"image.mot", 0, "image.mot", TFileFormat::SRecord},
        {"image-i16.hex", 0, "image.mot", TFileFormat::IntelHex},
        {"image-i32.hex", 0, "image.mot", TFileFormat::IntelHex},
        {"low.mot", 0, "low.mot", TFileFormat::SRecord},
        {"low-i8.hex", 0, "low.mot", TFileFormat::IntelHex},
        {"low-400.bin", 0x400, "low.mot", TFileFormat::Binary},
        {"prog-be.elf", 0, "prog-be.mot", TFileFormat::Elf},
        {"prog-le.elf", 0, "prog-le.mot", TFileFormat::Elf},
        {"prog64-be.elf", 0, "prog-be.mot", TFileFormat::Elf},
        {"prog64-le.elf", 0, "prog-le.mot", TFileFormat::Elf},
    };
    for (int model = 0; model < static_cast<int>(BoardModels().size()); ++model) {
        for (const auto& f : fixtures) {
            SCOPED_TRACE(std::string(f.file) + " on model " + std::to_string(model));
            const TWritePlan plan = PlanWrite(DataPath(f.file), model, f.base);
            const TExpected expected = FromSRecords(f.sameAs, plan.PageSize);
            EXPECT_TRUE(plan.Programs());
            EXPECT_EQ(plan.Load.Format, f.format);
            EXPECT_EQ(plan.PageSize, 128u);
            EXPECT_EQ(plan.Pages, expected.Pages);
            EXPECT_EQ(plan.PageBytes(), expected.Pages.size() * 128u);
            EXPECT_EQ(plan.Load.DataBytes, expected.Bytes);
            EXPECT_EQ(plan.Load.DataStart, expected.Start);
            EXPECT_EQ(plan.Load.DataEnd, expected.End);
            EXPECT_EQ(plan.Load.OutsideBytes, 0u);
            // Every model's device has 512 KiB of user flash from 0.
            ASSERT_EQ(plan.Areas.size(), 1u);
            EXPECT_EQ(plan.Areas[0], (TUserMatArea{0, 0x7FFFF}));
            EXPECT_EQ(plan.PagesIn(plan.Areas[0]), expected.Pages.size());
        }
    }
}

TEST(WritePlan, BytesOutsideTheFlash)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto write = [&dir](const char* name, const std::string& text) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        return path;
    };
    const std::vector<std::uint8_t> sixteen(16, 0x5A);

    // Bytes outside refuse the file, with the ranges they lie in, before any page is planned;
    // the check before a write says so too.
    const QString partlyPath = write("partly.mot", SRecordLine(3, 0x100, sixteen) + "\n" + SRecordLine(3, 0x7FFF8, sixteen) + "\n" +
                                                       SRecordLine(3, 0x80008, sixteen) + "\n" + SRecordLine(3, 0x80018, sixteen) +
                                                       "\nS70500000000FA\n");
    const QStringList partlyRefusal{QStringLiteral("フラッシュの範囲外にデータがあります(partly.mot: 0x080000 - 0x080027)")};
    const TWritePlan refused = PlanWrite(partlyPath, 0, 0);
    EXPECT_FALSE(refused.Loaded);
    EXPECT_TRUE(refused.Pages.empty());
    EXPECT_EQ(refused.Refusal, partlyRefusal);
    EXPECT_EQ(refused.Lines.last(), partlyRefusal.last());
    EXPECT_EQ(refused.Load.OutsideBytes, 40u);
    QStringList checked;
    EXPECT_FALSE(CheckImageFile(partlyPath, 0, 0, checked));
    EXPECT_EQ(checked.last(), partlyRefusal.last());

    // With the user's word, what lies outside is skipped and the rest programmed, up to and
    // including the flash's last byte; the map and the plan count only the bytes past it.
    const TWritePlan partly = PlanWrite(partlyPath, 0, 0, TOutsidePolicy::Skip);
    EXPECT_TRUE(partly.Programs());
    EXPECT_TRUE(partly.Refusal.isEmpty());
    EXPECT_EQ(partly.Pages, (std::vector<std::uint32_t>{0x100, 0x7FF80}));
    EXPECT_EQ(partly.Load.DataEnd, 0x80000);
    EXPECT_EQ(partly.Load.OutsideBytes, 40u);
    EXPECT_EQ(partly.Load.Outside, (std::vector<TAddressSpan>{{0x80000, 40}}));
    EXPECT_EQ(partly.Lines.count(QStringLiteral("    アドレス範囲エラー:0007FFF8")), 8);
    EXPECT_EQ(partly.Lines.count(QStringLiteral("    アドレス範囲エラー:00080008")), 16);
    checked.clear();
    EXPECT_TRUE(CheckImageFile(partlyPath, 0, 0, checked, TOutsidePolicy::Skip));

    // Among several files, the one with bytes outside refuses them all, or has them skipped.
    const QString low = write("low.mot", SRecordLine(3, 0x1000, sixteen) + "\nS70500000000FA\n");
    const TProgramFiles both{{low, std::nullopt}, {partlyPath, std::nullopt}};
    const TWritePlan merged = PlanWrite(both, 0, 0);
    EXPECT_FALSE(merged.Loaded);
    EXPECT_EQ(merged.Refusal, partlyRefusal);
    const TWritePlan mergedSkip = PlanWrite(both, 0, 0, nullptr, TOutsidePolicy::Skip);
    EXPECT_TRUE(mergedSkip.Programs());
    EXPECT_EQ(mergedSkip.Pages, (std::vector<std::uint32_t>{0x100, 0x1000, 0x7FF80}));
    EXPECT_EQ(mergedSkip.Load.OutsideBytes, 40u);

    // A binary that fills the flash programs every page.
    const TWritePlan full = PlanWrite(write("full.bin", std::string(0x80000, '\x22')), 2, 0);
    EXPECT_TRUE(full.Programs());
    EXPECT_EQ(full.Pages.size(), 0x80000u / full.PageSize);
    EXPECT_EQ(full.Load.OutsideBytes, 0u);

    // Nothing inside: refused, or skipped and loaded with nothing to program.
    const QString nonePath = write("none.mot", SRecordLine(3, 0x90000, sixteen) + "\nS70500000000FA\n");
    EXPECT_FALSE(PlanWrite(nonePath, 1, 0).Loaded);
    const TWritePlan none = PlanWrite(nonePath, 1, 0, TOutsidePolicy::Skip);
    EXPECT_TRUE(none.Loaded);
    EXPECT_FALSE(none.Programs());

    // Cut off before its end record: not loaded, whatever it holds.
    const TWritePlan cut = PlanWrite(write("cut.mot", SRecordLine(3, 0x100, sixteen) + "\n"), 1, 0);
    EXPECT_FALSE(cut.Loaded);
    EXPECT_FALSE(cut.Programs());
    EXPECT_EQ(cut.Lines, QStringList{QStringLiteral("ファイルが途中で終わっています(cut.mot: 終了レコードがありません)")});
    EXPECT_EQ(cut.Refusal, cut.Lines);

    // A binary too long for the flash is refused as a whole, with where it leaves the flash.
    const TWritePlan binary = PlanWrite(write("big.bin", std::string(0x100, '\x11')), 2, 0x7FF80);
    EXPECT_FALSE(binary.Loaded);
    EXPECT_FALSE(binary.Programs());
    EXPECT_TRUE(binary.Pages.empty());
    EXPECT_EQ(binary.Load.Format, TFileFormat::Binary);
    EXPECT_EQ(binary.Load.OutsideBytes, 0x80u);
    EXPECT_EQ(binary.Lines.last(), QStringLiteral("バイナリファイルがフラッシュに収まりません(big.bin: 256 バイト、ベースアドレスからの空き 128 バイト)"));

    // A file of no known format names itself.
    const TWritePlan unknown = PlanWrite(write("notes.txt", "hello\n"), 0, 0);
    EXPECT_FALSE(unknown.Loaded);
    EXPECT_EQ(unknown.Load.Format, TFileFormat::Unknown);
    EXPECT_EQ(unknown.Lines, QStringList{QStringLiteral("ファイル形式が不明です(notes.txt)")});
}

} // namespace
