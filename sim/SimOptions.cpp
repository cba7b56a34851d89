/*
 * Turns command line arguments into the settings of a simulated board, writes such settings back
 * as arguments, and builds the boot device they describe. One table of option rows drives both
 * parsing and the help text: ParseSimOption finds the row by name, and the row's setter checks the
 * value before storing it in the caller's TSimOptions. SimOptionArgs is written out by hand
 * instead, so a new option needs a line there as well as a row. MakeBootDevice comes last, because
 * checks against the flash size and programming unit need the finally chosen device, whatever the
 * order of the arguments.
 */
#include "sim/SimOptions.h"

#include "catalogue/H8Ctrl.h"
#include "catalogue/ModelMatch.h"
#include "common/common.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// What the boot program of each inquiry-protocol device reports. Frequencies in 0.01 MHz.
struct TFamily {
    // Key that MakeBootDevice compares with the catalogue entry's ManageName. It has to be unique
    // in the table, as the search there runs on after a match.
    const char* ManageName;
    std::vector<TSimDeviceEntry> Devices;  // the catalogue's own device is appended last
    // Paired with the catalogue's DeviceName when MakeBootDevice appends the device's own entry.
    const char* Code;
    std::vector<std::uint8_t> ClockModes;
    // Each row has as many inner lists here as ranges in OperatingRanges, two of both; keep the
    // counts equal when adding a row.
    std::vector<std::vector<std::uint8_t>> Ratios;
    std::vector<TSimRange> OperatingRanges;
    TSimRange InputRange;
    // Programming unit in bytes, which --unit-size can replace.
    std::uint16_t UnitSize;
};

// The table is built on the first call and stays constant afterwards, so MakeBootDevice can hold a
// pointer to a row. A catalogue device with Protocol 2 needs a row here, otherwise MakeBootDevice
// refuses it.
const std::vector<TFamily>& Families()
{
    // The values follow the field order of TFamily, so reordering its fields means reordering
    // every row. A range of {800, 2500} reads as 8 to 25 MHz, and 20000 as 200 MHz.
    static const std::vector<TFamily> families{
        {"CPU3069", {}, "F369", {0x00}, {{1}, {1}}, {{800, 2500}, {800, 2500}}, {800, 2500}, 128},
        {"CPU2378", {{"F377", "HD64F2377"}}, "F378", {0x00}, {{1, 2, 4}, {1, 2, 4}},
         {{800, 3300}, {800, 3300}}, {800, 2500}, 128},
        {"CPU1664", {}, "1654", {0x00, 0x01}, {{1, 2, 4, 8}, {1, 2, 4, 8}}, {{800, 5000}, {800, 3500}},
         {800, 1800}, 128},
        {"CPU1668", {}, "1658", {0x00, 0x01}, {{1, 2, 4, 8}, {1, 2, 4, 8}}, {{800, 5000}, {800, 3500}},
         {800, 1800}, 128},
        {"CPU7085", {}, "7085", {0x00}, {{1, 2, 4, 8}, {1, 2, 4}}, {{1000, 8000}, {1000, 4000}},
         {1000, 1250}, 256},
        {"CPU7216", {}, "7216", {0x00, 0x01}, {{2, 4, 8, 16}, {1, 2, 4, 8}}, {{2000, 20000}, {1000, 5000}},
         {1000, 1250}, 256},
    };
    return families;
}

