/*
 * Renders a write plan twice, as aligned text for a person and as a JSON object for a script,
 * using the same helpers so that both show the same ranges, runs and shares. Ranges are printed
 * with their end one past the last byte, computed in 64 bits so that a range reaching the top of
 * the 32-bit space does not wrap to 0. The text shortens long lists and stops early when the file
 * did not load, while the JSON holds the full lists and the same keys in either case.
 */
#include "cli/PlanReport.h"

#include "catalogue/H8Ctrl.h"
#include "common/common.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace {

// Id is the name the JSON uses, Text the one a person reads. Both point at string literals, so
// copies stay valid.
struct TFormatNames {
    const char* Id;
    const char* Text;
};

TFormatNames FormatNames(TFileFormat format)
{
    switch (format) {
    case TFileFormat::SRecord:
        return {"srecord", "Motorola S-records"};
    case TFileFormat::IntelHex:
        return {"intelhex", "Intel HEX"};
    case TFileFormat::Elf:
        return {"elf", "ELF"};
    case TFileFormat::Binary:
        return {"binary", "raw binary"};
    case TFileFormat::Unknown:
        break;
    }
    return {"unknown", "unknown"};
}

// A row outside the table gives an empty text; a model whose name the CPU table lacks still gets
// its display text, with nothing between the brackets.
QString ModelText(int modelRow)
{
    const auto& models = BoardModels();
    if (modelRow < 0 || modelRow >= static_cast<int>(models.size()))
        return QString();
    const TBoardModel& model = models[static_cast<std::size_t>(modelRow)];
    const TCpuDb db;
    const int index = db.IndexOfManage(QString::fromLatin1(model.ManageName));
    const QString device = index < 0 ? QString() : QString::fromStdString(db.GetItem(index).DispName);
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf16(model.DisplayText), device);
}

// Pads to six digits but never cuts: 0x1F becomes 0x00001F, while 0x80000000 keeps its eight.
QString Hex(std::uint64_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(6, QLatin1Char('0'));
}

QString Percent(double share)
{
    return QString::number(share * 100.0, 'f', 1) + QStringLiteral(" %");
}

// An empty whole counts as no share, which keeps a division by zero out of the percentages and the
// JSON.
double Share(std::uint64_t part, std::uint64_t whole)
{
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// S-record addresses of 0x80000000 and more read as negative; they are 32-bit addresses.
std::uint64_t SpanStart(const TAddressSpan& span)
{
    // The 64-bit constant makes the sum 64 bits wide: -0x80000000 becomes 0x80000000, and -1
    // becomes 0xFFFFFFFF.
    return span.Address < 0 ? static_cast<std::uint64_t>(span.Address + (std::int64_t{1} << 32)) : static_cast<std::uint64_t>(span.Address);
}

// JSON numbers are doubles, which hold integers exactly up to 2^53, so 32-bit addresses and an end
// of 2^32 lose nothing.
QJsonObject Span(std::uint64_t start, std::uint64_t end)
{
    QJsonObject span;
    span[QStringLiteral("start")] = static_cast<double>(start);
    span[QStringLiteral("end")] = static_cast<double>(end);
    return span;
}

// A file's own part of the plan: where its bytes went, ends one past.
QString RangeText(const TAddressSpan& span)
{
    return QStringLiteral("%1 - %2").arg(Hex(SpanStart(span)), Hex(SpanStart(span) + static_cast<std::uint64_t>(span.Length)));
}

QString FormatText(const TLoadSummary& load, const TProgramFile& file)
{
    QString text = QLatin1String(FormatNames(load.Format).Text);
    // The base is shown only for a raw binary that was given one; the other formats carry their
    // own addresses.
    if (load.Format == TFileFormat::Binary && file.Base)
        text += QStringLiteral(" at ") + Hex(*file.Base);
    return text;
}

} // namespace

