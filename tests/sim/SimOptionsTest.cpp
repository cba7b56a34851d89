/*
 * Exercises the simulator's options in both directions: arguments are parsed into a TSimOptions, a
 * boot device is built from the result, and the options are written back as arguments.
 * ParseSimOption works on an argument list and a running index, so the tests check the index as
 * closely as the result. One test goes on to feed the built device the opening frames of a boot
 * session, with no serial line in between. Each test starts from default options and shares
 * nothing with the others.
 */
#include "ToolLine.h"

#include "catalogue/H8Ctrl.h"
#include "sim/BootTarget.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

// One ParseSimOption call made at index 0 on default options. NextIndex is 1 when the value came
// from the following argument, and 0 for a flag, for the --name=value form and for a refused
// option.
struct TParseCase {
    QStringList Args;
    TSimOptionResult Result;
    int NextIndex;  // index after the call
};

TEST(SimOptions, ParsesValuesFlagsAndRefusesBadOnes)
{
    // Several entries sit on either side of a limit: 299 and 300, 4000000 and 4000001, and
    // 0x100000000, the first number too large for 32 bits. A refused option leaves the index alone
    // even when a value follows it.
    const TParseCase cases[] = {
        {{"--model", "2"}, TSimOptionResult::Taken, 1},
        {{QStringLiteral("--model=VR-4\u3000VR-6\u3000PLN-5532")}, TSimOptionResult::Taken, 0},
        {{"--model", "3"}, TSimOptionResult::Invalid, 0},
        {{"--model"}, TSimOptionResult::Invalid, 0},
        {{"--device", "CPU3048"}, TSimOptionResult::Taken, 1},
        {{"--device", "cpu3048"}, TSimOptionResult::Invalid, 0},
        {{"--unit-size", "0x100"}, TSimOptionResult::Taken, 1},
        {{"--unit-size", "0"}, TSimOptionResult::Invalid, 0},
        {{"--unit-size", "abc"}, TSimOptionResult::Invalid, 0},
        {{"--pace"}, TSimOptionResult::Taken, 0},
        {{"--pace=1"}, TSimOptionResult::Invalid, 0},
        {{"--fault-page-error", "0x000100:0x53"}, TSimOptionResult::Taken, 1},
        {{"--fault-page-error", "0x000100"}, TSimOptionResult::Invalid, 0},
        {{"--fault-silent", "0x100"}, TSimOptionResult::Invalid, 0},
        {{"--fault-device-select", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-wrong-rate", "-20"}, TSimOptionResult::Taken, 1},
        {{"--fault-wrong-rate", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-hangup-after-pages", "3"}, TSimOptionResult::Taken, 1},
        {{"--fault-hangup-after-pages", "0"}, TSimOptionResult::Invalid, 0},
        {{"--dump", "x"}, TSimOptionResult::NotSimOption, 0},
        {{"--fault-weak-cell", "0x7FFFF"}, TSimOptionResult::Taken, 1},
        {{"--fault-weak-cell", "-1"}, TSimOptionResult::Invalid, 0},
        {{"--fault-sum-silent"}, TSimOptionResult::Taken, 0},
        {{"--fault-read-error", "0"}, TSimOptionResult::Invalid, 0},
        {{"--fault-stale-byte", "x"}, TSimOptionResult::Invalid, 0},
        {{"--fault-cancel-page", "0x400"}, TSimOptionResult::Taken, 1},
        {{"--fault-cancel-page", "0x100000000"}, TSimOptionResult::Invalid, 0},
        {{"--board-wiring", "dtr-reset"}, TSimOptionResult::Taken, 1},
        {{"--board-wiring=none"}, TSimOptionResult::Taken, 0},
        {{"--board-wiring", "DTR"}, TSimOptionResult::Invalid, 0},
        {{"--line-noise", "1e-5"}, TSimOptionResult::Taken, 1},
        {{"--line-noise", "1.5"}, TSimOptionResult::Invalid, 0},
        {{"--line-noise", "nan"}, TSimOptionResult::Invalid, 0},
        {{"--noise-seed", "0x10000"}, TSimOptionResult::Taken, 1},
        {{"--noise-seed", "-3"}, TSimOptionResult::Invalid, 0},
        {{"--app-rate", "300"}, TSimOptionResult::Taken, 1},
        {{"--app-rate=4000000"}, TSimOptionResult::Taken, 0},
        {{"--app-rate", "299"}, TSimOptionResult::Invalid, 0},
        {{"--app-rate", "4000001"}, TSimOptionResult::Invalid, 0},
        {{"--app-rate", "fast"}, TSimOptionResult::Invalid, 0},
        {{"--run-after-write"}, TSimOptionResult::Taken, 0},
        {{"--run-after-write=yes"}, TSimOptionResult::Invalid, 0},
        {{"--fault-app-text", "PANIC at 0x1F00"}, TSimOptionResult::Taken, 1},
        {{"--fault-app-text="}, TSimOptionResult::Invalid, 0},
        {{"--fault-app-text", "two\nlines"}, TSimOptionResult::Invalid, 0},
        {{"--fault-app-text", QString(201, QLatin1Char('x'))}, TSimOptionResult::Invalid, 0},
    };
    for (const TParseCase& c : cases) {
        TSimOptions options;
        int index = 0;
        QString error;
        EXPECT_EQ(ParseSimOption(c.Args, index, options, &error), c.Result) << c.Args.join(' ').toStdString();
        EXPECT_EQ(index, c.NextIndex) << c.Args.join(' ').toStdString();
        // An error text goes with Invalid and with nothing else. NotSimOption leaves it empty, so
        // an argument like --dump is not reported as a bad one.
        EXPECT_EQ(error.isEmpty(), c.Result != TSimOptionResult::Invalid) << c.Args.join(' ').toStdString();
    }
    {
        TSimOptions options;
        int index = 0;
        QString error;
        ParseSimOption({"--board-wiring", "dtr"}, index, options, &error);
        EXPECT_EQ(error, QStringLiteral("--board-wiring: 'dtr' is not a wiring: dtr-reset, rts-reset or none"));
        // The index is not set back between the two calls. The refusal before left it at 0, so
        // this call reads its own option name, and its message must replace the earlier one.
        ParseSimOption({"--app-rate", "100"}, index, options, &error);
        EXPECT_EQ(error, QStringLiteral("--app-rate: '100' is not a bit rate from 300 to 4000000"));
    }

    TSimOptions options;
    const QStringList args{"--fault-silent", "0x20", "--fault-silent=0x40", "--fault-page-error=256:17", "--model", "VR-71C",
                           "--fault-sum-silent", "--fault-weak-cell", "0x105", "--fault-read-error", "0x2B",
                           "--fault-stale-byte=16", "--fault-command-error", "0x52"};
    // A taken option leaves i on its last argument, and the loop's own step then moves to the next
    // option: "--fault-silent" at 0 moves i to 1, and the next call starts at 2. The null error
    // pointer must be accepted too.
    for (int i = 0; i < args.size(); ++i)
        ASSERT_EQ(ParseSimOption(args, i, options, nullptr), TSimOptionResult::Taken);
    // Repeating --fault-silent adds to the set instead of replacing it. The 0x4B comes from
    // --fault-sum-silent, which is stored as silence to that one command.
    EXPECT_EQ(options.Faults.Silent, (std::set<std::uint8_t>{0x20, 0x40, 0x4B}));
    EXPECT_EQ(options.Faults.WeakCell, 0x105u);
    EXPECT_EQ(options.Faults.ReadError, 0x2B);
    EXPECT_EQ(options.Faults.StaleByte, 16u);
    EXPECT_EQ(options.Faults.CommandError, std::set<std::uint8_t>{0x52});
    // Given in decimal as 256:17, so both halves of the pair are read with either base.
    EXPECT_EQ(options.Faults.PageErrors.at(0x100), 0x11);
    // The model was given by name here and is stored as its row in BoardModels(), counted from 0.
    EXPECT_EQ(options.ModelRow, 2);
}

// Every board model's own clock must pass its device's checks at every rate of the speed list,
// and the device must be the one the catalogue names.
TEST(SimOptions, EachModelsDeviceAcceptsItsBoard)
{
    const TCpuDb db;
    for (int row = 0; row < 3; ++row) {
        const TBoardModel& model = BoardModels()[static_cast<std::size_t>(row)];
        TSimOptions options;
        options.ModelRow = row;
        TBootDevice device;
        ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
        const TCpuInfo& info = db.GetItem(db.IndexOfManage(QString::fromLatin1(model.ManageName)));
        // rfind from position 0 is a prefix test: the device's name may go on after the
        // catalogue's name but must begin with it.
        EXPECT_EQ(device.Devices.back().Name.rfind(info.DeviceName, 0), 0u);
        // RomEnd is the last address, not the size: an end of 0x7FFFF means 0x80000 bytes.
        EXPECT_EQ(device.FlashSize, static_cast<std::uint32_t>(info.RomEnd) + 1);
        for (const std::uint32_t rate : {9600u, 19200u, 38400u, 57600u, 76800u, 125000u, 250000u, 750000u}) {
            // A new target for each rate, because the dialogue has to start again from the
            // matching bytes before another rate can be selected.
            TBootTarget target(device, {});
            target.Feed(Bytes{0x00, 0x55});
            Bytes select{0x10, 0x04};
            select.insert(select.end(), device.Devices.back().Code.begin(), device.Devices.back().Code.end());
            ASSERT_EQ(target.Feed(WithChecksum(select)).Bytes, Bytes{0x06});
            ASSERT_EQ(target.Feed(WithChecksum({0x11, 0x01, device.ClockModes[0]})).Bytes, Bytes{0x06});
            // The frame carries the rate in hundreds of bit/s and the clock in units of 10 kHz,
            // each as two bytes with the high one first. 125000 becomes 1250, sent as 0x04 0xE2;
            // 24 MHz becomes 2400, sent as 0x09 0x60.
            const std::uint32_t r = rate / 100;
            const auto f = static_cast<std::uint32_t>(model.InputFreq / 10000);
            // The 0x07 counts what follows it before the checksum: two bytes of rate, two of
            // clock, the number of ratios and two multipliers. It must change if a model ever
            // needs another number of multipliers.
            EXPECT_EQ(target.Feed(WithChecksum({0x3F, 0x07, static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r),
                                                static_cast<std::uint8_t>(f >> 8), static_cast<std::uint8_t>(f),
                                                static_cast<std::uint8_t>(device.Ratios.size()),
                                                static_cast<std::uint8_t>(model.MainMul),
                                                static_cast<std::uint8_t>(model.SubMul)}))
                          .Bytes,
                      Bytes{0x06})
                << "row " << row << " at " << rate;
        }
    }
}

// The same device object is filled three times, so MakeBootDevice must leave nothing behind from
// the device built before.
TEST(SimOptions, UnitSizeAndDeviceChoices)
{
    TSimOptions options;
    options.Device = QStringLiteral("CPU7216");
    TBootDevice device;
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.UnitSize, 256);
    options.Device = QStringLiteral("CPU3048");
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.Generation, 1);
    // With no device named, the model row decides again, and the explicit unit size overrides the
    // device's own. The erase blocks have to be worked out from the new unit as well.
    options.Device.clear();
    options.UnitSize = 1024;
    ASSERT_TRUE(MakeBootDevice(options, device, nullptr));
    EXPECT_EQ(device.UnitSize, 1024);
    EXPECT_EQ(device.EraseBlocks, DefaultEraseBlocks(device.UserMat, 1024));
}

// A page the fault can never meet is refused up front rather than leaving the fault unused.
TEST(SimOptions, CancelPageMustBeAPageOfTheUserFlash)
{
    // 0x7FF80 is the last 128-byte page below 0x80000. 0x440 lies 64 bytes into a page, while 0x80
    // would start a page of 128 bytes but not one of 256. Page 0 for CPU3048 shows that address 0
    // counts as a fault asked for, not as none.
    const struct {
        const char* Device;
        std::uint32_t Page;
        const char* Error;  // empty: accepted
    } cases[] = {
        {"CPU3069", 0x7FF80, ""},
        {"CPU3069", 0x440, "--fault-cancel-page 0x440 is not the start of a page (the unit is 128 bytes)"},
        {"CPU3069", 0x80000, "--fault-cancel-page 0x80000 is outside the user flash (0x0 to 0x7FFFF)"},
        {"CPU7216", 0x80, "--fault-cancel-page 0x80 is not the start of a page (the unit is 256 bytes)"},
        {"CPU3048", 0x0, "--fault-cancel-page needs a device of the inquiry generation; CPU3048 takes no pages"},
    };
    for (const auto& c : cases) {
        TSimOptions options;
        options.Device = QString::fromLatin1(c.Device);
        options.Faults.CancelPage = c.Page;
        TBootDevice device;
        QString error;
        // An empty Error means the call must succeed, and the next check then wants the error text
        // left empty.
        EXPECT_EQ(MakeBootDevice(options, device, &error), *c.Error == 0) << c.Device << " " << c.Page;
        EXPECT_EQ(error, QString::fromLatin1(c.Error));
    }
}

} // namespace

