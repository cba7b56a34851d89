#pragma once
// main.ini: the settings document that keeps the user's port, speed and file between runs,
// and the load/save logic that the window and the command line share.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The whole settings file held in memory as ordered sections of ordered entries. Reading
// happens once, in the constructor; the file on disk changes only through UpdateFile.
class TSettingsFile {
public:
    // Reads fileName when it exists; a missing or unreadable file gives an empty document (every
    // value reads as its default). A file that is not UTF-8 is read in the system's ANSI code
    // page (UTF-16 after its byte-order mark; UTF-8 with a few bad bytes when it says it is
    // UTF-8 or only its last character is cut off).
    explicit TSettingsFile(QString fileName);

    const QString& FileName() const { return FFileName; }

    // False when the file was read as anything but whole UTF-8: its first UpdateFile keeps the
    // original bytes beside it before replacing it.
    bool IsUtf8() const { return !FOriginal; }
    // Where the last UpdateFile kept the original file ("main.ini.bak"), or an empty text.
    const QString& BackupFileName() const { return FBackupFileName; }

    // Section and key names match without regard to case; of duplicates the last counts.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$"; any other text gives defaultValue.
    std::int32_t ReadInteger(const QString& section, const QString& key, std::int32_t defaultValue) const;

    // An existing key keeps its place; a new one goes to the end of its section, a new
    // section to the end of the document.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, std::int32_t value);

    // The document as it is written: UTF-8 with a byte-order mark, CR LF after every line.
    QByteArray ToUtf8() const;

    // Replaces the file with the document. The old file stays whole until the new one is
    // complete on disk. A file that was not UTF-8 is first copied byte for byte to <file>.bak
    // (when that name holds another file already, <file>.bak.2, .3 ...). On failure returns
    // false and, when error is given, sets it to "<file>: <the system's error text>".
    bool UpdateFile(QString* error);

private:
    struct TEntry {
        QString Key;   // for a line without "=", the whole stripped line
        QString Value;
        bool HasValue = true;  // false: a line without "=", carried as it stands
    };
    struct TSection {
        QString Name;
        std::vector<TEntry> Entries;
    };

    void Parse(const QString& text);
    bool KeepOriginal(QString& path, QString* why) const;
    static bool ReplaceFile(const QString& path, const QByteArray& bytes, QString* why);
    const TSection* FindSection(const QString& name) const;
    TSection* FindSection(const QString& name);
    static const TEntry* FindEntry(const TSection& section, const QString& key);
    static TEntry* FindEntry(TSection& section, const QString& key);

    QString FFileName;
    std::vector<TSection> FSections;
    std::optional<QByteArray> FOriginal;  // the file as read, while it has not been replaced
    QString FBackupFileName;
};

// The values main.ini keeps, as the window and the command line hold them.
struct TSettingsValues {
    QString ComPortName;           // "setCOMPortName"
    std::int32_t ComSpeedIndex = 0;  // "setCOMSpeedIndex"
    QString TargetFileName;        // "setTargetS"
    std::int32_t Verify = 1;       // "setVerify": 0 none, 1 sum, 2 read; anything else reads as 1
    std::int32_t Language = 0;     // "setLanguage": 0 automatic, 1 Japanese, 2 English; anything else reads as 0
    std::int32_t ModelIndex = 0;   // "setTypeIndex": the row of the board model list
    // How the board's reset and boot-mode pins hang on DTR and RTS, as the window names it:
    // "none", "dtr-reset", "rts-reset" or "custom". Read as it stands; the window takes a
    // word it does not know for "none".
    QString Wiring = QStringLiteral("none");  // "setWiring"
    QString BeforeSeq{};           // "setBeforeSeq": the custom wiring's sequence before a write
    QString AfterSeq{};            // "setAfterSeq": and after it
    std::int32_t Retries = 0;      // "setRetries": 0 to 3; anything else reads as 0
    std::int32_t Monitor = 0;      // "setMonitor": 1 watches the board's program after a write; anything else reads as 0
    std::int32_t MonitorRate = 38400;  // "setMonitorRate": its bit rate, 1 to 16000000; anything else reads as 38400
    // The window's several program files of one write, as it writes them; empty: the one file
    // of "setTargetS". Read as it stands; the window takes a list it cannot read for none.
    QString Files{};               // "setFiles"
    // The window's serial number, read as they stand like the wiring: "ADDR:FORMAT" (empty:
    // no number), the counter file, and the first number of a counter file yet to be made.
    QString Serial{};              // "setSerial"
    QString SerialFile{};          // "setSerialFile"
    QString SerialStart{};         // "setSerialStart"
};

// <application data>/Quarn/Pelwin/main.ini
QString SettingsFilePath();

// Finds or creates the settings folder, opens SettingsFile on main.ini and reads the values
// from section "Main". Without an application-data folder, or when the settings folder can't
// be created, no document is opened and the values stay as they were. In every case a
// TargetFileName that names no existing regular file becomes empty.
// A main.ini that was not UTF-8 is saved again as UTF-8 at once, its original kept beside it;
// backup then names that copy (for the window to tell the user), else it is left empty. When
// that save fails, the one at the close tries again and reports why.
void LoadSettings(std::unique_ptr<TSettingsFile>& SettingsFile, TSettingsValues& values, QString* backup = nullptr);

// Stores the values into SettingsFile and writes it. Does nothing without a document.
// SettingsFile is released in every case, so after a failure a further call saves nothing.
// Returns false with the reason in error when the file could not be written.
bool SaveSettings(std::unique_ptr<TSettingsFile>& SettingsFile, const TSettingsValues& values, QString* error);

// For callers that must never change the disk (the command line): the values LoadSettings
// would give, read without creating a folder or keeping a document. A missing main.ini gives
// the defaults; without an application-data folder the values stay as they were.
void ReadSavedSettings(TSettingsValues& values);

// The saved "setLanguage" alone, read the same way without touching the disk, for the window to
// choose its language before it builds anything. 0 when there is no main.ini.
std::int32_t ReadSavedLanguage();
