/*
 * Turns command words into program files with optional base addresses, loads one or several of
 * them into a single flash image, and hashes files and images. One file goes through
 * LoadFlashImage straight into the caller's state. Several are each loaded into a scratch state of
 * the same geometry, checked byte by byte against an owner table and merged into the caller's
 * image and page map. Both routes collect a summary per file and the list of files touching each
 * page, and put no file's base address into the caller's state for good.
 */
#include "image/ProgramFiles.h"

#include "common/common.h"
#include "image/FlashImage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// Characters outside ASCII are swapped for 'g', which is no hexadecimal digit, so std::isxdigit
// sees only values it is defined for.
bool IsHexWord(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return std::isxdigit(c.unicode() < 0x80 ? c.toLatin1() : 'g') != 0; });
}

// The device geometry of `state`, without its buffers' contents, for loading one file alone.
std::unique_ptr<TWriteState> ScratchState(const TWriteState& state, std::uint32_t base)
{
    // The merge uses the same addresses and page numbers on both states, so range and page shift
    // must equal the target's; only the base differs per file.
    auto scratch = std::make_unique<TWriteState>();
    scratch->RomStart = state.RomStart;
    scratch->RomEnd = state.RomEnd;
    scratch->Protocol = state.Protocol;
    scratch->PageSize = state.PageSize;
    scratch->PageShift = state.PageShift;
    scratch->BinaryBaseAddress = base;
    return scratch;
}

// The span of `spans` (ascending, disjoint) that holds `address`.
const TAddressSpan* SpanHolding(const std::vector<TAddressSpan>& spans, std::int64_t address)
{
    // Finds the first span starting past the address, so only the one before can hold it. With
    // spans 0x100-0x10F and 0x200-0x20F, 0x10F steps back to the first and is inside; 0x110 steps
    // back to it too, but gives nullptr.
    auto after = std::upper_bound(spans.begin(), spans.end(), address,
                                  [](std::int64_t a, const TAddressSpan& span) { return a < span.Address; });
    if (after == spans.begin())
        return nullptr;
    --after;
    return address < after->Address + after->Length ? &*after : nullptr;
}

QString ShortName(const TProgramFile& file) { return QFileInfo(file.Path).fileName(); }

// Expects the file's summary to be filled already, and files to be noted one after another, since
// only the last index of a page's list is compared to avoid duplicates.
void NotePages(TProgramLoad& load, int index, const TWriteState& state)
{
    const int shift = std::clamp<int>(state.PageShift, 0, 30);
    for (const TAddressSpan& span : load.Files[static_cast<std::size_t>(index)].Summary.Stored) {
        if (span.Length <= 0)
            continue;
        const auto first = static_cast<std::size_t>(span.Address >> shift);
        // The last byte decides, not the end: with a shift of 12, 0x20 bytes at 0xFF0 touch pages
        // 0 and 1, while 0x10 bytes there touch page 0 only.
        const auto last = static_cast<std::size_t>((span.Address + span.Length - 1) >> shift);
        if (load.PageFiles.size() <= last)
            load.PageFiles.resize(last + 1);
        for (std::size_t page = first; page <= last; ++page) {
            std::vector<int>& files = load.PageFiles[page];
            if (files.empty() || files.back() != index)
                files.push_back(index);
        }
    }
}

} // namespace

std::optional<TProgramFile> ParseProgramFile(const QString& word, QString* error)
{
    const qsizetype at = word.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        QString address = word.mid(at + 1);
        if (address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            address = address.mid(2);
        if (IsHexWord(address)) {
            const std::optional<std::uint32_t> value = ParseHexAddress(address);
            if (!value) {
                if (error != nullptr)
                    *error = QStringLiteral("%1: the address after @ does not fit 32 bits").arg(word);
                return std::nullopt;
            }
            if (at == 0) {
                if (error != nullptr)
                    *error = QStringLiteral("%1: no file before the @").arg(word);
                return std::nullopt;
            }
            return TProgramFile{word.left(at), *value};
        }
    }
    if (word.isEmpty()) {
        if (error != nullptr)
            *error = QStringLiteral("an empty file name");
        return std::nullopt;
    }
    return TProgramFile{word, std::nullopt};
}

QString ProgramFileWord(const TProgramFile& file)
{
    return file.Base ? QStringLiteral("%1@0x%2").arg(file.Path, IntToHex(*file.Base, 1)) : file.Path;
}