// Shared by the numeric options; max is inclusive. Lower limits, and whether zero is allowed, are
// left to the individual setter.
std::optional<std::uint32_t> ParseNumber(const QString& text, std::uint32_t max)
{
    bool ok = false;
    // Base 0 takes the base from the prefix, as C does: "0x10" is 16, "10" is 10, and a leading
    // zero means octal, so "010" is 8.
    const qulonglong value = text.trimmed().toULongLong(&ok, 0);
    // The comparison is made on the 64-bit value, before narrowing: 0x100000001 is refused here,
    // whereas the cast alone would turn it into 1.
    if (!ok || value > max)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Converts the negative row that BoardModelRow gives for an unknown text into an empty optional,
// so that the --model setter can test it like the numeric ones.
std::optional<int> ParseModel(const QString& text)
{
    const int row = BoardModelRow(text);
    return row >= 0 ? std::optional<int>(row) : std::nullopt;
}

// The longest text --fault-app-text takes, in bytes: one line of a terminal.
constexpr qsizetype kMaxAppText = 200;

// One row of the option table. ParseSimOption uses Name, Value and Apply, and SimOptionsHelp
// prints Name, Value and Help, so an option cannot be accepted without also being listed.
struct TOptionSpec {
    const char* Name;
    // Besides marking flags, this placeholder appears in the help and in the message about a
    // missing value.
    const char* Value;  // nullptr for a flag
    const char* Help;
    // Applies the value; returns an error text, empty when fine.
    std::function<QString(const QString&, TSimOptions&)> Apply;
};

// Builds the common form of a refusal, for example "--unit-size: '0' is not a unit size (1 to
// 65535)"; what therefore has to read on after "is not".
QString Bad(const QString& option, const QString& value, const char* what)
{
    // The three texts go in through a single arg() call, which replaces all markers in one pass.
    // With chained calls, a "%3" typed by the user inside the value would be taken for a marker.
    return QStringLiteral("%1: '%2' is not %3").arg(option, value, QString::fromUtf8(what));
}

// Holds the rules for each option's value. Every setter validates first and stores afterwards, so
// a refused value leaves the options as they were; new setters should keep to that, since
// ParseSimOption does not restore anything.
const std::vector<TOptionSpec>& Specs()
{
    using O = TSimOptions;
    // Helpers that make one option setter from a range and a field.
    auto byteSet = [](const char* name, std::set<std::uint8_t> TBootFaults::* field) {
        // Captures by value, because the returned setter lives in the static table long after
        // byteSet is gone. The name pointer stays valid as the callers pass string literals.
        return [name, field](const QString& v, O& o) -> QString {
            // Zero is a legitimate command byte here, unlike in errorCode. The target is a set, so
            // repeating the option adds further commands and naming the same one twice changes
            // nothing.
            const auto n = ParseNumber(v, 0xFF);
            if (!n)
                return Bad(QString::fromUtf8(name), v, "a command byte (0 to 0xFF)");
            (o.Faults.*field).insert(static_cast<std::uint8_t>(*n));
            return {};
        };
    };
    auto errorCode = [](const char* name, std::uint8_t TBootFaults::* field) {
        return [name, field](const QString& v, O& o) -> QString {
            const auto n = ParseNumber(v, 0xFF);
            // Zero is refused because these fields use it for "no fault": SimOptionArgs leaves out
            // a code of 0, so it could not be passed on.
            if (!n || *n == 0)
                return Bad(QString::fromUtf8(name), v, "an error code (1 to 0xFF)");
            o.Faults.*field = static_cast<std::uint8_t>(*n);
            return {};
        };
    };
    // Built once, on the first call. The two helpers above are needed only during that
    // construction.
    static const std::vector<TOptionSpec> specs{
        {"--model", "ROW", "board model: 0, 1, 2 or its display text (default 0)",
         [](const QString& v, O& o) -> QString {
             // The row is stored even when --device is also given; SimCatalogueIndex looks at
             // Device first, so the order of the two options does not matter.
             const auto row = ParseModel(v);
             if (!row)
                 return Bad(QStringLiteral("--model"), v, "a board model (0, 1, 2 or a model's display text)");
             o.ModelRow = *row;
             return {};
         }},
        {"--device", "KEY", "catalogue device instead of a model, for example CPU3048",
         [](const QString& v, O& o) -> QString {
             // Looked up now only to report an unknown key together with its option. The key
             // itself is stored, not the index, and SimCatalogueIndex searches for it again.
             if (TCpuDb().IndexOfManage(v) < 0)
                 return Bad(QStringLiteral("--device"), v, "a catalogue device (CPU3048, CPU3067, CPU3069, "
                                                            "CPU2378, CPU1664, CPU1668, CPU7085, CPU7145, CPU7216)");
             o.Device = v;
             return {};
         }},
        {"--unit-size", "N", "programming unit in bytes (default: the device's, 128 or 256)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFFFF);
             // Zero in the field means the device's own unit, so it cannot be asked for
             // explicitly. Whether the unit fits the flash is decided in MakeBootDevice, when the
             // device is known.
             if (!n || *n == 0)
                 return Bad(QStringLiteral("--unit-size"), v, "a unit size (1 to 65535)");
             o.UnitSize = static_cast<int>(*n);
             return {};
         }},
        {"--pace", nullptr, "every byte takes 10 bit times at the line rate in both directions",
         [](const QString&, O& o) -> QString { o.Pace = true; return {}; }},
        {"--page-time-us", "N", "time the board takes to program one unit (default 0)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 60000000);
             if (!n)
                 return Bad(QStringLiteral("--page-time-us"), v, "a time in microseconds (0 to 60000000)");
             o.PageTimeUs = *n;
             return {};
         }},
        {"--erase-time-ms", "N", "time the board takes to erase its flash on 0x40 (default 0)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 60000);
             if (!n)
                 return Bad(QStringLiteral("--erase-time-ms"), v, "a time in milliseconds (0 to 60000)");
             // Stored in microseconds like the page time. The limit of 60000 ms gives 60000000,
             // well within 32 bits.
             o.EraseTimeUs = *n * 1000;
             return {};
         }},
        {"--address-error-code", "CODE", "code after 0xD0 for a page outside the flash or misaligned (default 0x2A)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFF);
             // Zero is accepted, as this field has a non-zero default and no "off" value;
             // SimOptionArgs compares it with the default for the same reason.
             if (!n)
                 return Bad(QStringLiteral("--address-error-code"), v, "a byte (0 to 0xFF)");
             o.AddressErrorCode = static_cast<std::uint8_t>(*n);
             return {};
         }},
        {"--bitrate-tolerance", "PCT", "refuse (0xBF 0x24) bit rates the serial unit makes PCT percent off or more (default 4, as the boot program does; 0: off)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 100);
             if (!n)
                 return Bad(QStringLiteral("--bitrate-tolerance"), v, "a percentage (0 to 100)");
             o.BitRateTolerancePct = static_cast<int>(*n);
             return {};
         }},
        {"--left-in", "STATE", "start as a board an earlier session at 9600 bit/s left without a reset: inquiry "
                               "(matched) or programming (past the state transition, flash erased)",
         [](const QString& v, O& o) -> QString {
             // The words are compared exactly, including case and surrounding spaces. There is no
             // word for a normal start, which is the default TBootStart::Reset. MakeBootDevice
             // later refuses both states for a device that is not of generation 2.
             if (v == QLatin1String("inquiry"))
                 o.Start = TBootStart::Inquiry;
             else if (v == QLatin1String("programming"))
                 o.Start = TBootStart::Programming;
             else
                 return Bad(QStringLiteral("--left-in"), v, "inquiry or programming");
             return {};
         }},
        {"--board-wiring", "W", "reset and boot-mode pins on DTR/RTS: dtr-reset (DTR resets, RTS selects boot mode), "
                                "rts-reset (the other way round) or none (default); a pseudo-terminal carries no such "
                                "lines, so there the board starts in boot mode",
         [](const QString& v, O& o) -> QString {
             // Writes to o.Wiring only when the name matches, so a refused name keeps the earlier
             // wiring.
             if (!ParseBoardWiring(v, o.Wiring))
                 return BoardWiringError(QStringLiteral("--board-wiring"), v);
             return {};
         }},
        {"--line-noise", "RATE", "bit error probability in the page data the board receives (0 to 1, for example "
                                 "1e-5; default 0): a damaged page is refused 0xD0 0x11",
         [](const QString& v, O& o) -> QString {
             bool ok = false;
             const double rate = v.trimmed().toDouble(&ok);
             // Written as a negated range test so that a NaN is refused too: its comparisons are
             // all false, and "rate < 0 || rate > 1" would let it pass.
             if (!ok || !(rate >= 0.0 && rate <= 1.0))
                 return Bad(QStringLiteral("--line-noise"), v, "a bit error probability from 0 to 1 (for example 1e-5)");
             o.LineNoise = rate;
             return {};
         }},
        {"--noise-seed", "N", "seed of the line noise: the same seed damages the same bits (default 2217)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFFFFFFFFu);
             if (!n)
                 return Bad(QStringLiteral("--noise-seed"), v, "a seed (0 to 4294967295)");
             o.NoiseSeed = *n;
             return {};
         }},
        {"--app-rate", "RATE", "bit rate of the written program, which the chip runs once released from reset in user "
                               "mode (300 to 4000000, default 38400)",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 4000000);
             if (!n || *n < 300)
                 return Bad(QStringLiteral("--app-rate"), v, "a bit rate from 300 to 4000000");
             o.AppRate = *n;
             return {};
         }},
        {"--run-after-write", nullptr, "start the written program 300 ms after the tool falls silent following a complete "
                                       "write, for lines without DTR and RTS; the boot program answers no more",
         [](const QString&, O& o) -> QString { o.RunAfterWrite = true; return {}; }},
        {"--fault-wrong-response", "CMD", "answer the inquiry CMD (0x20..0x27) with a wrong response code; repeatable",
         byteSet("--fault-wrong-response", &TBootFaults::WrongResponse)},
        {"--fault-bad-checksum", "CMD", "answer the inquiry CMD with a wrong checksum; repeatable",
         byteSet("--fault-bad-checksum", &TBootFaults::BadChecksum)},
        {"--fault-silent", "CMD", "ignore the command CMD completely (0x00, 0x55, 0x10, 0x3F, 0x06, 0x40, 0x50, ...); repeatable",
         byteSet("--fault-silent", &TBootFaults::Silent)},
        {"--fault-device-select", "CODE", "answer the device selection 0x90 CODE",
         errorCode("--fault-device-select", &TBootFaults::DeviceSelectError)},
        {"--fault-clock-select", "CODE", "answer the clock mode selection 0x91 CODE",
         errorCode("--fault-clock-select", &TBootFaults::ClockSelectError)},
        {"--fault-bitrate", "CODE", "answer the new bit rate selection 0xBF CODE",
         errorCode("--fault-bitrate", &TBootFaults::BitRateError)},
        {"--fault-page-error", "ADDR:CODE", "answer the page at ADDR (or the end frame, 0xFFFFFFFF) 0xD0 CODE; repeatable",
         [](const QString& v, O& o) -> QString {
             // Exactly one colon is required: "0x100" and "0x100:0x53:1" do not give two parts, so
             // both numbers stay empty and the value is refused.
             const QStringList parts = v.split(QLatin1Char(':'));
             const auto address = parts.size() == 2 ? ParseNumber(parts[0], 0xFFFFFFFFu) : std::nullopt;
             const auto code = parts.size() == 2 ? ParseNumber(parts[1], 0xFF) : std::nullopt;
             if (!address || !code)
                 return Bad(QStringLiteral("--fault-page-error"), v, "ADDRESS:CODE (for example 0x000100:0x53)");
             // The key as a plain value: GCC 12 at -Os sees the optional's payload as possibly
             // unset inside the map's insert.
             const std::uint32_t page = address.value();
             // Assignment through the index means that a second code for the same address replaces
             // the first. The text "0x000100:0x53" stores 0x53 under key 256. A code of 0 is
             // accepted and kept as an entry of its own.
             o.Faults.PageErrors[page] = static_cast<std::uint8_t>(code.value());
             return {};
         }},
        {"--fault-no-end-answer", nullptr, "never answer the end frame",
         [](const QString&, O& o) -> QString { o.Faults.NoEndAnswer = true; return {}; }},
        {"--fault-miss-confirm", "N", "let the first N confirmations at a new bit rate go unheard, also across resets",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 1000);
             // Zero is accepted and equals the default of having no such fault, so SimOptionArgs
             // does not write it out.
             if (!n)
                 return Bad(QStringLiteral("--fault-miss-confirm"), v, "a count (0 to 1000)");
             o.Faults.MissConfirmations = static_cast<int>(*n);
             return {};
         }},
        {"--fault-adapter-max-rate", "B", "the host's adapter cannot make bit rates above B: the confirmation at a faster new rate goes unheard",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 6553500);
             if (!n || *n < 9600)
                 return Bad(QStringLiteral("--fault-adapter-max-rate"), v, "a bit rate (9600 to 6553500)");
             o.Faults.AdapterMaxRate = static_cast<std::uint32_t>(*n);
             return {};
         }},
        {"--fault-extra-zeros", "N", "send N further 0x00 bytes after the matching answer",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 4096);
             if (!n)
                 return Bad(QStringLiteral("--fault-extra-zeros"), v, "a count (0 to 4096)");
             o.Faults.ExtraZeros = static_cast<int>(*n);
             return {};
         }},
        {"--fault-noise", "N", "send N random non-zero bytes before the matching answer",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 4096);
             if (!n)
                 return Bad(QStringLiteral("--fault-noise"), v, "a count (0 to 4096)");
             o.Faults.NoiseBytes = static_cast<int>(*n);
             return {};
         }},
        {"--fault-size-echo-reversed", nullptr, "generation 1: echo the two size bytes in the other order",
         [](const QString&, O& o) -> QString { o.Faults.SizeEchoReversed = true; return {}; }},
        {"--fault-wrong-echo", "INDEX", "generation 1: echo program byte INDEX (from 0) wrongly",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 65535);
             // Index 0 is a real byte, so "no fault" is a negative number here and in
             // --fault-echo-stop; SimOptionArgs tests both for >= 0.
             if (!n)
                 return Bad(QStringLiteral("--fault-wrong-echo"), v, "a byte index (0 to 65535)");
             o.Faults.WrongEchoAt = static_cast<long>(*n);
             return {};
         }},
        {"--fault-echo-stop", "INDEX", "generation 1: echo no program byte after INDEX",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 65535);
             if (!n)
                 return Bad(QStringLiteral("--fault-echo-stop"), v, "a byte index (0 to 65535)");
             o.Faults.EchoStopAfter = static_cast<long>(*n);
             return {};
         }},
        {"--fault-wrong-rate", "PCT", "answer at PCT percent off the line rate (-50 to 300), as a mismatched UART would",
         [](const QString& v, O& o) -> QString {
             bool ok = false;
             // Not read through ParseNumber, since the value may be negative. Base 10 is fixed, so
             // hexadecimal is refused for this option.
             const int n = v.trimmed().toInt(&ok, 10);
             // Zero would mean no deviation, which is how the field says that the fault is off. At
             // the lower limit of -50 the answers leave at half the line rate, at 300 at four
             // times it.
             if (!ok || n < -50 || n > 300 || n == 0)
                 return Bad(QStringLiteral("--fault-wrong-rate"), v, "a non-zero percentage (-50 to 300)");
             o.WrongRatePct = n;
             return {};
         }},
        {"--fault-weak-cell", "ADDR", "the byte at ADDR reads back with bit 0 flipped once its page is programmed",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFFFFFFFFu);
             // Address 0 is valid, because the field is an optional and its absence, not a zero,
             // means no fault. The same holds for CancelPage and StaleByte below.
             if (!n)
                 return Bad(QStringLiteral("--fault-weak-cell"), v, "an address (0 to 0xFFFFFFFF)");
             o.Faults.WeakCell = *n;
             return {};
         }},
        {"--fault-cancel-page", "ADDR", "the first programming frame of the page at ADDR arrives with two bit errors that "
                                        "cancel in its checksum (the same bit set in one byte, cleared in another): "
                                        "acknowledged and programmed wrong, which only a read-back finds; the page's "
                                        "later frames arrive intact",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFFFFFFFFu);
             // Only the number is checked here. MakeBootDevice refuses an address that is not the
             // start of a page inside the user flash, once the programming unit is settled.
             if (!n)
                 return Bad(QStringLiteral("--fault-cancel-page"), v, "an address (0 to 0xFFFFFFFF)");
             o.Faults.CancelPage = *n;
             return {};
         }},
        {"--fault-stale-byte", "ADDR", "every erase (0x40, or of its block) leaves the byte at ADDR at 0x00",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 0xFFFFFFFFu);
             if (!n)
                 return Bad(QStringLiteral("--fault-stale-byte"), v, "an address (0 to 0xFFFFFFFF)");
             o.Faults.StaleByte = *n;
             return {};
         }},
        {"--fault-sum-silent", nullptr, "never answer the user MAT sum check 0x4B",
         [](const QString&, O& o) -> QString { o.Faults.Silent.insert(0x4B); return {}; }},
        {"--fault-read-error", "CODE", "answer every memory read 0xD2 CODE",
         errorCode("--fault-read-error", &TBootFaults::ReadError)},
        {"--fault-command-error", "CMD", "answer the command CMD with 0x80 CMD, as a boot program without it; repeatable",
         byteSet("--fault-command-error", &TBootFaults::CommandError)},
        {"--fault-babble", "MS", "send random bytes for MS milliseconds after the matching answer",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 60000);
             if (!n)
                 return Bad(QStringLiteral("--fault-babble"), v, "a time in milliseconds (0 to 60000)");
             o.BabbleMs = static_cast<int>(*n);
             return {};
         }},
        {"--fault-hangup-after-pages", "N", "close the line after acknowledging N pages, as an unplugged adapter does",
         [](const QString& v, O& o) -> QString {
             const auto n = ParseNumber(v, 65536);
             // Zero in the field means that the line is never closed, hence the lower limit of 1.
             if (!n || *n == 0)
                 return Bad(QStringLiteral("--fault-hangup-after-pages"), v, "a page count (1 to 65536)");
             o.HangupAfterPages = static_cast<int>(*n);
             return {};
         }},
        {"--fault-app-text", "TEXT", "the written program prints TEXT instead of its sum line",
         [](const QString& v, O& o) -> QString {
             // Control characters include line breaks and tabs, so the text stays a single line.
             const bool printable = std::none_of(v.begin(), v.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
             // The length is counted in UTF-8 bytes, not characters: 100 letters of two bytes each
             // just fit. Empty text is refused because an empty field means the usual sum line.
             // The 200 in the message has to follow kMaxAppText.
             if (v.isEmpty() || v.toUtf8().size() > kMaxAppText || !printable)
                 return Bad(QStringLiteral("--fault-app-text"), v,
                            "a line of text (1 to 200 bytes in UTF-8, no control characters)");
             o.AppFaultText = v;
             return {};
         }},
    };
    return specs;
}

} // namespace

