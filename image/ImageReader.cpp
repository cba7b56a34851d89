#include "image/ImageReader.h"

#include "common/common.h"
#include "image/BinaryFile.h"
#include "image/ElfFile.h"
#include "image/FlashImage.h"
#include "image/IntelHex.h"
#include "image/SRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cctype>

namespace {

// Enough of the head for any first record line (an Intel HEX line has at most 521 characters).
constexpr qint64 kHeadSize = 1024;

void OpenForReading(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を開けません: %2")
                             .arg(file.fileName(), file.errorString()).toStdString());
}

QByteArray ReadHead(QFile& file)
{
    QByteArray head = file.read(kHeadSize);
    if (head.isNull() && file.error() != QFileDevice::NoError)
        throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を読み込めません: %2")
                             .arg(file.fileName(), file.errorString()).toStdString());
    if (!file.seek(0))
        throw EFileError(QCoreApplication::translate("ProgramFile", "ファイル \"%1\" を読み込めません: %2")
                             .arg(file.fileName(), file.errorString()).toStdString());
    return head;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the line at `from` is one record: its mark, then only hexadecimal digits (an "S"
// record has its type digit first) up to the line end, trailing blanks allowed.
bool WholeRecordLine(QByteArrayView head, qsizetype from)
{
    const char mark = head[from];
    qsizetype i = from + 1;
    if (mark == 'S') {
        if (i >= head.size() || !std::isdigit(static_cast<unsigned char>(head[i])))
            return false;
        ++i;
    }
    qsizetype digits = 0;
    for (; i < head.size() && head[i] != '\r' && head[i] != '\n'; ++i) {
        if (head[i] == ' ' || head[i] == '\t')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(head[i])))
            return false;
        ++digits;
    }
    // A line that reaches the end of the head is longer than any record, unless the file ends.
    return digits > 0 && (i < head.size() || head.size() < kHeadSize);
}

} // namespace

TFileFormat DetectFileFormat(QByteArrayView head, const QString& fileName)
{
    if (head.startsWith(QByteArrayView("\x7F" "ELF")))
        return TFileFormat::Elf;
    const bool binaryName = fileName.endsWith(QStringLiteral(".bin"), Qt::CaseInsensitive);
    qsizetype first = 0;
    while (first < head.size() && IsBlank(head[first]))
        ++first;
    const char mark = first < head.size() ? head[first] : '\0';
    if ((mark == 'S' || mark == ':') && (!binaryName || WholeRecordLine(head, first)))
        return mark == 'S' ? TFileFormat::SRecord : TFileFormat::IntelHex;
    return binaryName ? TFileFormat::Binary : TFileFormat::Unknown;
}

TFileFormat DetectFileFormat(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return TFileFormat::Unknown;
    return DetectFileFormat(file.read(kHeadSize), fileName);
}

QString FileFormatName(TFileFormat format)
{
    switch (format) {
    case TFileFormat::SRecord:
        return QCoreApplication::translate("ProgramFile", "モトローラS");
    case TFileFormat::IntelHex:
        return QStringLiteral("Intel HEX");
    case TFileFormat::Elf:
        return QStringLiteral("ELF");
    case TFileFormat::Binary:
        return QCoreApplication::translate("ProgramFile", "バイナリ");
    case TFileFormat::Unknown:
        break;
    }
    return QString();
}

QString FileFormatId(TFileFormat format)
{
    switch (format) {
    case TFileFormat::SRecord:
        return QStringLiteral("srecord");
    case TFileFormat::IntelHex:
        return QStringLiteral("intelhex");
    case TFileFormat::Elf:
        return QStringLiteral("elf");
    case TFileFormat::Binary:
        return QStringLiteral("binary");
    case TFileFormat::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

std::unique_ptr<TImageReader> MakeImageReader(TFileFormat format, std::uint32_t binaryBase)
{
    switch (format) {
    case TFileFormat::SRecord:
        return std::make_unique<TSRecordReader>();
    case TFileFormat::IntelHex:
        return std::make_unique<TIntelHexReader>();
    case TFileFormat::Elf:
        return std::make_unique<TElfReader>();
    case TFileFormat::Binary:
        return std::make_unique<TBinaryReader>(binaryBase);
    case TFileFormat::Unknown:
        break;
    }
    return nullptr;
}

std::int32_t LoadFlashImage(TWriteState& state, const QString& fileName, const TLogSink& log, TLoadSummary* summary,
                            TOutsidePolicy outside)
{
    QFile file(fileName);
    OpenForReading(file);
    const QString shortName = QFileInfo(fileName).fileName();
    const TFileFormat format = DetectFileFormat(ReadHead(file), fileName);
    if (format == TFileFormat::Unknown) {
        const QString why = QCoreApplication::translate("ProgramFile", "ファイル形式が不明です(%1)").arg(shortName);
        log(why);
        if (summary != nullptr) {
            *summary = TLoadSummary{};
            summary->Refusal = QStringList{why};
        }
        return -1;
    }

    // The lines that refuse a file are its reader's own; where the image refused a byte for
    // the reader (a range error, an overlap), its line is the last one logged.
    QString lastLine;
    const TLogSink tracked = [&lastLine, &log](const QString& line) {
        lastLine = line;
        log(line);
    };
    TFlashImageBuilder image(state, tracked);
    QStringList refusal;
    // A reader logs only the lines that refuse the file; the count of range errors not shown
    // comes before them, so that the reason stays last.
    const TLogSink readerLog = [&image, &tracked, &refusal](const QString& line) {
        image.LogHiddenRangeErrors();
        refusal << line;
        tracked(line);
    };
    bool read = MakeImageReader(format, state.BinaryBaseAddress)->Read(file, image, readerLog);
    image.LogHiddenRangeErrors();
    if (!read && refusal.isEmpty() && !lastLine.isEmpty())
        refusal << lastLine;
    // A write of part of a program leaves a board that runs something else than the file.
    if (read && image.OutsideBytes() > 0 && outside == TOutsidePolicy::Refuse) {
        refusal = image.OutsideLines(shortName);
        for (const QString& line : refusal)
            log(line);
        read = false;
    }
    if (!read)
        image.Discard();
    if (summary != nullptr) {
        summary->Format = format;
        image.Summarise(*summary);
        summary->Refusal = read ? QStringList() : refusal;
    }
    if (!read)
        return -1;
    log(QCoreApplication::translate("ProgramFile", "%1ファイル読み込み完了(%2)").arg(FileFormatName(format), shortName));
    if (format == TFileFormat::Binary)
        log(QCoreApplication::translate("ProgramFile", "    ベースアドレス: 0x%1").arg(IntToHex(state.BinaryBaseAddress, 6)));
    image.LogDataArea();
    return image.PresentPages();
}