// Joins neighbours in one pass, so it relies on plan.Pages being ascending and without duplicates.
// With 128-byte pages at 0x000, 0x080 and 0x200 it gives [0x000, 0x100) with 2 pages and [0x200,
// 0x280) with 1.
std::vector<TPageRun> PageRuns(const TWritePlan& plan)
{
    std::vector<TPageRun> runs;
    for (const std::uint32_t page : plan.Pages) {
        if (!runs.empty() && runs.back().End == page) {
            runs.back().End += plan.PageSize;
            ++runs.back().Pages;
        } else {
            // Widened before the addition: a 128-byte page at 0xFFFFFF80 ends at 0x100000000, not
            // at 0.
            runs.push_back({page, std::uint64_t{page} + plan.PageSize, 1});
        }
    }
    return runs;
}

QString UsageBar(const TWritePlan& plan, const TUserMatArea& area, int width)
{
    QString bar;
    const std::uint64_t bytes = AreaBytes(area);
    if (bytes == 0 || width <= 0)
        return bar;
    for (int i = 0; i < width; ++i) {
        // Multiplying before dividing makes the slices meet without gaps and the last one end
        // exactly at the area's end. For 131072 bytes in 40 slices, the first is 0 to 3276 and the
        // second 3276 to 6553, counted from the area's start.
        const std::uint64_t from = area.Start + bytes * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(width);
        const std::uint64_t to = area.Start + bytes * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(width);
        // The slice's bytes that planned pages cover: slices rarely fall on page boundaries, so
        // a count of the pages that start in one says little about the pages that fill it.
        const std::uint64_t firstStart = from >= plan.PageSize ? from - plan.PageSize + 1 : 0;
        std::uint64_t covered = 0;
        // The search starts at the lowest address from which a page still reaches into the slice,
        // and needs the pages sorted. For a slice from 3276 and 128-byte pages that is 3149; the
        // page at 3200 ends at 3328, and its 52 bytes from 3276 on are counted.
        for (auto page = std::lower_bound(plan.Pages.begin(), plan.Pages.end(), firstStart);
             page != plan.Pages.end() && *page < to; ++page)
            covered += std::min<std::uint64_t>(std::uint64_t{*page} + plan.PageSize, to) - std::max<std::uint64_t>(*page, from);
        // Zero is tested first, so an empty slice, which occurs when the area has fewer bytes than
        // the bar has characters, shows '.' and not '#'.
        bar += covered == 0 ? QLatin1Char('.') : covered >= to - from ? QLatin1Char('#') : QLatin1Char('+');
    }
    return bar;
}