// Handles one option per call, so the caller loops and advances index itself after Taken. With
// {"--device", "CPU3048"} and index 0, index becomes 1, the value's place. The error pointer may
// be null, and *error is written only for Invalid.
TSimOptionResult ParseSimOption(const QStringList& args, int& index, TSimOptions& options, QString* error)
{
    // Being past the end counts as "not ours", so the reference to args[index] below is always
    // within the list.
    if (index < 0 || index >= args.size())
        return TSimOptionResult::NotSimOption;
    const QString& arg = args[index];
    // Only the first equals sign separates name and value, so "--fault-app-text=a=b" gives the
    // text "a=b".
    const qsizetype equals = arg.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? arg : arg.left(equals);
    for (const TOptionSpec& spec : Specs()) {
        // Names must match in full and in case; abbreviations are not recognised.
        if (name != QLatin1String(spec.Name))
            continue;
        QString value;
        // Works on a copy so that index moves only after the value was accepted; on Invalid it
        // still points at the option.
        int last = index;
        if (spec.Value == nullptr) {
            // Tests for the sign, not for text after it, so "--pace=" is refused as well.
            if (equals >= 0) {
                if (error)
                    *error = QStringLiteral("%1 takes no value").arg(name);
                return TSimOptionResult::Invalid;
            }
        } else if (equals >= 0) {
            value = arg.mid(equals + 1);
        } else if (index + 1 < args.size()) {
            // Takes the next argument whatever it looks like: in "--device --pace" the value is
            // "--pace", which the setter then refuses as an unknown key. This also lets negative
            // values through, as in "--fault-wrong-rate -10".
            value = args[++last];
        } else {
            if (error)
                *error = QStringLiteral("%1 needs a value (%2)").arg(name, QLatin1String(spec.Value));
            return TSimOptionResult::Invalid;
        }
        const QString problem = spec.Apply(value, options);
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return TSimOptionResult::Invalid;
        }
        index = last;
        return TSimOptionResult::Taken;
    }
    return TSimOptionResult::NotSimOption;
}

