// The commands on boards read into a request: every usage error found before anything is
// touched, and a gang's child running the very request of its parent.

#include "catalogue/ModelMatch.h"
#include "cli/WriteRequest.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The words as a shell would split them on blanks; '~' stands for a blank inside a word.
QStringList Words(const char* text)
{
    QStringList words = QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& word : words)
        word.replace(QLatin1Char('~'), QLatin1Char(' '));
    return words;
}

// The request of `text`, or the usage error (the command line's own or the request's).
QString ErrorOf(const char* text, TWriteRequest* request = nullptr)
{
    const TParsedCommandLine command = ParseCommandLine(Words(text));
    if (!command.Error.isEmpty())
        return command.Error;
    TWriteRequest parsed;
    QString error;
    ParseWriteRequest(command, parsed, error);
    if (request != nullptr)
        *request = parsed;
    return error;
}

TEST(WriteRequest, UsageErrorsNameTheirOption)
{
    const struct {
        const char* words;
        const char* says;
    } cases[] = {
        {"write", "no FILE"},
        {"write --speed 4800 f.mot", "multiple of 100 from 9600 to 6553500"},
        {"write --speed=115250 f.mot", "not '115250'"},
        {"write --model 2 --speed=115250 f.mot", "not '115250'; 'pelwin-cli rates' lists what the board takes; the nearest that VR-71C takes: 76800, 125000"},
        {"write --speed 4800 --model 2 f.mot", "the nearest that VR-71C takes: 9600"},
        {"write --speed 6553600 f.mot", "not '6553600'"},
        {"write --speed fast f.mot", "--speed must be fastest or a multiple of 100"},
        {"write --max-speed 9000 --speed fastest f.mot", "--max-speed takes a bit rate from 9600"},
        {"write --before dtr=0,rts=2 f.mot", "--before: 'rts=2': rts takes 0 or 1"},
        {"write --after=dtr=1,pause=5 f.mot", "'pause=5' is not"},
        {"write --after wait=-1 f.mot", "wait takes milliseconds"},
        {"write --model 7 f.mot", "unknown model"},
        {"write --bogus f.mot", "unknown option"},
        {"write --verify all f.mot", "--verify must be none, sum or read"},
        {"erase f.mot", "erase takes no FILE"},
        {"erase --verify sum", "unknown option"},
        {"erase --base 0x400", "unknown option"},
        {"erase --simulate 2", "erase takes one board"},
        {"write --dump x.bin f.mot", "need --simulate"},
        {"write --base 0x40G f.mot", "--base needs an address"},
        {"write --base=-1 f.mot", "--base needs an address"},
        {"write --port COM1,,COM2 f.mot", "names no port"},
        {"write --port= f.mot", "--port needs a value"},
        {"write --simulate --fault-board 1 f.mot", "--fault-board needs --simulate N"},
        {"write --simulate 4 --fault-board=5 f.mot", "only 4 simulated boards"},
        {"write --simulate=0 f.mot", "1 to 64 boards"},
        {"write --simulate=2 --dump x.bin f.mot", "--dump takes one simulated board"},
        {"write --port COM1 --simulate f.mot", "--port and --simulate exclude each other"},
        {"write --lang english f.mot", "--lang must be ja or en"},
        {"erase --lang=EN", "--lang must be ja or en"},
        {"write --wiring dtr f.mot", "--wiring must be dtr-reset, rts-reset, none, not 'dtr'"},
        {"write --retries 2 f.mot", "--retries needs a way to reset the board"},
        {"write --wiring none --retries=1 f.mot", "--retries needs a way to reset the board"},
        {"write --retries many f.mot", "--retries takes a number from 0 to 10"},
        {"reset --port COM1", "reset needs a way to start"},
        {"reset --wiring=dtr-reset f.mot", "reset takes no FILE"},
        {"reset --retries=1 --wiring=dtr-reset", "unknown option"},
        {"write --base 0x400 a.bin b.bin", "--base is for a single FILE"},
        {"write a.bin@100000000", "does not fit 32 bits"},
        {"write --serial 1FF0:u32le f.mot", "--serial-file PATH, --serial-series NAME or --serial-value N"},
        {"write --serial 1FF0:u32le --serial-series line f.mot", "--serial-series takes its numbers from --db"},
        {"write --db sqlite:l.db --serial 1FF0:u32le --serial-series line --serial-file ctr f.mot", "exclude each other"},
        {"write --db=postgresql://u:pw@h f.mot", "the database's name is missing"},
        {"write --db=oracle://u:pw@h/d f.mot", "(not 'oracle:')"},
        {"erase --db=sqlite:l.db", "unknown option"},
        {"write --serial-file ctr f.mot", "need --serial ADDR:FORMAT"},
        {"write --serial 1FF0:u32le --serial-file ctr --serial-value 3 f.mot", "exclude each other"},
        {"write --serial 1FF0:u32le --serial-value 3 --serial-start 5 f.mot", "--serial-start creates a missing --serial-file"},
        {"write --serial 1FF0:u24le --serial-value 3 f.mot", "not '1FF0:u24le'"},
        {"write --serial 1FF0 --serial-value 3 f.mot", "not '1FF0'"},
        {"write --serial 1FF0:dec:20 --serial-value 3 f.mot", "dec:N (N 1 to 19)"},
        {"write --serial 1FF0:u32le --serial-value 0x10 f.mot", "--serial-value needs a decimal number"},
        {"write --simulate 2 --serial 1FF0:u32le --serial-value 3 f.mot", "one board's number"},
        {"write --record= f.mot", "--record needs"},
        {"monitor --port COM1", "monitor needs --speed RATE"},
        {"monitor --speed=38400 f.mot", "monitor takes no FILE"},
        {"monitor --speed=38400 --simulate", "unknown option"},
        {"monitor --speed=38400 --eol=nl", "--eol must be cr, lf or crlf"},
        {"monitor --speed=38400 --monitor-time=0", "--monitor-time needs seconds"},
        {"monitor --speed=fast", "--speed needs a bit rate"},
        {"write --expect=ok f.mot", "need --monitor RATE"},
        {"write --monitor=fast f.mot", "--monitor needs a bit rate"},
        {"write --monitor=38400 --expect sum~(0x f.mot", "--expect 'sum (0x': missing closing parenthesis at offset 7"},
        {"write --monitor=38400 --expect= f.mot", "--expect needs a value"},
        {"write --repeat=each f.mot", "--repeat takes auto or nothing, not 'each'"},
        {"write --repeat auto --simulate f.mot", "--repeat auto waits for the next board to be put in"},
        {"erase --repeat", "unknown option"},
        {"write --outside keep f.mot", "--outside takes skip, not 'keep'"},
        {"write --outside=Skip f.mot", "--outside takes skip, not 'Skip'"},
        {"write --outside= f.mot", "--outside needs a value"},
        {"erase --outside skip", "unknown option"},
    };
    for (const auto& c : cases) {
        const QString error = ErrorOf(c.words);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << c.words << ": " << error.toStdString();
    }
}