QString PlanText(const TWritePlan& plan, const QString& file, int modelRow)
{
    QString text;
    // The label column is 11 wide, the same as the blanks that open the continuation lines below;
    // a change to one needs the other.
    const auto line = [&text](const QString& label, const QString& value) {
        text += label.leftJustified(11) + value + QLatin1Char('\n');
    };
    if (plan.Program.Files.size() > 1) {
        // Each file with the ranges it fills, so that a merge shows what lands where.
        for (const TFileLoad& loaded : plan.Program.Files) {
            line(QStringLiteral("File:"), QStringLiteral("%1 (%2)").arg(QFileInfo(loaded.File.Path).fileName(), FormatText(loaded.Summary, loaded.File)));
            const std::vector<TAddressSpan>& ranges = loaded.Summary.Stored;
            // At most eight ranges are listed, the rest only counted: 11 ranges give eight lines
            // and "and 3 more ranges". The JSON has them all.
            const std::size_t shown = std::min<std::size_t>(ranges.size(), 8);
            for (std::size_t i = 0; i < shown; ++i)
                text += QStringLiteral("           %1  %2 bytes\n").arg(RangeText(ranges[i])).arg(ranges[i].Length);
            if (ranges.size() > shown)
                text += QStringLiteral("           and %1 more ranges\n").arg(ranges.size() - shown);
        }
    } else {
        line(QStringLiteral("File:"), QStringLiteral("%1 (%2)").arg(QFileInfo(file).fileName(),
                                                                      QLatin1String(FormatNames(plan.Load.Format).Text)));
    }
    line(QStringLiteral("Model:"), QStringLiteral("%1  %2").arg(modelRow).arg(ModelText(modelRow)));
    if (!plan.Loaded) {
        // The loader's own lines say why; the range errors before them are their detail.
        const QStringList why = plan.Refusal.isEmpty() && !plan.Lines.isEmpty() ? QStringList{plan.Lines.last()} : plan.Refusal;
        // value(0) yields an empty text when there is neither a refusal nor a log line, so an
        // empty list does no harm here. The 12 blanks below match the width of "Not loaded: ".
        text += QStringLiteral("Not loaded: %1\n").arg(why.value(0).trimmed());
        for (qsizetype i = 1; i < why.size(); ++i)
            text += QStringLiteral("            %1\n").arg(why[i].trimmed());
        return text;
    }
    if (plan.Load.DataEnd > plan.Load.DataStart)
        line(QStringLiteral("Data area:"), Hex(static_cast<std::uint64_t>(plan.Load.DataStart)) + QStringLiteral(" - ") +
                                               Hex(static_cast<std::uint64_t>(plan.Load.DataEnd)));
    else
        line(QStringLiteral("Data area:"), QStringLiteral("none"));
    line(QStringLiteral("Pages:"), QStringLiteral("%1 of %2 bytes, %3 bytes to write (%4 bytes of data)")
                                       .arg(plan.Pages.size())
                                       .arg(plan.PageSize)
                                       .arg(plan.PageBytes())
                                       .arg(plan.Load.DataBytes));
    // A few runs are worth a line each; a scattered file has its runs in the JSON.
    if (const std::vector<TPageRun> runs = PageRuns(plan); runs.size() <= 8) {
        for (const TPageRun& run : runs)
            text += QStringLiteral("           %1 - %2  %3 pages\n").arg(Hex(run.Start), Hex(run.End)).arg(run.Pages);
    }
    for (const TUserMatArea& area : plan.Areas) {
        const std::size_t pages = plan.PagesIn(area);
        // An area's End is its last byte, hence the + 1: 0x1FFFF is shown as 0x020000. With 256 of
        // 1024 pages of 128 bytes planned, the share is 32768 / 131072, shown as 25.0 %.
        line(QStringLiteral("Flash:"), QStringLiteral("%1 - %2 [%3] %4 (%5 of %6 pages)")
                                           .arg(Hex(area.Start), Hex(std::uint64_t{area.End} + 1), UsageBar(plan, area, 40),
                                                Percent(Share(pages * std::uint64_t{plan.PageSize}, AreaBytes(area))))
                                           .arg(pages)
                                           .arg(AreaBytes(area) / plan.PageSize));
    }
    if (plan.Load.OutsideBytes > 0) {
        line(QStringLiteral("Outside:"), QStringLiteral("%1 bytes of the file lie outside the flash and are not written")
                                             .arg(plan.Load.OutsideBytes));
        for (const TAddressSpan& span : plan.Load.Outside)
            text += QStringLiteral("           %1 - %2\n").arg(Hex(SpanStart(span)), Hex(SpanStart(span) + static_cast<std::uint64_t>(span.Length)));
    }
    // Reached only for a file that loaded; the translation context and text are those
    // CheckImageFile uses, so both commands say the same thing.
    if (plan.Pages.empty())
        text += QCoreApplication::translate("TFlashWriter", "書き込みデータがありません") + QLatin1Char('\n');
    return text;
}