// Works on its own copy, so the caller's options keep their faults. A new fault stored outside
// TBootFaults has to be reset here too. Ordinary board properties, such as LineNoise and Start,
// are kept.
TSimOptions WithoutFaults(TSimOptions options)
{
    options.Faults = {};
    options.WrongRatePct = 0;
    options.BabbleMs = 0;
    options.HangupAfterPages = 0;
    options.AppFaultText.clear();
    return options;
}

// Inverse of ParseSimOption, writing only what differs from the "off" or default value. Each test
// has to match the limits of the corresponding setter, otherwise the result would be refused or a
// setting lost on the way back.
QStringList SimOptionArgs(const TSimOptions& o)
{
    QStringList args;
    // A null value, the default argument, marks a flag. Joining with an equals sign keeps each
    // option in one argument, so a text that starts with dashes or contains spaces needs no
    // special care.
    auto add = [&args](const char* name, const QString& value = {}) {
        args << (value.isNull() ? QString::fromLatin1(name) : QString::fromLatin1(name) + QLatin1Char('=') + value);
    };
    // Only the digits are turned to upper case, so 42 becomes "0x2A" and not "0X2A".
    auto hex = [](std::uint32_t n) { return QStringLiteral("0x") + QString::number(n, 16).toUpper(); };
    // Writes the option once per byte, as --fault-silent=0x10 followed by --fault-silent=0x3F,
    // since the setter takes a single command at a time.
    auto bytes = [&](const char* name, const std::set<std::uint8_t>& set) {
        for (const std::uint8_t b : set)
            add(name, hex(b));
    };
    // For the codes read by errorCode, where 0 means no fault and would be refused on the way
    // back.
    auto code = [&](const char* name, std::uint8_t value) {
        if (value != 0)
            add(name, hex(value));
    };
    // Fresh options supply the defaults for fields in which 0 is a meaningful setting, such as a
    // tolerance of 0 that switches the check off.
    const TSimOptions defaults;
    const TBootFaults& f = o.Faults;
    if (!o.Device.isEmpty())
        add("--device", o.Device);
    if (o.UnitSize > 0)
        add("--unit-size", QString::number(o.UnitSize));
    if (o.Pace)
        add("--pace");
    if (o.PageTimeUs != 0)
        add("--page-time-us", QString::number(o.PageTimeUs));
    // The option counts whole milliseconds, so a remainder set directly in the field is dropped:
    // 1500 microseconds go out as 1.
    if (o.EraseTimeUs != 0)
        add("--erase-time-ms", QString::number(o.EraseTimeUs / 1000));
    if (o.AddressErrorCode != defaults.AddressErrorCode)
        add("--address-error-code", hex(o.AddressErrorCode));
    if (o.BitRateTolerancePct != defaults.BitRateTolerancePct)
        add("--bitrate-tolerance", QString::number(o.BitRateTolerancePct));
    // Reset has no word of its own and is expressed by leaving the option out.
    if (o.Start != TBootStart::Reset)
        add("--left-in", o.Start == TBootStart::Inquiry ? QStringLiteral("inquiry") : QStringLiteral("programming"));
    if (o.Wiring != TBoardWiring::None)
        add("--board-wiring", BoardWiringName(o.Wiring));
    // Seventeen significant digits are enough for a double to come back exactly the same, so the
    // noise keeps its probability.
    if (o.LineNoise != 0)
        add("--line-noise", QString::number(o.LineNoise, 'g', 17));
    if (o.NoiseSeed != kDefaultNoiseSeed)
        add("--noise-seed", QString::number(o.NoiseSeed));
    if (o.AppRate != kDefaultAppRate)
        add("--app-rate", QString::number(o.AppRate));
    if (o.RunAfterWrite)
        add("--run-after-write");
    bytes("--fault-wrong-response", f.WrongResponse);
    bytes("--fault-bad-checksum", f.BadChecksum);
    bytes("--fault-silent", f.Silent);
    code("--fault-device-select", f.DeviceSelectError);
    code("--fault-clock-select", f.ClockSelectError);
    code("--fault-bitrate", f.BitRateError);
    // Written without the code helper, because an entry with code 0 is valid here and must not
    // disappear. Address 256 with code 0x53 gives "0x100:0x53".
    for (const auto& [address, error] : f.PageErrors)
        add("--fault-page-error", hex(address) + QLatin1Char(':') + hex(error));
    if (f.NoEndAnswer)
        add("--fault-no-end-answer");
    if (f.MissConfirmations > 0)
        add("--fault-miss-confirm", QString::number(f.MissConfirmations));
    if (f.AdapterMaxRate > 0)
        add("--fault-adapter-max-rate", QString::number(f.AdapterMaxRate));
    if (f.ExtraZeros > 0)
        add("--fault-extra-zeros", QString::number(f.ExtraZeros));
    if (f.NoiseBytes > 0)
        add("--fault-noise", QString::number(f.NoiseBytes));
    if (f.SizeEchoReversed)
        add("--fault-size-echo-reversed");
    if (f.WrongEchoAt >= 0)
        add("--fault-wrong-echo", QString::number(f.WrongEchoAt));
    if (f.EchoStopAfter >= 0)
        add("--fault-echo-stop", QString::number(f.EchoStopAfter));
    if (o.WrongRatePct != 0)
        add("--fault-wrong-rate", QString::number(o.WrongRatePct));
    // Tests whether an address is present, not whether it is non-zero, so a fault at address 0 is
    // written too.
    if (f.WeakCell)
        add("--fault-weak-cell", hex(*f.WeakCell));
    if (f.CancelPage)
        add("--fault-cancel-page", hex(*f.CancelPage));
    if (f.StaleByte)
        add("--fault-stale-byte", hex(*f.StaleByte));
    code("--fault-read-error", f.ReadError);
    bytes("--fault-command-error", f.CommandError);
    if (o.BabbleMs > 0)
        add("--fault-babble", QString::number(o.BabbleMs));
    if (o.HangupAfterPages > 0)
        add("--fault-hangup-after-pages", QString::number(o.HangupAfterPages));
    // The first equals sign is the one put in by add, so further ones inside the text survive the
    // way back.
    if (!o.AppFaultText.isEmpty())
        add("--fault-app-text", o.AppFaultText);
    return args;
}