TEST(WriteRequest, ReadsWhatEachOptionAsks)
{
    TWriteRequest r;
    ASSERT_EQ(ErrorOf("write --model VR-71C --port COM3,/dev/ttyUSB0 --speed 115200 --wiring dtr-reset --after rts=0 "
                      "--retries 2 --verify read --json --quiet --monitor 38400 --expect ^ok$ f.mot",
                      &r),
              QString());
    EXPECT_EQ(r.Command, TCliCommandKind::Write);
    EXPECT_EQ(r.Model, 2);
    EXPECT_EQ(r.Ports, (QStringList{QStringLiteral("COM3"), QStringLiteral("/dev/ttyUSB0")}));
    EXPECT_EQ(r.Boards(), 2);
    EXPECT_EQ(r.Line.Wiring, TWiring::DtrReset);
    EXPECT_EQ(LineSequenceText(AfterSequence(r.Line)), QStringLiteral("rts=0"));
    EXPECT_EQ(r.Line.Retries, 2);
    EXPECT_EQ(r.Verify, TVerifyMode::Read);
    // Of --json and --quiet the later one counts.
    EXPECT_EQ(r.Output, TCliOutput::Quiet);
    ASSERT_TRUE(r.Monitor.has_value());
    EXPECT_EQ(r.Monitor->Rate, 38400);
    EXPECT_EQ(r.Monitor->Expect->pattern(), QStringLiteral("^ok$"));
    EXPECT_EQ(r.Monitor->Seconds, kDefaultExpectSeconds);
    EXPECT_EQ(r.File, QStringLiteral("f.mot"));
    EXPECT_EQ(r.Outside, TOutsidePolicy::Refuse);

    ASSERT_EQ(ErrorOf("write --outside skip a.mot b.mot", &r), QString());
    EXPECT_EQ(r.Outside, TOutsidePolicy::Skip);
    EXPECT_EQ(r.Files.size(), 2u);

    ASSERT_EQ(ErrorOf("monitor --speed 115200 --eol lf --monitor-time 2.5", &r), QString());
    EXPECT_EQ(r.Monitor->Rate, 115200);
    EXPECT_FALSE(r.Monitor->Expect.has_value());
    EXPECT_EQ(r.Monitor->Seconds, 2.5);
    EXPECT_EQ(r.Eol, QByteArray("\n"));
    // The monitor's --speed is its program's rate, which no write list needs to hold.
    EXPECT_FALSE(r.Line.SpeedIndex.has_value());
    EXPECT_EQ(r.Line.CustomRate, 0);

    ASSERT_EQ(ErrorOf("write --model auto --simulate 3 --fault-board 2 --fault-silent 0x4B f.mot", &r), QString());
    EXPECT_EQ(r.Model, AutoModelRow);
    EXPECT_EQ(r.Boards(), 3);
    EXPECT_TRUE(r.SimOptionGiven);
    EXPECT_EQ(r.Sim.Faults.Silent.count(0x4B), 1u);

    // --repeat's value may be left out; only "auto" is taken for it, so a FILE may follow.
    const struct {
        const char* words;
        TRepeat repeat;
        const char* file;
    } repeats[] = {
        {"write f.mot", TRepeat::Off, "f.mot"},
        {"write --repeat f.mot", TRepeat::OnEnter, "f.mot"},
        {"write --repeat auto f.mot", TRepeat::Auto, "f.mot"},
        {"write --repeat=auto --port COM3 f.mot", TRepeat::Auto, "f.mot"},
        {"write --simulate 2 --repeat -- auto", TRepeat::OnEnter, "auto"},
    };
    for (const auto& c : repeats) {
        ASSERT_EQ(ErrorOf(c.words, &r), QString()) << c.words;
        EXPECT_EQ(r.Repeat, c.repeat) << c.words;
        EXPECT_EQ(r.File, QString::fromUtf8(c.file)) << c.words;
    }
}

