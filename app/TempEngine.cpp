// Temporary stand-in for the engine's program-file merge and counter peek until they land.
#include "image/ProgramFiles.h"
#include "production/CounterFile.h"
#include "writer/Verify.h"
#include "writer/WritePlan.h"
#include "writer/SetTargetModel.h"

#include <QFile>
#include <QCryptographicHash>

#include <bit>
#include <memory>

std::optional<TProgramFile> ParseProgramFile(const QString& word, QString* error)
{
    const qsizetype at = word.lastIndexOf(u'@');
    if (at >= 0) {
        QString digits = word.mid(at + 1);
        if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok, 16);
        if (ok && !digits.isEmpty()) {
            // A hex number beyond 32 bits, or an address with no path before it, is an error and
            // not a path.
            if (value > 0xFFFFFFFFull || at == 0) {
                if (error)
                    *error = QStringLiteral("bad address");
                return std::nullopt;
            }
            return TProgramFile{word.left(at), static_cast<std::uint32_t>(value)};
        }
    }
    if (word.isEmpty()) {
        if (error)
            *error = QStringLiteral("empty");
        return std::nullopt;
    }
    return TProgramFile{word, std::nullopt};
}

QString ProgramFileWord(const TProgramFile& file)
{
    // Writes the form ParseProgramFile reads, such as "@0x8000". The arg call applies to the
    // suffix alone, so a % in the path is left as it is.
    return file.Base ? file.Path + QStringLiteral("@0x%1").arg(*file.Base, 0, 16) : file.Path;
}

// Loads each file into a state of its own and merges it into the shared image, so that an overlap
// can be seen before bytes are replaced. Returns the number of pages present, or -1; after a
// failure the state may hold the files merged so far, and *load is untouched.
std::int32_t LoadProgramFiles(TWriteState& state, const TProgramFiles& files, const TLogSink& log, TProgramLoad* load)
{
    // 0xFF stands for a byte no file has filled; the overlap test below depends on it.
    state.FlashImage.fill(0xFF);
    state.WorkBuffer.fill(0);
    TProgramLoad result;
    result.PageFiles.resize(WorkBufferSize);
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto one = std::make_unique<TWriteState>();
        one->RomStart = state.RomStart;
        one->RomEnd = state.RomEnd;
        one->Protocol = state.Protocol;
        one->PageShift = state.PageShift;
        one->PageSize = state.PageSize;
        // A file's own address wins over the common one.
        one->BinaryBaseAddress = files[i].Base.value_or(state.BinaryBaseAddress);
        TFileLoad fileLoad{files[i], {}, FileSha256(files[i].Path)};
        if (LoadFlashImage(*one, files[i].Path, log, &fileLoad.Summary) < 0)
            return -1;
        // Files are taken in order, so the indexes for a page ascend. Two files may share a page
        // as long as their bytes do not collide.
        for (const std::uint32_t page : PresentPageAddresses(*one))
            result.PageFiles[page >> state.PageShift].push_back(static_cast<int>(i));
        // RomEnd is the last byte and is included; the second bound keeps the index inside the
        // image.
        for (std::int64_t a = state.RomStart; a <= state.RomEnd && a < static_cast<std::int64_t>(FlashImageSize); ++a) {
            const auto at = static_cast<std::size_t>(a);
            if (one->FlashImage[at] == 0xFF)
                continue;
            if (state.FlashImage[at] != 0xFF) {
                log(QStringLiteral("プログラムファイルが重なっています"));
                return -1;
            }
            state.FlashImage[at] = one->FlashImage[at];
        }
        // OR keeps the marks of the files merged earlier.
        for (std::size_t p = 0; p < WorkBufferSize; ++p)
            state.WorkBuffer[p] |= one->WorkBuffer[p];
        result.Files.push_back(fileLoad);
    }
    if (load)
        *load = result;
    return static_cast<std::int32_t>(PresentPageAddresses(state).size());
}

QString FileSha256(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty text, whereas an empty file still has a hash of 64 digits.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

TWritePlan PlanWrite(const TProgramFiles& files, int modelRow, std::uint32_t binaryBase)
{
    TWritePlan plan;
    auto state = std::make_unique<TWriteState>();
    state->CpuDb = std::make_unique<TCpuDb>();
    SetTargetModel(*state, modelRow);
    plan.PageSize = state->Protocol == NewerBootGeneration ? kPlanPageSize : 256;
    // Counting trailing zeros gives the shift because the page size is a power of two: 256 gives
    // 8.
    state->PageShift = std::countr_zero(plan.PageSize);
    if (state->RomEnd > state->RomStart)
        plan.Areas.push_back({static_cast<std::uint32_t>(state->RomStart), static_cast<std::uint32_t>(state->RomEnd)});
    state->BinaryBaseAddress = binaryBase;
    // Log lines collect in the plan, and after a refusal ShowPlan shows the last of them as the
    // reason.
    const std::int32_t pages = LoadProgramFiles(*state, files, [&plan](const QString& s) { plan.Lines << s; }, &plan.Program);
    plan.Loaded = pages >= 0;
    if (plan.Loaded) {
        plan.Pages = PresentPageAddresses(*state);
        // Seeded from the first file, because a minimum that started at 0 would stay 0.
        plan.Load.DataStart = plan.Program.Files.empty() ? 0 : plan.Program.Files.front().Summary.DataStart;
        for (const TFileLoad& f : plan.Program.Files) {
            plan.Load.DataStart = std::min(plan.Load.DataStart, f.Summary.DataStart);
            plan.Load.DataEnd = std::max(plan.Load.DataEnd, f.Summary.DataEnd);
            plan.Load.DataBytes += f.Summary.DataBytes;
        }
    }
    return plan;
}

std::optional<std::uint64_t> PeekSerialNumber(const QString& path, std::optional<std::uint64_t> start, QString* error)
{
    QFile file(path);
    if (!file.exists()) {
        // A missing file is no error when a start is given: that number is returned, and no file
        // is created.
        if (start)
            return start;
        if (error)
            *error = QStringLiteral("シリアル番号ファイルがありません(%1)").arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    bool ok = false;
    // The whole file has to be one decimal number; white space around it, such as a final newline,
    // is allowed, but an empty file fails.
    const qulonglong value = QString::fromUtf8(file.readAll()).trimmed().toULongLong(&ok, 10);
    if (!ok) {
        if (error)
            *error = QStringLiteral("シリアル番号ファイルが10進数ではありません(%1)").arg(path);
        return std::nullopt;
    }
    return value;
}