std::int32_t LoadProgramFiles(TWriteState& state, const TProgramFiles& files, const TLogSink& log, TProgramLoad* load,
                              TOutsidePolicy outside)
{
    TProgramLoad own;
    TProgramLoad& result = load != nullptr ? *load : own;
    result = TProgramLoad{};
    const std::uint32_t savedBase = state.BinaryBaseAddress;
    if (files.size() == 1) {
        // One file loads exactly as it always has, straight into the image.
        result.Files.push_back({files.front(), {}});
        // LoadFlashImage takes the base from the state, so the file's own is lent to it for this
        // call and taken back on return and on exception alike.
        state.BinaryBaseAddress = files.front().Base.value_or(savedBase);
        std::int32_t pages = -1;
        try {
            pages = LoadFlashImage(state, files.front().Path, log, &result.Files.front().Summary, outside);
        } catch (...) {
            state.BinaryBaseAddress = savedBase;
            throw;
        }
        state.BinaryBaseAddress = savedBase;
        NotePages(result, 0, state);
        return pages;
    }

    // Must come before the merge, which skips 0xFF bytes and so relies on the image being erased
    // beneath them.
    const TFlashImageBuilder erase(state, log);  // erases the image and the map
    // Which file put a byte of data (anything but the erased H'FF) where, for the overlap check.
    std::vector<std::int16_t> owner;
    const std::int64_t romStart = std::max<std::int64_t>(state.RomStart, 0);
    const std::int64_t romEnd = std::min<std::int64_t>(state.RomEnd, static_cast<std::int64_t>(FlashImageSize) - 1);
    if (romEnd >= romStart)
        owner.assign(static_cast<std::size_t>(romEnd - romStart + 1), -1);
    // The entries in result.Files stay, so the caller can still see how far the load got and read
    // their summaries.
    const auto refuse = [&] {
        // Nothing of the files stays loaded.
        const TFlashImageBuilder eraseAgain(state, log);
        result.PageFiles.clear();
        return -1;
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        const TProgramFile& file = files[i];
        result.Files.push_back({file, {}});
        const auto scratch = ScratchState(state, file.Base.value_or(savedBase));
        if (LoadFlashImage(*scratch, file.Path, log, &result.Files.back().Summary, outside) < 0)
            return refuse();
        for (const TAddressSpan& span : result.Files.back().Summary.Stored) {
            for (std::int64_t a = span.Address; a < span.Address + span.Length; ++a) {
                const std::uint8_t byte = scratch->FlashImage[static_cast<std::size_t>(a)];
                // Erased bytes claim no address, so files may overlap where at most one holds
                // data. Two files with the same data byte at one address still collide.
                if (byte == 0xFF || a < romStart || a > romEnd)
                    continue;
                std::int16_t& holder = owner[static_cast<std::size_t>(a - romStart)];
                if (holder >= 0) {
                    // The range both files' bytes cover around the first byte both hold.
                    const TFileLoad& other = result.Files[static_cast<std::size_t>(holder)];
                    const TAddressSpan* theirs = SpanHolding(other.Summary.Stored, a);
                    // For files at 0x1000-0x1FFF and 0x1800-0x27FF this gives from 0x1800 and to
                    // 0x2000, logged as 0x1800 - 0x1FFF.
                    const std::int64_t from = std::max(span.Address, theirs != nullptr ? theirs->Address : a);
                    const std::int64_t to = std::min(span.Address + span.Length, theirs != nullptr ? theirs->Address + theirs->Length : a + 1);
                    log(QCoreApplication::translate("ProgramFile", "プログラムファイルが重なっています(%1 と %2: 0x%3 - 0x%4)")
                            .arg(ShortName(other.File), ShortName(file), IntToHex(static_cast<std::uint32_t>(from), 6),
                                 IntToHex(static_cast<std::uint32_t>(to - 1), 6)));
                    return refuse();
                }
                holder = static_cast<std::int16_t>(std::min<std::size_t>(i, INT16_MAX));
                state.FlashImage[static_cast<std::size_t>(a)] = byte;
            }
        }
        // A page a file covers is programmed even where it leaves the bytes erased.
        for (std::size_t page = 0; page < state.WorkBuffer.size(); ++page)
            state.WorkBuffer[page] = static_cast<std::uint8_t>(state.WorkBuffer[page] | scratch->WorkBuffer[page]);
        NotePages(result, static_cast<int>(i), state);
    }
    // The map beyond the flash's last page may still hold the write-control program.
    const std::int64_t pages = romEnd < romStart ? 0 : std::min<std::int64_t>((romEnd >> std::clamp<int>(state.PageShift, 0, 30)) + 1, WorkBufferSize);
    // Counts map entries, so a page shared by two files counts once. With RomEnd 0x3FFFF and a
    // shift of 12, the first 64 entries are looked at.
    return static_cast<std::int32_t>(std::count_if(state.WorkBuffer.begin(), state.WorkBuffer.begin() + pages, [](std::uint8_t p) { return p != 0; }));
}

// Hashes the raw file, so the same program in another format gives another value. An empty string
// means the file could not be opened or read.
QString FileSha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Covers RomStart to RomEnd inclusive, erased bytes too, so the value depends on the device range
// as well as the data. An empty range gives the hash of no bytes, not an empty string.
QString ImageSha256(const TWriteState& state)
{
    const std::int64_t from = std::max<std::int64_t>(state.RomStart, 0);
    const std::int64_t to = std::min<std::int64_t>(std::int64_t{state.RomEnd} + 1, static_cast<std::int64_t>(FlashImageSize));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (to > from)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(state.FlashImage.data() + from), static_cast<qsizetype>(to - from)));
    return QString::fromLatin1(hash.result().toHex());
}