// Unlike PlanText it does not return early for a file that failed to load, so a script finds the
// same top-level keys and reads "loaded" to tell the cases apart.
QJsonObject PlanJson(const TWritePlan& plan, const QString& file, int modelRow)
{
    QJsonObject object;
    object[QStringLiteral("file")] = file;
    // "mixed" needs both several files and no common format in the summary; a single file of
    // unknown format stays "unknown".
    object[QStringLiteral("format")] = plan.Program.Files.size() > 1 && plan.Load.Format == TFileFormat::Unknown
                                           ? QStringLiteral("mixed")
                                           : QString::fromLatin1(FormatNames(plan.Load.Format).Id);
    object[QStringLiteral("model")] = modelRow;
    object[QStringLiteral("device")] = ModelText(modelRow);
    object[QStringLiteral("loaded")] = plan.Loaded;
    object[QStringLiteral("programs")] = plan.Programs();
    object[QStringLiteral("lines")] = QJsonArray::fromStringList(plan.Lines);
    // Null, not an empty span, when nothing was loaded or the file holds no data.
    object[QStringLiteral("dataArea")] = plan.Loaded && plan.Load.DataEnd > plan.Load.DataStart
                                             ? QJsonValue(Span(static_cast<std::uint64_t>(plan.Load.DataStart),
                                                               static_cast<std::uint64_t>(plan.Load.DataEnd)))
                                             : QJsonValue();
    object[QStringLiteral("pageSize")] = static_cast<double>(plan.PageSize);
    // The casts to double are needed because QJsonValue has no constructor for std::size_t, and
    // the call would be ambiguous.
    object[QStringLiteral("pages")] = static_cast<double>(plan.Pages.size());
    object[QStringLiteral("bytes")] = static_cast<double>(plan.PageBytes());
    object[QStringLiteral("dataBytes")] = static_cast<double>(plan.Load.DataBytes);
    QJsonArray runs;
    for (const TPageRun& run : PageRuns(plan)) {
        QJsonObject span = Span(run.Start, run.End);
        span[QStringLiteral("pages")] = static_cast<double>(run.Pages);
        runs.append(span);
    }
    object[QStringLiteral("pageRanges")] = runs;
    QJsonArray areas;
    for (const TUserMatArea& area : plan.Areas) {
        QJsonObject span = Span(area.Start, std::uint64_t{area.End} + 1);
        const std::size_t pages = plan.PagesIn(area);
        span[QStringLiteral("bytes")] = static_cast<double>(AreaBytes(area));
        span[QStringLiteral("pages")] = static_cast<double>(pages);
        // A fraction here, where the text shows a percentage: 0.25 for 25.0 %.
        span[QStringLiteral("used")] = Share(pages * std::uint64_t{plan.PageSize}, AreaBytes(area));
        areas.append(span);
    }
    object[QStringLiteral("areas")] = areas;
    QJsonArray outside;
    for (const TAddressSpan& span : plan.Load.Outside)
        outside.append(Span(SpanStart(span), SpanStart(span) + static_cast<std::uint64_t>(span.Length)));
    QJsonObject outsideObject;
    outsideObject[QStringLiteral("bytes")] = static_cast<double>(plan.Load.OutsideBytes);
    outsideObject[QStringLiteral("ranges")] = outside;
    object[QStringLiteral("outside")] = outsideObject;
    QJsonArray files;
    for (const TFileLoad& loaded : plan.Program.Files) {
        QJsonObject one;
        // Absolute, while the top-level "file" stays as the caller named it.
        one[QStringLiteral("file")] = QFileInfo(loaded.File.Path).absoluteFilePath();
        one[QStringLiteral("format")] = QLatin1String(FormatNames(loaded.Summary.Format).Id);
        // A raw binary without a base is reported at 0; for the other formats the base is null,
        // since it does not apply.
        one[QStringLiteral("base")] = loaded.Summary.Format == TFileFormat::Binary ? QJsonValue(static_cast<double>(loaded.File.Base.value_or(0)))
                                                                                  : QJsonValue();
        one[QStringLiteral("sha256")] = FileSha256(loaded.File.Path);
        one[QStringLiteral("bytes")] = static_cast<double>(loaded.Summary.DataBytes);
        QJsonArray ranges;
        for (const TAddressSpan& span : loaded.Summary.Stored)
            ranges.append(Span(SpanStart(span), SpanStart(span) + static_cast<std::uint64_t>(span.Length)));
        one[QStringLiteral("ranges")] = ranges;
        files.append(one);
    }
    object[QStringLiteral("files")] = files;
    return object;
}