// Compares with the names from BoardWiringName, so the spelling is kept in one place. On false,
// wiring is left unchanged.
bool ParseBoardWiring(const QString& text, TBoardWiring& wiring)
{
    // A new wiring has to be added to this list as well as to the switch in BoardWiringName,
    // otherwise its name is never recognised.
    for (const TBoardWiring w : {TBoardWiring::None, TBoardWiring::DtrReset, TBoardWiring::RtsReset}) {
        if (text == BoardWiringName(w)) {
            wiring = w;
            return true;
        }
    }
    return false;
}

// Gives the spelling that ParseBoardWiring accepts, which SimOptionArgs relies on.
QString BoardWiringName(TBoardWiring wiring)
{
    switch (wiring) {
    case TBoardWiring::DtrReset: return QStringLiteral("dtr-reset");
    case TBoardWiring::RtsReset: return QStringLiteral("rts-reset");
    case TBoardWiring::None: break;
    }
    // Reached for None, and also for any value without a case of its own.
    return QStringLiteral("none");
}

// Makes the private helper's wording available to callers with an option name of their own. The
// listed names repeat those of BoardWiringName and have to follow them.
QString BoardWiringError(const QString& option, const QString& value)
{
    return Bad(option, value, "a wiring: dtr-reset, rts-reset or none");
}

