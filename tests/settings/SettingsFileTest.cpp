// main.ini on real files in a private XDG_CONFIG_HOME: reading rules, rewriting in place,
// the target check, and writes that fail without losing the old file.

#include "common/SettingsFile.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstring>
#ifndef _WIN32
#include <sys/resource.h>  // a full disk, simulated with the file-size limit
#endif

namespace {

// The UTF-8 byte-order mark. Saved files are expected to start with it, even when the file that
// was read had none.
const QByteArray Bom("\xEF\xBB\xBF");

// Gives each test its own empty temporary folder as XDG_CONFIG_HOME, so no test sees the user's
// settings or those of another test. Tests prepare main.ini with WriteIni, run the code under test
// and compare the bytes from ReadIni.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Home.isValid());
        // Whether the variable was set is kept apart from its value, because qgetenv gives an
        // empty array both for an unset variable and for an empty one. TearDown needs the
        // difference to choose between setting it again and removing it.
        HadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        OldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", Home.path().toUtf8());
    }
    void TearDown() override
    {
        if (HadConfigHome)
            qputenv("XDG_CONFIG_HOME", OldConfigHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    QString Folder() const { return Home.path() + QStringLiteral("/Quarn/Pelwin"); }
    QString IniPath() const { return Folder() + QStringLiteral("/main.ini"); }

    // Makes the folder if needed and replaces the whole file. A failed ASSERT here leaves only
    // this helper, so the calling test still runs on and the first failure in its output is the
    // one to look at.
    void WriteIni(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(Folder()));
        QFile file(IniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray ReadIni() const
    {
        QFile file(IniPath());
        // The marker text tells a missing file from an empty one in a failed comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A real file to stand as the S-record target.
    QString MakeTarget(const QString& name) const
    {
        // Targets lie directly in the temporary folder, not beside main.ini, so the tests that
        // list the settings folder don't find them there.
        const QString path = Home.path() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    QTemporaryDir Home;
    bool HadConfigHome = false;
    QByteArray OldConfigHome;
};

// Follows one document through its life: LoadSettings creates it, SaveSettings writes the file and
// releases it. A second save therefore needs a load before it, which is why the test loads again
// between the two.
TEST_F(SettingsTest, FirstStartCreatesTheFolderAndWritesTheExactFileThatReadsBack)
{
    std::unique_ptr<TSettingsFile> document;
    TSettingsValues values;
    LoadSettings(document, values);
    ASSERT_TRUE(document);
    EXPECT_TRUE(QFileInfo(Folder()).isDir());
    EXPECT_FALSE(QFileInfo::exists(IniPath())) << "loading alone must not create the file";
    EXPECT_EQ(values.ComPortName, QString());
    EXPECT_EQ(values.ComSpeedIndex, 0);
    EXPECT_EQ(values.TargetFileName, QString());

    const QString target = MakeTarget(QStringLiteral("prog.mot"));
    QString error;
    ASSERT_TRUE(SaveSettings(document, TSettingsValues{QStringLiteral("COM3"), 5, target}, &error)) << error.toStdString();
    EXPECT_FALSE(document);
    // The whole file is compared, so this fixes the order of the keys, the CR LF line ends, the
    // blank line that closes the section and the defaults for the three values not given: 1 for
    // setVerify, 0 for setLanguage and setTypeIndex.
    EXPECT_EQ(ReadIni(), Bom + "[Main]\r\nsetCOMPortName=COM3\r\nsetCOMSpeedIndex=5\r\nsetTargetS=" + target.toUtf8() +
                             "\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n\r\n");

    // Non-ASCII path and a negative index come back as they went in.
    const TSettingsValues saved{QStringLiteral("com4"), -1, MakeTarget(QStringLiteral("書き込み 1.mot")), 2};
    // This load is only there to get a new document for the next save; the values it reads are not
    // looked at.
    LoadSettings(document, values);
    ASSERT_TRUE(SaveSettings(document, saved, &error)) << error.toStdString();
    TSettingsValues loaded;
    LoadSettings(document, loaded);
    EXPECT_EQ(loaded.ComPortName, saved.ComPortName);
    EXPECT_EQ(loaded.ComSpeedIndex, saved.ComSpeedIndex);
    EXPECT_EQ(loaded.TargetFileName, saved.TargetFileName);
    EXPECT_EQ(loaded.Verify, 2);
}

TEST_F(SettingsTest, ReadingRules)
{
    struct Case {
        const char* what;
        QByteArray file;
        QString port;
        std::int32_t speed;
    };
    // Each row puts one rule to the test. With duplicate sections nothing is merged: the first
    // [Main] has speed 2, the last one, [MAIN], has only COM5, so the speed reads 0 and not 2.
    // Control characters at the end of a value are dropped like blanks, so COM2 followed by 0x01
    // and 0x7F is still COM2.
    const std::vector<Case> cases = {
        {"BOM, lower-case section, blanks around =", Bom + "[ main ]\r\n  setCOMPortName =  COM7 \r\nsetcomspeedindex\t=\t3\r\n",
         "COM7", 3},
        {"LF and CR line ends, control characters", "[Main]\nsetCOMPortName=COM2\x01\x7f\rsetCOMSpeedIndex=4\x1a", "COM2", 4},
        {"lines before the first section and comments are not read",
         "setCOMPortName=COM9\r\n;x\r\n[Main]\r\n;setCOMPortName=COM8\r\n  ; setCOMSpeedIndex=2\r\n", "", 0},
        {"the last of duplicate sections counts, alone",
         "[Main]\r\nsetCOMPortName=COM1\r\nsetCOMSpeedIndex=2\r\n[Other]\r\n[MAIN]\r\nsetCOMPortName=COM5\r\n", "COM5", 0},
        {"the last of duplicate keys counts", "[Main]\r\nsetCOMPortName=COM1\r\nSETCOMPORTNAME=COM6\r\n", "COM6", 0},
        {"split at the first =", "[Main]\r\nsetCOMPortName=a = b\r\n", "a = b", 0},
        {"a line without = is no key", "[Main]\r\nsetCOMPortName\r\n", "", 0},
        {"keys of another section", "[Sub]\r\nsetCOMPortName=COM1\r\n", "", 0},
        {"empty file", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.file);
        std::unique_ptr<TSettingsFile> document;
        // The values start out stale so that a key missing from the file must reset them. If
        // LoadSettings left them alone, the rows that expect an empty port or speed 0 would show
        // "stale" or 77.
        TSettingsValues values{QStringLiteral("stale"), 77, {}};
        LoadSettings(document, values);
        EXPECT_EQ(values.ComPortName, c.port);
        EXPECT_EQ(values.ComSpeedIndex, c.speed);
    }

    // Both 0x and $ start a hexadecimal number. It may fill 32 bits and is then taken as signed,
    // so $FFFFFFFF is -1, while 0x100000000 needs a 33rd bit and reads 0. Decimal numbers must fit
    // the signed range: 2147483647 is kept, 2147483648 gives 0, not a clamped value. A sign before
    // 0x, trailing text, an inner blank or a digit outside ASCII also gives 0.
    const std::vector<std::pair<QByteArray, std::int32_t>> integers = {
        {"0x5", 5},      {"0X1f", 31},      {"$10", 16},         {"fast", 0},           {"-3", -3},
        {"+7", 7},       {"", 0},           {"0x", 0},           {"$", 0},              {"5fast", 0},
        {"1 2", 0},      {"-0x5", 0},       {"$FFFFFFFF", -1},   {"0x100000000", 0},    {"2147483647", INT_MAX},
        {"2147483648", 0}, {"-2147483648", INT_MIN}, {"-2147483649", 0}, {"99999999999999999999", 0}, {"٣", 0},
    };
    for (const auto& [text, expected] : integers) {
        SCOPED_TRACE(text.toStdString());
        WriteIni("[Main]\r\nsetCOMSpeedIndex=" + text + "\r\n");
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values;
        LoadSettings(document, values);
        EXPECT_EQ(values.ComSpeedIndex, expected);
    }
}

TEST_F(SettingsTest, SavingReplacesInPlaceAppendsWhatIsMissingAndKeepsTheRest)
{
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
    };
    // The order in which keys are written when the section has none of them yet. Where some are
    // present, those stay at their place and only the others are appended, in this same order.
    const QByteArray keys = "setCOMPortName=COM3\r\nsetCOMSpeedIndex=4\r\nsetTargetS=\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n";
    // In the first row setCOMPortName is replaced between extra and loose line, and the five
    // missing keys follow tail=y, still inside [main] and before [After]. The section name keeps
    // its lower case, a line without = survives, and "a = 1" loses its blanks. In the last row the
    // speeds are 1, 2 and 3; only the 3 becomes 4, because it is the last key of the last section,
    // the one that reading uses.
    const std::vector<Case> cases = {
        {"other sections and keys stay in place, comments go",
         "; header\r\n[Before]\r\na = 1\r\n[main]\r\nextra=x\r\nsetCOMPortName=COM1\r\nloose line\r\n; gone\r\ntail=y\r\n"
         "[After]\r\nb=2\r\n",
         Bom + "[Before]\r\na=1\r\n\r\n[main]\r\nextra=x\r\nsetCOMPortName=COM3\r\nloose line\r\ntail=y\r\n"
               "setCOMSpeedIndex=4\r\nsetTargetS=\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n\r\n[After]\r\nb=2\r\n\r\n"},
        {"a missing Main goes to the end", Bom + "[Other]\r\nk=v\r\n",
         Bom + "[Other]\r\nk=v\r\n\r\n[Main]\r\n" + keys + "\r\n"},
        {"the last of duplicates is the one replaced",
         "[Main]\r\nsetCOMSpeedIndex=1\r\n[Main]\r\nsetCOMSpeedIndex=2\r\nsetcomspeedindex=3\r\n",
         Bom + "[Main]\r\nsetCOMSpeedIndex=1\r\n\r\n[Main]\r\nsetCOMSpeedIndex=2\r\nsetcomspeedindex=4\r\n"
               "setCOMPortName=COM3\r\nsetTargetS=\r\nsetVerify=1\r\nsetLanguage=0\r\nsetTypeIndex=0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteIni(c.before);
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values;
        LoadSettings(document, values);
        QString error;
        ASSERT_TRUE(SaveSettings(document, TSettingsValues{QStringLiteral("COM3"), 4, {}}, &error)) << error.toStdString();
        EXPECT_EQ(ReadIni(), c.after);
    }
}

// A directory and /dev/null both exist, yet read as no target: it has to be a regular file. The
// save that follows writes the emptied value, so a path that was turned down does not stay in
// main.ini.
TEST_F(SettingsTest, TargetMustNameAnExistingFile)
{
    const QString kept = MakeTarget(QStringLiteral("kept.mot"));
    const QString deleted = MakeTarget(QStringLiteral("deleted.mot"));
    ASSERT_TRUE(QFile::remove(deleted));
    for (const auto& [target, expected] : std::vector<std::pair<QString, QString>>{
             {kept, kept}, {deleted, QString()}, {Home.path(), QString()}, {QStringLiteral("/dev/null"), QString()}}) {
        SCOPED_TRACE(target.toStdString());
        WriteIni("[Main]\r\nsetTargetS=" + target.toUtf8() + "\r\n");
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values;
        LoadSettings(document, values);
        EXPECT_EQ(values.TargetFileName, expected);
        ASSERT_TRUE(SaveSettings(document, values, nullptr));
        // The line ends on both sides make this match the whole line. Without them an empty
        // expected value would also be found in front of any path.
        EXPECT_TRUE(ReadIni().contains("\r\nsetTargetS=" + expected.toUtf8() + "\r\n"));
    }
}

TEST_F(SettingsTest, WithoutASettingsFolderNothingIsReadOrWritten)
{
    // No application-data folder at all; and one where "Quarn" is a file, so the folder can't
    // be made.
    const QString missingBase = Home.path() + QStringLiteral("/missing");
    // With Quarn taken by a plain file, the folder Quarn/Pelwin below it can't be created,
    // whatever rights the user running the test has.
    QDir(Home.path()).mkdir(QStringLiteral("blocked"));
    QFile blocker(Home.path() + QStringLiteral("/blocked/Quarn"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // In both cases LoadSettings gives no document and leaves port and speed as the caller set
    // them, unlike a readable file without those keys, which resets them. Saving without a
    // document has nothing to write and counts as success.
    for (const QString& base : {missingBase, Home.path() + QStringLiteral("/blocked")}) {
        SCOPED_TRACE(base.toStdString());
        qputenv("XDG_CONFIG_HOME", base.toUtf8());
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values{QStringLiteral("COM2"), 3, Home.path() + QStringLiteral("/gone.mot")};
        LoadSettings(document, values);
        EXPECT_FALSE(document);
        EXPECT_EQ(values.ComPortName, QStringLiteral("COM2"));
        EXPECT_EQ(values.ComSpeedIndex, 3);
        EXPECT_EQ(values.TargetFileName, QString()) << "the target check runs without settings too";
        EXPECT_TRUE(SaveSettings(document, values, nullptr));
    }
    // The missing base folder must not have been created on the way, and the blocking file must
    // still be a file.
    EXPECT_FALSE(QFileInfo::exists(missingBase));
    EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// Older tools on a Japanese Windows wrote main.ini in code page 932.
const QByteArray SjisFileName("\x8F\x91\x82\xAB\x8D\x9E\x82\xDD");  // 書き込み
// 表示=ソフト: two of its characters have 0x5C, the backslash, as their second byte.
const QByteArray SjisOwnKey = QByteArray("\x95\x5C\x8E\xA6") + "=" + QByteArray("\x83\x5C\x83\x74\x83\x67");

// Each row goes through two starts. The first load must read the old encoding and, if the file is
// not clean UTF-8, save it again at once with the original bytes kept in main.ini.bak. The second
// load must find UTF-8 and make no further copy.
TEST_F(SettingsTest, AFileInAnotherEncodingIsReadKeptWholeAndSavedAgainAsUtf8Once)
{
    const QString target = MakeTarget(QStringLiteral("書き込み.mot"));
    // The folder's path goes in as UTF-8 while the file name is Shift_JIS. The line as a whole is
    // valid Shift_JIS as long as the temporary path is plain ASCII, whose bytes are the same in
    // both.
    const QByteArray mainSjis = "[Main]\r\nsetCOMPortName=COM3\r\nsetCOMSpeedIndex=5\r\nsetTargetS=" + Home.path().toUtf8() + "/" +
                                SjisFileName + ".mot\r\n";
    const QString text = QStringLiteral("[Main]\r\nsetCOMPortName=COM3\r\nsetCOMSpeedIndex=5\r\nsetTargetS=") + target +
                         QStringLiteral("\r\n[MyTool]\r\n表示=ソフト\r\n");
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QByteArray garbage;
    // Every byte value once, line ends included. The CR LF put after it in the row closes its last
    // line, so that [Main] starts a line of its own and is seen as a section.
    for (int i = 0; i < 256; ++i)
        garbage += static_cast<char>(i);

    struct Case {
        const char* what;
        QByteArray file;
        QString target;    // what setTargetS reads
        bool converted;    // saved again as UTF-8 at once, the original kept as main.ini.bak
    };
    // The Shift_JIS rows read as such where the system's ANSI code page is 932: here, on a
    // Japanese Windows, and wherever the locale names no other.
    const bool ansiIs932 = AnsiCodePageName() == "CP932";
    // These rows have no setTargetS, so their target is expected to be empty; what they check is
    // the decoding of the [MyTool] section.
    const QByteArray utf8MainNoTarget = "[Main]\r\nsetCOMPortName=COM3\r\nsetCOMSpeedIndex=5\r\n";
    const std::vector<Case> cases = {
        {"Shift_JIS, a Japanese file name and a section of its own", mainSjis + "[MyTool]\r\n" + SjisOwnKey + "\r\n", target, true},
        {"Shift_JIS with comments and LF line ends", "; old tool\n" + QByteArray(mainSjis).replace("\r\n", "\n") + "[MyTool]\n; mine\n" + SjisOwnKey + "\n",
         target, true},
        {"UTF-16 after its byte-order mark", utf16.encode(text), target, true},
        {"binary garbage, then the sections in Shift_JIS", garbage + "\r\n" + mainSjis + "[MyTool]\r\n" + SjisOwnKey + "\r\n", target, true},
        // With a UTF-8 byte-order mark or only a cut-off last character, the rest is UTF-8.
        {"UTF-8 mark, then 0xFF", Bom + utf8MainNoTarget + "[MyTool]\r\nbad=\xFF\r\n表示=ソフト\r\n", QString(), true},
        {"UTF-8 mark, then an overlong sequence", Bom + utf8MainNoTarget + "[MyTool]\r\nbad=\xC0\xAF\r\n表示=ソフト\r\n", QString(), true},
        {"UTF-8 mark, then a surrogate", Bom + utf8MainNoTarget + "[MyTool]\r\n表示=ソフト\r\nbad=\xED\xA0\x80\r\n", QString(), true},
        {"UTF-8 cut off inside its last character", utf8MainNoTarget + "[MyTool]\r\n表示=ソフト\r\nname=書き込\xE3\x81", QString(), true},
        {"UTF-8 without a mark, LF line ends", QByteArray(utf8MainNoTarget).replace("\r\n", "\n") + "[MyTool]\n表示=ソフト\n", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key's Shift_JIS bytes mark the rows that depend on the ANSI code page. The UTF-8 and
        // UTF-16 rows don't contain them and run everywhere.
        if (!ansiIs932 && c.file.contains(SjisOwnKey))
            continue;
        // The backup of the row before must go, or this row's copy would get another name and the
        // folder listing at the end would not fit.
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
        WriteIni(c.file);
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values;
        QString backup;
        LoadSettings(document, values, &backup);
        ASSERT_TRUE(document);
        EXPECT_EQ(values.ComPortName, QStringLiteral("COM3"));
        EXPECT_EQ(values.ComSpeedIndex, 5);
        EXPECT_EQ(values.TargetFileName, c.target);
        // The section is asked for in lower case and must still be found. The key and value
        // contain the 0x5C second bytes in the Shift_JIS rows, so a decoder that took those for
        // backslashes would fail here.
        EXPECT_EQ(document->ReadString(QStringLiteral("mytool"), QStringLiteral("表示"), {}), QStringLiteral("ソフト"));
        if (c.converted) {
            EXPECT_EQ(backup, IniPath() + QStringLiteral(".bak"));
            QFile original(backup);
            ASSERT_TRUE(original.open(QIODevice::ReadOnly));
            EXPECT_EQ(original.readAll(), c.file);
            // The converted file starts directly with [Main]: comments and garbage before the
            // first section are left out of it and survive only in the backup.
            EXPECT_TRUE(ReadIni().startsWith(Bom + "[Main]\r\n"));
        } else {
            EXPECT_EQ(backup, QString());
            EXPECT_EQ(ReadIni(), c.file) << "a UTF-8 file waits for the close";
        }
        QString error;
        ASSERT_TRUE(SaveSettings(document, values, &error)) << error.toStdString();
        EXPECT_TRUE(ReadIni().contains("\r\n[MyTool]\r\n")) << ReadIni().toStdString();
        // A new object reads the file from disk, so this shows what was written and not what the
        // document still held in memory.
        EXPECT_EQ(TSettingsFile(IniPath()).ReadString(QStringLiteral("MyTool"), QStringLiteral("表示"), {}), QStringLiteral("ソフト"));

        // The next start finds UTF-8: nothing more to keep or to tell.
        backup.clear();
        LoadSettings(document, values, &backup);
        EXPECT_TRUE(document->IsUtf8());
        EXPECT_EQ(backup, QString());
        EXPECT_EQ(values.TargetFileName, c.target);
        ASSERT_TRUE(SaveSettings(document, values, &error)) << error.toStdString();
        // A converted file leaves exactly one backup even after two loads and two saves, and no
        // temporary file. The listing includes hidden entries to catch those as well.
        const QStringList expected = c.converted ? QStringList{QStringLiteral("main.ini"), QStringLiteral("main.ini.bak")}
                                                 : QStringList{QStringLiteral("main.ini")};
        EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expected);
    }
}

TEST_F(SettingsTest, AnEarlierCopyOfTheOriginalIsNeverOverwritten)
{
    const QByteArray sjis = "[Main]\r\nsetCOMPortName=COM4\r\n[MyTool]\r\n" + SjisOwnKey + "\r\n";
    WriteIni(sjis);
    QFile older(IniPath() + QStringLiteral(".bak"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older file");
    older.close();
    std::unique_ptr<TSettingsFile> document;
    TSettingsValues values;
    QString backup;
    LoadSettings(document, values, &backup);
    EXPECT_EQ(backup, IniPath() + QStringLiteral(".bak.2"));
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "an older file");
    older.close();

    // A copy of these very bytes is used again rather than made twice.
    WriteIni(sjis);
    // Works on TSettingsFile directly: here UpdateFile makes the backup before it writes. It finds
    // the same bytes in main.ini.bak.2 from the load above and reports that name instead of making
    // a third copy.
    TSettingsFile same(IniPath());
    ASSERT_FALSE(same.IsUtf8());
    ASSERT_TRUE(same.UpdateFile(nullptr));
    EXPECT_EQ(same.BackupFileName(), IniPath() + QStringLiteral(".bak.2"));
    // The three files are main.ini, main.ini.bak and main.ini.bak.2.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 3);
}

TEST_F(SettingsTest, BytesThatAreNotUtf8ReadAsCodePage932WhenTheLocaleNamesNoOtherCodePage)
{
    // UTF-8, ASCII and an empty name say nothing about an older code page, so each falls back to
    // CP932. A codeset that does name one is kept, in capitals: koi8-r becomes KOI8-R.
    const std::pair<const char*, const char*> codesets[] = {
        {"UTF-8", "CP932"},       {"utf8", "CP932"},         {"CP65001", "CP932"},        {"ANSI_X3.4-1968", "CP932"},
        {"US-ASCII", "CP932"},    {"", "CP932"},             {"CP932", "CP932"},          {"EUC-JP", "EUC-JP"},
        {"ISO-8859-15", "ISO-8859-15"}, {"CP1252", "CP1252"}, {"koi8-r", "KOI8-R"},
    };
    for (const auto& [codeset, expected] : codesets)
        EXPECT_EQ(AnsiCodePageFor(codeset), QByteArray(expected)) << codeset;

#ifndef _WIN32
    // The locales every system has: one of UTF-8, one of ASCII.
    const QByteArray before = std::setlocale(LC_CTYPE, nullptr);
    const QByteArray file = "[Main]\r\nsetCOMPortName=COM3\r\nsetTargetS=" + Home.path().toUtf8() + "/" + SjisFileName + ".mot\r\n";
    const QString target = MakeTarget(QStringLiteral("書き込み.mot"));
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
        EXPECT_EQ(AnsiCodePageName(), QByteArray("CP932"));
        WriteIni(file);
        TSettingsValues values;
        // LoadSettings would convert this file and save it at once. ReadSavedSettings decodes the
        // same bytes but must leave them on the disk, so both locales are checked without a backup
        // appearing.
        ReadSavedSettings(values);
        EXPECT_EQ(values.TargetFileName, target);
        EXPECT_EQ(ReadIni(), file) << "reading alone changes nothing";
    }
    // The locale belongs to the whole process, so later tests would run under "C" without this.
    // The name was copied into a QByteArray because later setlocale calls may overwrite the string
    // that the first one returned.
    std::setlocale(LC_CTYPE, before.constData());
#endif
}

#ifndef _WIN32
// Lowers the largest file this process may write, as a full disk would, for one scope. Windows
// has no such limit; there the cases after the full disk are not run.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);  // so write() fails with EFBIG instead
        rlimit limit = FOld;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the signal handler. The other way round, a write in between
        // could meet the low limit with SIGXFSZ at its default action, which ends the process.
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    // A copy would put the old limit back when it is destroyed, while the first object still
    // relies on the low one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

// Three failures in turn: the new file can't be finished, its folder is gone, and the backup of an
// old encoding can't be made. After each, SaveSettings must return false with the path and the
// system's own error text.
TEST_F(SettingsTest, AFailedWriteReportsTheSystemErrorKeepsTheOldFileAndReleasesTheDocument)
{
    const QByteArray old = Bom + "[Main]\r\nsetCOMPortName=COM1\r\n[Other]\r\nk=v\r\n";
    const TSettingsValues values{QStringLiteral("COM1"), 1, {}};
    QString error;

    // The disk fills up half-way through the new file.
    WriteIni(old);
    std::unique_ptr<TSettingsFile> document;
    TSettingsValues loaded;
    LoadSettings(document, loaded);
    {
        // The old file has 46 bytes. The new one needs 52 for the mark, the section line, the port
        // and the speed alone, so it passes the limit part of the way through. The inner scope
        // lifts the limit again before the test writes its next file.
        const FileSizeLimit full(static_cast<rlim_t>(old.size()));
        EXPECT_FALSE(SaveSettings(document, values, &error));
    }
    EXPECT_FALSE(document);
    EXPECT_EQ(error.toStdString(), (IniPath() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EFBIG))).toStdString());
    EXPECT_EQ(ReadIni(), old);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("main.ini")})
        << "no temporary file is left behind";
    // The failed save has already released the document, so this call has nothing to write and
    // returns true; the old file must still be there unchanged.
    EXPECT_TRUE(SaveSettings(document, values, &error)) << "a second close saves nothing";
    EXPECT_EQ(ReadIni(), old);

    // The folder is replaced by a file while the program runs.
    LoadSettings(document, loaded);
    ASSERT_TRUE(QDir(Folder()).removeRecursively());
    // A file now stands where the folder was, so any path below it fails with ENOTDIR, the error
    // expected further down.
    QFile blocker(Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    error.clear();
    EXPECT_FALSE(SaveSettings(document, values, &error));
    EXPECT_FALSE(document);
    EXPECT_EQ(error.toStdString(), (IniPath() + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR))).toStdString());

    // A file in another encoding is not replaced while its copy cannot be made.
    ASSERT_TRUE(QFile::remove(Folder()));
    const QByteArray sjis = "[Main]\r\nsetCOMPortName=COM1\r\n[MyTool]\r\n" + SjisOwnKey + "\r\n";
    WriteIni(sjis);
    QString backup;
    {
        // Half the size of the original is too little even for a plain copy of it, so the backup
        // is what fails, before main.ini is touched.
        const FileSizeLimit full(static_cast<rlim_t>(sjis.size() / 2));
        // The load tries to convert and fails at the copy. It still delivers the values it read,
        // and the empty backup name says that no copy was made.
        LoadSettings(document, loaded, &backup);
        EXPECT_EQ(backup, QString());
        EXPECT_EQ(loaded.ComPortName, QStringLiteral("COM1"));
        // Saving tries the copy again and fails in the same way. The error names main.ini.bak and
        // not main.ini, since that is the file that could not be written.
        EXPECT_FALSE(SaveSettings(document, values, &error));
    }
    EXPECT_EQ(error.toStdString(), (IniPath() + QStringLiteral(".bak: ") + QString::fromLocal8Bit(std::strerror(EFBIG))).toStdString());
    EXPECT_EQ(ReadIni(), sjis);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("main.ini")});
}