// A gang's child is started with the request of its parent for one board: it reads back into the
// same request, with its board and JSON output of its own.
TEST(WriteRequest, AGangChildRunsItsParentsRequest)
{
    TWriteRequest parent;
    ASSERT_EQ(ErrorOf("write --model 1 --port COM3,COM4 --speed 230400 --wiring rts-reset --before rts=1,dtr=1,wait=50 "
                      "--verify none --base 0x400 --log-dir logs --monitor 57600 --expect sum~[0-9A-F]{8} --monitor-time 3 "
                      "--serial 1FF0:dec:8 --serial-file ctr --serial-start 7 --operator ann --record rec.jsonl --repeat auto --outside skip f.bin",
                      &parent),
              QString());
    parent.Language = TLanguage::English;
    const QStringList args = ChildArguments(parent, {QString::fromLatin1(kGangBoardOption), QStringLiteral("COM4"),
                                                     QStringLiteral("--port"), QStringLiteral("COM4")},
                                            QStringList{QStringLiteral("/tmp/copy/-f.bin")});
    const TParsedCommandLine command = ParseCommandLine(args);
    ASSERT_EQ(command.Error, QString()) << args.join(' ').toStdString();
    TWriteRequest child;
    QString error;
    ASSERT_TRUE(ParseWriteRequest(command, child, error)) << error.toStdString();
    EXPECT_EQ(child.GangBoard, QStringLiteral("COM4"));
    EXPECT_EQ(child.Ports, QStringList{QStringLiteral("COM4")});
    EXPECT_EQ(child.Output, TCliOutput::Json);
    EXPECT_EQ(child.LogDir, QString());  // the parent keeps the boards' logs
    EXPECT_EQ(child.Repeat, TRepeat::Off);  // and runs the station
    EXPECT_EQ(child.Language, TLanguage::English);
    EXPECT_EQ(child.File, QStringLiteral("/tmp/copy/-f.bin"));
    EXPECT_EQ(child.Model, parent.Model);
    EXPECT_EQ(child.Line.CustomRate, parent.Line.CustomRate);
    EXPECT_EQ(child.Line.SpeedIndex, parent.Line.SpeedIndex);
    EXPECT_EQ(LineSequenceText(BeforeSequence(child.Line)), LineSequenceText(BeforeSequence(parent.Line)));
    EXPECT_EQ(LineSequenceText(AfterSequence(child.Line)), LineSequenceText(AfterSequence(parent.Line)));
    EXPECT_EQ(child.Verify, parent.Verify);
    EXPECT_EQ(child.BinaryBase, parent.BinaryBase);
    EXPECT_EQ(child.Outside, TOutsidePolicy::Skip);
    ASSERT_TRUE(child.Monitor.has_value());
    EXPECT_EQ(child.Monitor->Rate, 57600);
    EXPECT_EQ(child.Monitor->Expect->pattern(), QStringLiteral("sum [0-9A-F]{8}"));
    EXPECT_EQ(child.Monitor->Seconds, 3.0);
    // Each child takes its own number from the shared counter; the parent keeps the record.
    EXPECT_EQ(child.Serial(), parent.Serial());
    EXPECT_EQ(child.Operator, QStringLiteral("ann"));
    EXPECT_EQ(child.RecordFile, QString());
}