namespace {

// A child process given SimOptionArgs gets the board its parent described: every option
// comes back, and one that the reverse forgets (a new option) shows here.
TEST(SimOptions, ArgumentsGiveTheOptionsBack)
{
    // Both repeatable faults appear twice, so a reverse that wrote just one entry would be
    // noticed. The sum check's silence is given as --fault-silent=0x4B, the form in which it comes
    // back.
    const QStringList given{
        "--model=2", "--device=CPU2378", "--unit-size=256", "--pace", "--page-time-us=300", "--erase-time-ms=40",
        "--address-error-code=0x28", "--bitrate-tolerance=3", "--left-in=programming",
        "--fault-wrong-response=0x20", "--fault-bad-checksum=0x21", "--fault-silent=0x55", "--fault-silent=0x4B",
        "--fault-device-select=0x21", "--fault-clock-select=0x22", "--fault-bitrate=0x24",
        "--fault-page-error=0x100:0x53", "--fault-page-error=0xFFFFFFFF:0x11", "--fault-no-end-answer", "--fault-miss-confirm=2",
        "--fault-adapter-max-rate=300000",
        "--fault-extra-zeros=3", "--fault-noise=4", "--fault-size-echo-reversed", "--fault-wrong-echo=5",
        "--fault-echo-stop=6", "--fault-wrong-rate=-20", "--fault-weak-cell=0x1234", "--fault-stale-byte=0x2345",
        "--fault-read-error=0x31", "--fault-command-error=0x4A", "--fault-cancel-page=0x400", "--fault-babble=30", "--fault-hangup-after-pages=7",
        "--board-wiring=rts-reset", "--line-noise=1.5e-5", "--noise-seed=42", "--app-rate=115200", "--run-after-write",
        "--fault-app-text=PANIC: sp=0x1F00"};
    // Uses EXPECT because ASSERT returns without a value, which a lambda returning options cannot
    // do.
    auto parse = [](const QStringList& args) {
        TSimOptions options;
        for (int i = 0; i < args.size(); ++i) {
            QString error;
            EXPECT_EQ(ParseSimOption(args, i, options, &error), TSimOptionResult::Taken) << args[i].toStdString();
        }
        return options;
    };
    const TSimOptions options = parse(given);
    const QStringList args = SimOptionArgs(options);
    // Compares the second writing with the first, not with the given list, whose order and number
    // formats may differ. An option dropped by SimOptionArgs would be missing from both, which is
    // why the fields and the help text are checked below.
    EXPECT_EQ(SimOptionArgs(parse(args)), args);
    EXPECT_EQ(parse(args).Faults.PageErrors, options.Faults.PageErrors);
    EXPECT_EQ(parse(args).EraseTimeUs, 40000u);
    EXPECT_EQ(parse(args).WrongRatePct, -20);
    EXPECT_EQ(parse(args).Wiring, TBoardWiring::RtsReset);
    // Compared exactly, so the written text must carry enough digits to give the same double back.
    EXPECT_EQ(parse(args).LineNoise, 1.5e-5);
    EXPECT_EQ(parse(args).NoiseSeed, 42u);
    // The text holds an equals sign of its own, so an argument may be split at its first one only.
    EXPECT_EQ(parse(args).AppFaultText, QStringLiteral("PANIC: sp=0x1F00"));
    EXPECT_EQ(parse(args).Faults.CancelPage, 0x400u);
    // The boards of a gang that keep none of the faults still run the same program.
    const TSimOptions clean = WithoutFaults(options);
    EXPECT_TRUE(clean.AppFaultText.isEmpty());
    EXPECT_EQ(SimOptionArgs(clean).filter(QStringLiteral("--fault-")), QStringList());
    EXPECT_EQ(clean.AppRate, 115200u);
    EXPECT_TRUE(clean.RunAfterWrite);
    // Every option but the model row (and the sum check's silence, a --fault-silent) is there.
    for (const QString& line : SimOptionsHelp().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Takes the first word of each help line as an option name, so a description wrapped onto
        // a second line would fail here.
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (name == QLatin1String("--model") || name == QLatin1String("--fault-sum-silent"))
            continue;
        EXPECT_TRUE(std::any_of(args.begin(), args.end(), [&](const QString& a) { return a.section(QLatin1Char('='), 0, 0) == name; }))
            << name.toStdString();
    }
    // Options at their defaults are not written at all.
    EXPECT_TRUE(SimOptionArgs(TSimOptions{}).isEmpty());
}

} // namespace
