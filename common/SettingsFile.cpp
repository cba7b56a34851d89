#include "common/SettingsFile.h"

#include "common/common.h"
#include "platform/CodePage.h"
#include "platform/IniText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <optional>
#include <utility>

namespace {

const QString MainSection = QStringLiteral("Main");
const QString KeyComPortName = QStringLiteral("setCOMPortName");
const QString KeyComSpeedIndex = QStringLiteral("setCOMSpeedIndex");
const QString KeyTargetFileName = QStringLiteral("setTargetS");
const QString KeyVerify = QStringLiteral("setVerify");
const QString KeyLanguage = QStringLiteral("setLanguage");
const QString KeyModelIndex = QStringLiteral("setTypeIndex");
const QString BackupSuffix = QStringLiteral(".bak");
const QString KeyWiring = QStringLiteral("setWiring");
const QString KeyBeforeSeq = QStringLiteral("setBeforeSeq");
const QString KeyAfterSeq = QStringLiteral("setAfterSeq");
const QString KeyRetries = QStringLiteral("setRetries");
const QString KeyMonitor = QStringLiteral("setMonitor");
const QString KeyMonitorRate = QStringLiteral("setMonitorRate");
const QString KeyFiles = QStringLiteral("setFiles");
const QString KeySerial = QStringLiteral("setSerial");
const QString KeySerialFile = QStringLiteral("setSerialFile");
const QString KeySerialStart = QStringLiteral("setSerialStart");
constexpr std::int32_t kDefaultMonitorRate = 38400;
constexpr std::int32_t kMaxMonitorRate = 16000000;

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<std::int32_t> ParseHex(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Eight hex digits are a 32-bit pattern: $FFFFFFFF is -1, as hex elsewhere in the tool.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::optional<std::int32_t> ParseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 0x80000000LL)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > 0x7FFFFFFFLL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseInteger(QStringView text)
{
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return ParseHex(text.sliced(2));
    if (text.startsWith(u'$'))
        return ParseHex(text.sliced(1));
    return ParseDecimal(text);
}

std::int32_t ReadLanguage(const TSettingsFile& document)
{
    const std::int32_t language = document.ReadInteger(MainSection, KeyLanguage, 0);
    return language >= 0 && language <= 2 ? language : 0;
}

void ReadValues(const TSettingsFile& document, TSettingsValues& values)
{
    values.ComPortName = document.ReadString(MainSection, KeyComPortName, QString());
    values.ComSpeedIndex = document.ReadInteger(MainSection, KeyComSpeedIndex, 0);
    values.TargetFileName = document.ReadString(MainSection, KeyTargetFileName, QString());
    const std::int32_t verify = document.ReadInteger(MainSection, KeyVerify, 1);
    values.Verify = verify >= 0 && verify <= 2 ? verify : 1;
    values.Language = ReadLanguage(document);
    values.ModelIndex = document.ReadInteger(MainSection, KeyModelIndex, 0);
    values.Wiring = document.ReadString(MainSection, KeyWiring, QStringLiteral("none"));
    values.BeforeSeq = document.ReadString(MainSection, KeyBeforeSeq, QString());
    values.AfterSeq = document.ReadString(MainSection, KeyAfterSeq, QString());
    const std::int32_t retries = document.ReadInteger(MainSection, KeyRetries, 0);
    values.Retries = retries >= 0 && retries <= 3 ? retries : 0;
    values.Monitor = document.ReadInteger(MainSection, KeyMonitor, 0) == 1 ? 1 : 0;
    const std::int32_t monitorRate = document.ReadInteger(MainSection, KeyMonitorRate, kDefaultMonitorRate);
    values.MonitorRate = monitorRate > 0 && monitorRate <= kMaxMonitorRate ? monitorRate : kDefaultMonitorRate;
    values.Files = document.ReadString(MainSection, KeyFiles, QString());
    values.Serial = document.ReadString(MainSection, KeySerial, QString());
    values.SerialFile = document.ReadString(MainSection, KeySerialFile, QString());
    values.SerialStart = document.ReadString(MainSection, KeySerialStart, QString());
}

// The wiring keys appear once a user has used them: a file that never had them is written
// as before. One that has them gets each value replaced in place, back to the default too.
void WriteUnlessDefault(TSettingsFile& document, const QString& key, const QString& value, const QString& defaultValue)
{
    // A value never holds a line break, so this default can only come back for a missing key.
    const QString missing = QStringLiteral("\n");
    if (value != defaultValue || document.ReadString(MainSection, key, missing) != missing)
        document.WriteString(MainSection, key, value);
}

void DropMissingTarget(TSettingsValues& values)
{
    // A folder, a device or a vanished file can't be written to the target, so the window
    // should ask for a file instead of offering a dead path.
    if (values.TargetFileName.isEmpty() || !QFileInfo(values.TargetFileName).isFile())
        values.TargetFileName.clear();
}

bool IsFolder(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The number of bytes at the end of text that begin a UTF-8 sequence without finishing it, as a
// file cut off in the middle of a character ends.
qsizetype CutSequenceAtEnd(const QByteArray& text)
{
    for (qsizetype back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: the lead is further back
        if (byte < 0xC2 || byte > 0xF4)
            return 0;  // no lead byte of UTF-8
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return length > back ? back : 0;
    }
    return 0;
}

std::optional<QString> StrictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString Lenient(QStringConverter::Encoding encoding, QByteArrayView bytes)
{
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

struct TDecodedSettings {
    QString Text;
    bool Utf8 = true;  // the bytes were UTF-8 throughout, a byte-order mark aside
};

// main.ini as text, whoever wrote it. We write UTF-8; older tools wrote the ANSI code page of
// their Windows (Shift_JIS on a Japanese one), an editor may have saved "Unicode" (UTF-16), and
// a file may have been cut off. Every byte reads as something, so nothing the user kept in the
// file is dropped: what does not decode becomes U+FFFD, which names no port and no file.
TDecodedSettings DecodeSettingsText(QByteArray bytes)
{
    const std::optional<QStringConverter::Encoding> marked = QStringConverter::encodingForData(bytes);
    if (marked && *marked != QStringConverter::Utf8)
        return {Lenient(*marked, bytes), false};
    const bool utf8Bom = bytes.startsWith("\xEF\xBB\xBF");
    if (utf8Bom)
        bytes.remove(0, 3);
    if (std::optional<QString> text = StrictUtf8(bytes))
        return {*text, true};
    // A file that says it is UTF-8, or is UTF-8 up to a character cut off at its end, is UTF-8
    // with a few bad bytes; read in another code page, all its other non-ASCII text would change.
    const qsizetype cut = CutSequenceAtEnd(bytes);
    if (utf8Bom || (cut > 0 && StrictUtf8(QByteArrayView(bytes).first(bytes.size() - cut))))
        return {Lenient(QStringConverter::Utf8, bytes), false};
    return {DecodeAnsi(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), false};
}

}  // namespace

TSettingsFile::TSettingsFile(QString fileName)
    : FFileName(std::move(fileName))
{
    QFile file(FFileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const TDecodedSettings decoded = DecodeSettingsText(bytes);
    if (!decoded.Utf8)
        FOriginal = bytes;
    Parse(decoded.Text);
}

void TSettingsFile::Parse(const QString& text)
{
    bool inSection = false;
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const QString line = IniStripped(QStringView(text).sliced(start, end - start));
        start = end + 1;

        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            FSections.push_back(TSection{IniStripped(QStringView(line).sliced(1, line.size() - 2)), {}});
            inSection = true;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            FSections.back().Entries.push_back(TEntry{line, QString(), false});
        else
            FSections.back().Entries.push_back(
                TEntry{IniStripped(QStringView(line).first(equals)), IniStripped(QStringView(line).sliced(equals + 1)), true});
    }
}

const TSettingsFile::TSection* TSettingsFile::FindSection(const QString& name) const
{
    for (auto it = FSections.rbegin(); it != FSections.rend(); ++it)
        if (SameName(it->Name, name))
            return &*it;
    return nullptr;
}

TSettingsFile::TSection* TSettingsFile::FindSection(const QString& name)
{
    return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

const TSettingsFile::TEntry* TSettingsFile::FindEntry(const TSection& section, const QString& key)
{
    for (auto it = section.Entries.rbegin(); it != section.Entries.rend(); ++it)
        if (it->HasValue && SameName(it->Key, key))
            return &*it;
    return nullptr;
}

TSettingsFile::TEntry* TSettingsFile::FindEntry(TSection& section, const QString& key)
{
    return const_cast<TEntry*>(FindEntry(std::as_const(section), key));
}

QString TSettingsFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const TSection* const found = FindSection(section);
    const TEntry* const entry = found ? FindEntry(*found, key) : nullptr;
    return entry ? entry->Value : defaultValue;
}

std::int32_t TSettingsFile::ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const
{
    const TSection* const found = FindSection(section);
    const TEntry* const entry = found ? FindEntry(*found, key) : nullptr;
    if (!entry)
        return defaultValue;
    return ParseInteger(entry->Value).value_or(defaultValue);
}

void TSettingsFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    TSection* found = FindSection(section);
    if (!found) {
        FSections.push_back(TSection{section, {}});
        found = &FSections.back();
    }
    if (TEntry* const entry = FindEntry(*found, key))
        entry->Value = value;
    else
        found->Entries.push_back(TEntry{key, value, true});
}

void TSettingsFile::WriteInteger(const QString& section, const QString& key, std::int32_t value)
{
    WriteString(section, key, QString::number(value));
}

QByteArray TSettingsFile::ToUtf8() const
{
    const QString lineEnd = QStringLiteral("\r\n");
    QString text;
    for (const TSection& section : FSections) {
        text += u'[' + section.Name + u']' + lineEnd;
        for (const TEntry& entry : section.Entries)
            text += (entry.HasValue ? entry.Key + u'=' + entry.Value : entry.Key) + lineEnd;
        text += lineEnd;
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool TSettingsFile::UpdateFile(QString* error)
{
    const auto fail = [&](const QString& path, const QString& why) {
        if (error)
            *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + why;
        return false;
    };
    QString why;
    // A file we did not write in UTF-8 is kept as it was before anything replaces it: what it
    // held beyond our keys, comments included, may matter to the program that wrote it.
    if (FOriginal) {
        QString backup;
        if (!KeepOriginal(backup, &why))
            return fail(backup, why);
        FBackupFileName = backup;
    }
    if (!ReplaceFile(FFileName, ToUtf8(), &why))
        return fail(FFileName, why);
    FOriginal.reset();
    return true;
}

bool TSettingsFile::KeepOriginal(QString& path, QString* why) const
{
    // A backup already there is never overwritten: it may be the only copy of an older file.
    // One holding these very bytes (an earlier attempt that could not replace main.ini) serves.
    for (int n = 1; n < 1000; ++n) {
        path = FFileName + BackupSuffix + (n == 1 ? QString() : QStringLiteral(".%1").arg(n));
        QFile existing(path);
        if (!existing.exists())
            return ReplaceFile(path, *FOriginal, why);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == *FOriginal)
            return true;
    }
    *why = QStringLiteral("no free name for a copy of the original");
    return false;
}

bool TSettingsFile::ReplaceFile(const QString& path, const QByteArray& bytes, QString* why)
{
    // QSaveFile writes a temporary file beside the target and renames it over the old one only
    // once everything is on disk, so a crash or a full disk leaves the previous file whole.
    // Unbuffered, so that every write reaches the system at once and its error is seen here:
    // commit() (Qt 6.4) drops an error from flushing its own buffer, and would then rename a
    // cut-off file over the old one when the disk fills up.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    // A short write is not yet an error; the next call fails with the system's reason.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            *why = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += written;
    }
    if (!file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

QString SettingsFilePath()
{
    return GetSpecialFolderPath(CSIDL_APPDATA) + QStringLiteral("/Quarn/Pelwin/main.ini");
}

void LoadSettings(std::unique_ptr<TSettingsFile>& SettingsFile, TSettingsValues& values, QString* backup)
{
    const QString base = GetSpecialFolderPath(CSIDL_APPDATA);
    if (IsFolder(base)) {
        const QString folder = base + QStringLiteral("/Quarn/Pelwin");
        if (!IsFolder(folder))
            QDir().mkpath(folder);
        if (IsFolder(folder)) {
            SettingsFile = std::make_unique<TSettingsFile>(SettingsFilePath());
            ReadValues(*SettingsFile, values);
            // Now rather than at the close, so that the user hears of it while the window is up.
            if (!SettingsFile->IsUtf8() && SettingsFile->UpdateFile(nullptr) && backup)
                *backup = SettingsFile->BackupFileName();
        }
    }
    DropMissingTarget(values);
}

bool SaveSettings(std::unique_ptr<TSettingsFile>& SettingsFile, const TSettingsValues& values, QString* error)
{
    if (!SettingsFile)
        return true;
    // Taken out first so that the document is gone however this ends, a throw included.
    const std::unique_ptr<TSettingsFile> document = std::move(SettingsFile);
    document->WriteString(MainSection, KeyComPortName, values.ComPortName);
    document->WriteInteger(MainSection, KeyComSpeedIndex, values.ComSpeedIndex);
    document->WriteString(MainSection, KeyTargetFileName, values.TargetFileName);
    document->WriteInteger(MainSection, KeyVerify, values.Verify);
    document->WriteInteger(MainSection, KeyLanguage, values.Language);
    document->WriteInteger(MainSection, KeyModelIndex, values.ModelIndex);
    WriteUnlessDefault(*document, KeyWiring, values.Wiring, QStringLiteral("none"));
    WriteUnlessDefault(*document, KeyBeforeSeq, values.BeforeSeq, QString());
    WriteUnlessDefault(*document, KeyAfterSeq, values.AfterSeq, QString());
    WriteUnlessDefault(*document, KeyRetries, QString::number(values.Retries), QStringLiteral("0"));
    WriteUnlessDefault(*document, KeyMonitor, QString::number(values.Monitor), QStringLiteral("0"));
    WriteUnlessDefault(*document, KeyMonitorRate, QString::number(values.MonitorRate), QString::number(kDefaultMonitorRate));
    WriteUnlessDefault(*document, KeyFiles, values.Files, QString());
    WriteUnlessDefault(*document, KeySerial, values.Serial, QString());
    WriteUnlessDefault(*document, KeySerialFile, values.SerialFile, QString());
    WriteUnlessDefault(*document, KeySerialStart, values.SerialStart, QString());
    return document->UpdateFile(error);
}

void ReadSavedSettings(TSettingsValues& values)
{
    if (IsFolder(GetSpecialFolderPath(CSIDL_APPDATA)))
        ReadValues(TSettingsFile(SettingsFilePath()), values);
    DropMissingTarget(values);
}

std::int32_t ReadSavedLanguage()
{
    if (!IsFolder(GetSpecialFolderPath(CSIDL_APPDATA)))
        return 0;
    return ReadLanguage(TSettingsFile(SettingsFilePath()));
}