QString SimOptionsHelp()
{
    QString text;
    for (const TOptionSpec& spec : Specs()) {
        QString left = QLatin1String(spec.Name);
        if (spec.Value)
            left += QLatin1Char(' ') + QLatin1String(spec.Value);
        // The negative width left-aligns name and placeholder in 30 columns. A longer one is not
        // cut but pushes its help text to the right.
        text += QStringLiteral("  %1 %2\n").arg(left, -30).arg(QLatin1String(spec.Help));
    }
    return text;
}

// Device has priority and is not backed up by the model: an unknown key fails even when ModelRow
// is valid.
int SimCatalogueIndex(const TSimOptions& options)
{
    const TCpuDb db;
    if (!options.Device.isEmpty())
        return db.IndexOfManage(options.Device);
    const auto& models = BoardModels();
    // Options can also be filled in without the parser, so the row is checked here. The check has
    // to precede the cast to size_t, which would turn -1 into a huge index.
    if (options.ModelRow < 0 || options.ModelRow >= static_cast<int>(models.size()))
        return -1;
    return db.IndexOfManage(QString::fromLatin1(models[static_cast<std::size_t>(options.ModelRow)].ManageName));
}

// Fills the device in steps that build on each other: catalogue data, family data, unit size,
// erase blocks, then the check of the cancelled page. On a failure after the lookup the device is
// left partly filled and must not be used. Of the faults only CancelPage is looked at, and none is
// copied into the device, so passing them on is up to the caller.
bool MakeBootDevice(const TSimOptions& options, TBootDevice& device, QString* error)
{
    const int index = SimCatalogueIndex(options);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("no catalogue device for the chosen board model or device");
        return false;
    }
    // The index came from another TCpuDb object inside SimCatalogueIndex, so this relies on every
    // instance listing its entries in the same order. It is declared before info so that it
    // outlives that reference.
    const TCpuDb db;
    const TCpuInfo& info = db.GetItem(index);
    // Clears whatever an earlier call left, so lists and unit size do not carry over from another
    // device.
    device = TBootDevice{};
    // Every protocol other than 2 is treated as generation 1, which needs no family row and keeps
    // the default UnitSize of TBootDevice unless the options set one.
    device.Generation = info.Protocol == 2 ? 2 : 1;
    // RomEnd is the last address, not the one after it: 0x1FFFF gives a size of 0x20000 bytes.
    device.FlashSize = static_cast<std::uint32_t>(info.RomEnd) + 1;
    device.UserMat = {{static_cast<std::uint32_t>(info.RomStart), static_cast<std::uint32_t>(info.RomEnd)}};
    device.AddressErrorCode = options.AddressErrorCode;
    device.BitRateTolerancePct = options.BitRateTolerancePct;
    device.PageTimeUs = options.PageTimeUs;
    device.EraseTimeUs = options.EraseTimeUs;
    device.Start = options.Start;
    // The states of --left-in belong to the inquiry protocol, so they are refused rather than
    // ignored for generation 1.
    if (device.Generation != 2 && options.Start != TBootStart::Reset) {
        if (error)
            *error = QStringLiteral("--left-in needs a device of the inquiry generation; %1 has no such state")
                         .arg(Cp932ToUtf16(info.ManageName));
        return false;
    }
    if (device.Generation == 2) {
        const TFamily* family = nullptr;
        for (const TFamily& f : Families()) {
            if (info.ManageName == f.ManageName)
                family = &f;
        }
        if (family == nullptr) {
            if (error)
                *error = QStringLiteral("no boot program model for %1").arg(Cp932ToUtf16(info.ManageName));
            return false;
        }
        // Copies the list before appending, so the static table is not changed. For CPU2378 the
        // result is F377 followed by F378, the catalogue's own device.
        device.Devices = family->Devices;
        device.Devices.push_back({family->Code, info.DeviceName});
        device.ClockModes = family->ClockModes;
        device.Ratios = family->Ratios;
        device.OperatingRanges = family->OperatingRanges;
        device.InputRange = family->InputRange;
        device.UnitSize = family->UnitSize;
    }
    // Comes after the family data, so that the option wins over the family's unit, and before the
    // erase blocks and the page check, which both use the final size.
    if (options.UnitSize > 0) {
        if (static_cast<std::uint32_t>(options.UnitSize) > device.FlashSize) {
            if (error)
                *error = QStringLiteral("--unit-size %1 is larger than the flash (%2 bytes)")
                             .arg(options.UnitSize)
                             .arg(device.FlashSize);
            return false;
        }
        // Fits 16 bits for parsed options, as --unit-size accepts at most 65535; code that sets
        // the field directly has to keep to that limit.
        device.UnitSize = static_cast<std::uint16_t>(options.UnitSize);
    }
    // Needs both UserMat and the final UnitSize, so it cannot move further up.
    device.EraseBlocks = DefaultEraseBlocks(device.UserMat, device.UnitSize);
    // A page that no frame can address would leave the fault without effect, and the test that
    // asked for it passing for the wrong reason.
    if (const auto page = options.Faults.CancelPage) {
        // The whole page has to lie in one area: with a unit of 128, page 0x100 needs 0x17F to be
        // at most Upper. The sum is made in 64 bits, since with a unit of 3 the page 0xFFFFFFFF
        // would wrap to an end of 1 and seem to fit.
        const bool inMat = std::any_of(device.UserMat.begin(), device.UserMat.end(), [&](const TSimRange& area) {
            return *page >= area.Lower && std::uint64_t{*page} + device.UnitSize - 1 <= area.Upper;
        });
        const auto hex = [](std::uint32_t n) { return QStringLiteral("0x") + QString::number(n, 16).toUpper(); };
        QString problem;
        // The generation is tested first, as a device without pages makes the other two questions
        // meaningless. Alignment is counted from address 0: 0x80 starts a page with a unit of 128,
        // but not with 256.
        if (device.Generation != 2)
            problem = QStringLiteral("--fault-cancel-page needs a device of the inquiry generation; %1 takes no pages")
                          .arg(Cp932ToUtf16(info.ManageName));
        else if (*page % device.UnitSize != 0)
            problem = QStringLiteral("--fault-cancel-page %1 is not the start of a page (the unit is %2 bytes)")
                          .arg(hex(*page))
                          .arg(device.UnitSize);
        else if (!inMat)
            problem = QStringLiteral("--fault-cancel-page %1 is outside the user flash (%2 to %3)")
                          .arg(hex(*page), hex(device.UserMat.front().Lower), hex(device.UserMat.back().Upper));
        if (!problem.isEmpty()) {
            if (error)
                *error = problem;
            return false;
        }
    }
    return true;
}