#endif

// The values are preset to show that a missing file gives the defaults and doesn't leave the
// caller's values. Unlike LoadSettings on a first start, this must not create the folder either.
TEST_F(SettingsTest, ReadSavedSettingsNeverChangesTheDisk)
{
    TSettingsValues values{QStringLiteral("COM2"), 3, {}};
    ReadSavedSettings(values);
    EXPECT_EQ(values.ComPortName, QString()) << "no main.ini gives the defaults";
    EXPECT_EQ(values.ComSpeedIndex, 0);
    EXPECT_FALSE(QFileInfo::exists(Home.path() + QStringLiteral("/Quarn")));

    const QString target = MakeTarget(QStringLiteral("t.mot"));
    const QByteArray file = "[Main]\r\nsetCOMPortName=COM8\r\nsetCOMSpeedIndex=$6\r\nsetTargetS=" + target.toUtf8() + "\r\n";
    WriteIni(file);
    ReadSavedSettings(values);
    EXPECT_EQ(values.ComPortName, QStringLiteral("COM8"));
    EXPECT_EQ(values.ComSpeedIndex, 6);
    EXPECT_EQ(values.TargetFileName, target);
    EXPECT_EQ(ReadIni(), file);
}

TEST_F(SettingsTest, TheLanguageChoiceIsZeroOneOrTwoAndAnythingElseReadsAsAutomatic)
{
    EXPECT_EQ(ReadSavedLanguage(), 0) << "no main.ini";
    EXPECT_FALSE(QFileInfo::exists(Home.path() + QStringLiteral("/Quarn")));

    const struct {
        QByteArray line;
        // Numbers follow the same rules as the speed index, so 0x2 reads as 2. The values 3 and -1
        // are valid integers but out of range and give 0, just like text, an empty value or no
        // line at all.
        std::int32_t language;
    } cases[] = {{"setLanguage=0\r\n", 0}, {"setLanguage=1\r\n", 1}, {"setLanguage=2\r\n", 2},
                 {"setLanguage = 0x2\r\n", 2}, {"setLanguage=3\r\n", 0}, {"setLanguage=-1\r\n", 0},
                 {"setLanguage=en\r\n", 0}, {"setLanguage=\r\n", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const QByteArray file = "[Keep]\r\nx=1\r\n[Main]\r\nsetVerify=2\r\n" + c.line + "mine=y\r\n";
        WriteIni(file);
        EXPECT_EQ(ReadSavedLanguage(), c.language);
        EXPECT_EQ(ReadIni(), file);
        std::unique_ptr<TSettingsFile> document;
        TSettingsValues values;
        LoadSettings(document, values);
        EXPECT_EQ(values.Language, c.language);
        EXPECT_EQ(values.Verify, 2);

        // What was read is written back as it reads, in place; the rest stays.
        QString error;
        ASSERT_TRUE(SaveSettings(document, values, &error)) << error.toStdString();
        const QByteArray saved = "setLanguage=" + QByteArray::number(c.language) + "\r\n";
        // If the file had the line, it is rewritten at its place before mine=y, in plain decimal:
        // "setLanguage = 0x2" becomes "setLanguage=2" and "setLanguage=3" becomes "setLanguage=0".
        // If it had none, the key is appended between setTargetS and setTypeIndex. setVerify keeps
        // its place and its 2 in both cases.
        EXPECT_EQ(ReadIni(), Bom + "[Keep]\r\nx=1\r\n\r\n[Main]\r\nsetVerify=2\r\n" + (c.line.isEmpty() ? "" : saved) +
                                 "mine=y\r\nsetCOMPortName=\r\nsetCOMSpeedIndex=0\r\nsetTargetS=\r\n" +
                                 (c.line.isEmpty() ? saved : "") + "setTypeIndex=0\r\n\r\n");
        EXPECT_EQ(ReadSavedLanguage(), c.language);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The result is nonzero when a test fails, and returning it is how a test runner learns of
    // that.
    return RUN_ALL_TESTS();
}