// The children of a gang with a database take their numbers from the same series; its password
// stays off their command lines, which any user of the machine can read.
TEST(WriteRequest, AGangChildsDatabaseHasNoPasswordOnItsCommandLine)
{
    TWriteRequest parent;
    ASSERT_EQ(ErrorOf("write --port COM3,COM4 --db postgresql://line:pa%3Ass@db.example:5433/production "
                      "--serial 1FF0:dec:8 --serial-series vr71c --serial-start 100 f.mot",
                      &parent),
              QString());
    ASSERT_TRUE(parent.Database.has_value());
    EXPECT_EQ(parent.Database->Password, QStringLiteral("pa:ss"));
    const QStringList args = ChildArguments(parent, {QString::fromLatin1(kGangBoardOption), QStringLiteral("COM4"),
                                                     QStringLiteral("--port"), QStringLiteral("COM4")},
                                            QStringList{QStringLiteral("f.mot")});
    EXPECT_FALSE(args.join(' ').contains(QStringLiteral("pa"))) << args.join(' ').toStdString();
    TWriteRequest child;
    QString error;
    ASSERT_TRUE(ParseWriteRequest(ParseCommandLine(args), child, error)) << error.toStdString();
    ASSERT_TRUE(child.Database.has_value());
    EXPECT_EQ(child.Database->Display(), QStringLiteral("postgresql://line@db.example:5433/production"));
    EXPECT_EQ(child.Database->Password, QString());
    EXPECT_EQ(child.Serial(), parent.Serial());
}

TEST(WriteRequest, OneReadingOfTheModel)
{
    const struct {
        const char* value;
        int row;
    } cases[] = {{"0", 0}, {"2", 2}, {"3", -1}, {"-1", -1}, {"VR-71C", 2}, {"auto", -1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(BoardModelRow(QString::fromUtf8(c.value)), c.row) << c.value;
    // Plain blanks stand for the ideographic spaces between a display text's board names.
    const QString text = ModelDisplayText(0);
    EXPECT_EQ(BoardModelRow(text), 0);
    EXPECT_EQ(BoardModelRow(QString(text).replace(QChar(0x3000), QLatin1Char(' '))), 0);
}

} // namespace
