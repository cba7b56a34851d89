// pelwin-sim: one simulated board on a pseudo-terminal, for trying Pelwin without hardware.

#include "catalogue/H8Ctrl.h"
#include "sim/SimBoard.h"
#include "sim/SimDump.h"
#include "sim/SimOptions.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <signal.h>

namespace {

void PrintError(const QString& text)
{
    std::fprintf(stderr, "pelwin-sim: %s\n", text.toLocal8Bit().constData());
}

// The limits and defaults quoted here are plain text, while the checks in main hold their own
// copies (5 to 86400 with 0 allowed, 1 to 3600, default 60), so a change to one needs the other.
// The options shared with the simulator's parser are appended from SimOptionsHelp.
QString Usage()
{
    return QStringLiteral(
               "Usage: pelwin-sim [options]\n"
               "Serves one simulated board on a pseudo-terminal. Prints \"<COM name> <device path>\" when ready,\n"
               "serves until a write or an erase has completed and the line has been quiet for a second, the line\n"
               "is hung up, or SIGINT/SIGTERM. A board whose session ended otherwise (a failed check, a tool that\n"
               "stopped early) keeps its state and serves on, as a board that was not reset does, until the line\n"
               "has been idle for the idle time; so does one that no tool ever opened. Exits 0 when a complete\n"
               "write was received or the erased flash checked blank. With --run-after-write the board runs\n"
               "the written program after a complete write and serves until the line is hung up or a signal.\n\n"
               "Options:\n"
               "  --dump FILE                    write the flash at the end (S-records for .mot/.s/.srec, else binary;\n"
               "                                 for a generation-1 device the received program)\n"
               "  --idle-time S                  unless a write completes, serve until the line has been idle S\n"
               "                                 seconds, from the start or the last byte (5 to 86400, default 60;\n"
               "                                 0: until a signal)\n"
               "  --no-register                  do not register a COM name (the line then shows \"-\")\n"
               "  --wiring W                     the same as --board-wiring W (below). A pseudo-terminal carries no\n"
               "                                 modem lines: the board here never sees the tool's DTR and RTS and\n"
               "                                 starts in boot mode, as an unwired board does\n"
               "  --next-board-after S           a fixture's change of boards: S seconds (1 to 3600) after a complete\n"
               "                                 write the board is taken off the line, which stays but carries\n"
               "                                 nothing, and S seconds later a fresh blank board in boot mode is put\n"
               "                                 on; serves board after board until a signal or the idle time\n"
               "  --replug-after S               the same with an adapter on each board: S seconds after a complete\n"
               "                                 write the line hangs up and its COM name goes; S seconds later a\n"
               "                                 fresh board comes on a new pseudo-terminal under the lowest free COM\n"
               "                                 name (the one before, unless taken) and its line is printed again\n"
               "  --help                         show this text\n")
           + SimOptionsHelp();
}

// How one board makes way for the next, for a station that writes board after board.
enum class TBoardChange { None, NextBoard, Replug };

// Prints the ready line that a calling script waits for. The "-" keeps the line at two fields when
// no COM name exists, and the flush is needed because stdout into a pipe is block buffered, so the
// reader would otherwise see nothing while the board serves.
void PrintLine(const TSimBoard& board)
{
    const QString com = board.ComName().isEmpty() ? QStringLiteral("-") : board.ComName();
    std::printf("%s %s\n", com.toLocal8Bit().constData(), board.DevicePath().toLocal8Bit().constData());
    std::fflush(stdout);
}

// Doubles as the sleep of the polling loops: sigtimedwait returns the signal's number when one is
// pending or arrives, and -1 once `wait` has passed. It relies on main having blocked the signals
// in the set.
bool Stopped(const sigset_t& stopSignals, const timespec& wait) { return sigtimedwait(&stopSignals, nullptr, &wait) > 0; }

// Serves board after board: each complete write is followed by the change of boards, until a
// signal or the idle time. 0 when at least one write completed; `contents` gets the last
// complete board's flash.
int ServeBoards(std::unique_ptr<TSimBoard>& board, const TSimOptions& options, TBoardChange change, int seconds,
                int idleSeconds, const sigset_t& stopSignals, std::vector<std::uint8_t>& contents)
{
    using Clock = std::chrono::steady_clock;
    // 100 ms in nanoseconds: the pace of the loop and the longest a signal waits in the change of
    // boards below.
    const timespec tick{0, 100000000};
    int completed = 0;
    // When the board on the line completed its write; while it has not, none.
    bool done = false;
    Clock::time_point completedAt{};
    for (;;) {
        if (Stopped(stopSignals, tick) || board->HungUp())
            break;
        if (!board->WriteCompleted()) {
            // A repair after the end frame (block erasures) opens the write again: the change
            // of boards waits for its own end.
            done = false;
            // Zero turns the idle limit off. The largest limit accepted by main, 86400 s, becomes
            // 86400000 ms, which still fits an int.
            if (idleSeconds > 0 && board->WaitQuiet(idleSeconds * 1000, 0))
                break;
            continue;
        }
        // Runs once per completion, not once per tick, and fixes the moment from which the delay
        // counts. The contents are copied now because the board that holds them is about to be
        // cleared or replaced.
        if (!done) {
            done = true;
            completedAt = Clock::now();
            ++completed;
            contents = board->Device().Generation == 1 ? board->ReceivedProgram() : board->Flash();
        }
        // Keeps polling instead of sleeping through the delay, so that signals, a hang-up and a
        // reopened write are still noticed. With 5 seconds, a write completed at 0 s sees its
        // board go at about 5 s and the next one come at about 10 s.
        if (Clock::now() - completedAt < std::chrono::seconds(seconds))
            continue;
        // The next board must earn its own completion; left set, its write would be neither
        // counted nor copied, and its delay would run from the old time.
        done = false;
        if (change == TBoardChange::NextBoard)
            board->TakeBoardOff();
        else
            board->HangUp();
        const Clock::time_point back = Clock::now() + std::chrono::seconds(seconds);
        bool stopped = false;
        // The gap is waited out in ticks so that a signal cuts it short. HungUp is not asked here,
        // as a replug has just hung up the line itself.
        while (!stopped && Clock::now() < back)
            stopped = Stopped(stopSignals, tick);
        if (stopped)
            break;
        if (change == TBoardChange::NextBoard) {
            board->PutFreshBoardOn();
            std::fprintf(stderr, "pelwin-sim: a fresh board is on the line\n");
            std::fflush(stderr);
            continue;
        }
        // The new object is built while the old one still exists, and the assignment then destroys
        // the old one, so the old board is stopped first and is gone before the new one starts.
        // `board` is the caller's pointer: main goes on to stop whichever board is in it last.
        board->Stop();
        board = std::make_unique<TSimBoard>(options);
        QString error;
        if (!board->Start(&error)) {
            PrintError(error);
            break;
        }
        PrintLine(*board);
    }
    return completed > 0 ? 0 : 1;
}

} // namespace

// Reads the options, blocks the stop signals, starts the board, and serves it either in the loop
// below or through ServeBoards when a change of boards is asked for. Both ways leave the flash or
// received program in `contents` for the dump. The exit code is 0 for a completed write or erase,
// and 1 for a bad option, a failed start, a failed dump or no completion.
int main(int argc, char* argv[])
{
    // Has to exist before arguments() is called, which reads the command line through the
    // application object.
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    TSimOptions options;
    options.RegisterComName = true;
    QString dumpFile;
    int idleSeconds = 60;
    TBoardChange change = TBoardChange::None;
    int changeSeconds = 0;
    // An option's value may follow in the next argument or after "=". In the first form the branch
    // moves `i` on itself, so "--idle-time 30" uses up two arguments and "--idle-time=30" one.
    for (int i = 1; i < args.size(); ++i) {
        // Refers to the element, not to the index, so it still names the option after a branch has
        // moved `i` on to the value.
        const QString& arg = args[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(Usage().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (arg == QLatin1String("--no-register")) {
            options.RegisterComName = false;
            continue;
        }
        if (arg == QLatin1String("--idle-time") || arg.startsWith(QLatin1String("--idle-time="))) {
            // With neither "=" nor a further argument the value is a null string, which fails the
            // number check below and is reported as ''.
            const QString value = arg.contains(QLatin1Char('=')) ? arg.section(QLatin1Char('='), 1)
                                  : i + 1 < args.size()          ? args[++i]
                                                                 : QString();
            bool ok = false;
            // toInt gives 0 for text that is no number, and 0 is a valid setting here (no idle
            // limit), so `ok` has to be tested as well.
            idleSeconds = value.toInt(&ok);
            // A tool falls silent for seconds inside a session (the matching's drain, a time-out),
            // so a shorter idle time would leave it mid-write.
            if (!ok || (idleSeconds != 0 && idleSeconds < 5) || idleSeconds > 86400) {
                PrintError(QStringLiteral("--idle-time: '%1' is not 0 or a time in seconds from 5 to 86400").arg(value));
                return 1;
            }
            continue;
        }
        if (arg == QLatin1String("--dump") || arg.startsWith(QLatin1String("--dump="))) {
            // The prefix "--dump=" is 7 characters long; everything after it is the name,
            // including any further "=".
            if (arg.startsWith(QLatin1String("--dump=")))
                dumpFile = arg.mid(7);
            else if (i + 1 < args.size())
                dumpFile = args[++i];
            if (dumpFile.isEmpty()) {
                PrintError(QStringLiteral("--dump needs a file name"));
                return 1;
            }
            continue;
        }
        if (arg == QLatin1String("--next-board-after") || arg.startsWith(QLatin1String("--next-board-after=")) ||
            arg == QLatin1String("--replug-after") || arg.startsWith(QLatin1String("--replug-after="))) {
            // The part before the first "=", or the whole argument without one: "--replug-after=5"
            // and "--replug-after 5" both give "--replug-after", used in the message and to choose
            // the kind of change.
            const QString name = arg.section(QLatin1Char('='), 0, 0);
            const QString value = arg.contains(QLatin1Char('=')) ? arg.section(QLatin1Char('='), 1)
                                  : i + 1 < args.size()          ? args[++i]
                                                                 : QString();
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 1 || seconds > 3600) {
                PrintError(QStringLiteral("%1: '%2' is not a time in seconds from 1 to 3600").arg(name, value));
                return 1;
            }
            // The first of the two options sets `change`, so any second one is refused, the same
            // option repeated included.
            if (change != TBoardChange::None) {
                PrintError(QStringLiteral("--next-board-after and --replug-after exclude each other"));
                return 1;
            }
            change = name == QLatin1String("--replug-after") ? TBoardChange::Replug : TBoardChange::NextBoard;
            changeSeconds = seconds;
            continue;
        }
        if (arg == QLatin1String("--wiring") || arg.startsWith(QLatin1String("--wiring="))) {
            const QString value = arg.contains(QLatin1Char('=')) ? arg.section(QLatin1Char('='), 1)
                                  : i + 1 < args.size()          ? args[++i]
                                                                 : QString();
            if (!ParseBoardWiring(value, options.Wiring)) {
                PrintError(BoardWiringError(QStringLiteral("--wiring"), value));
                return 1;
            }
            continue;
        }
        QString error;
        // Reached only by arguments that none of the branches above took, so an option is unknown
        // only when the shared parser does not know it either. The `continue` belongs to the
        // argument loop, not to the switch.
        switch (ParseSimOption(args, i, options, &error)) {
        case TSimOptionResult::Taken:
            continue;
        case TSimOptionResult::Invalid:
            PrintError(error);
            return 1;
        case TSimOptionResult::NotSimOption:
            PrintError(QStringLiteral("unknown option '%1' (see --help)").arg(arg));
            return 1;
        }
    }

    // The signals are taken synchronously below; the board's thread inherits the mask.
    sigset_t stopSignals;
    // While blocked, a signal that arrives between two waits stays pending until the next
    // sigtimedwait takes it. Unblocked, its default action would end the process on the spot,
    // before the board is stopped and the dump written.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Other programs open the board, so it stays on its pseudo-terminal, where no modem lines
    // reach it: wired or not, it starts in boot mode (said below).
    TSimOptions unwired = options;
    // Only the copy loses its wiring: `options` keeps what was asked for, so that the notice below
    // can name it. Boards made later by ServeBoards get this copy too.
    unwired.Wiring = TBoardWiring::None;
    auto board = std::make_unique<TSimBoard>(unwired);
    QString error;
    if (!board->Start(&error)) {
        PrintError(error);
        return 1;
    }
    PrintLine(*board);
    // The notice goes to stderr, which leaves stdout to the ready lines that scripts read.
    if (options.Wiring != TBoardWiring::None) {
        std::fprintf(stderr, "pelwin-sim: a pseudo-terminal carries no modem lines: the %s board cannot see DTR and "
                             "RTS and starts in boot mode\n",
                     BoardWiringName(options.Wiring).toLocal8Bit().constData());
        std::fflush(stderr);
    }
    const bool generation1 = board->Device().Generation == 1;
    std::vector<std::uint8_t> contents;
    bool completed = false;
    if (change != TBoardChange::None) {
        // Turns the exit code back into a flag. `contents` stays empty if no board completed a
        // write.
        completed = ServeBoards(board, unwired, change, changeSeconds, idleSeconds, stopSignals, contents) == 0;
        board->Stop();
    } else {
        // The board is done once a write or erase has completed. Anything else leaves it in the
        // state it reached, for the next tool, as long as tools keep coming.
        const timespec tick{0, 100000000};
        bool announced = false;
        for (;;) {
            if (sigtimedwait(&stopSignals, nullptr, &tick) > 0 || board->HungUp())
                break;
            // The `continue` at the end skips the quiet and idle checks, so while the write counts
            // as complete only a signal or a hang-up ends the loop.
            if (board->WriteCompleted() && options.RunAfterWrite) {
                // The written program runs on, as a board does until it is switched off.
                if (!announced) {
                    std::fprintf(stderr, "pelwin-sim: a complete write: the written program runs at %u bit/s once the tool is "
                                         "quiet, until SIGINT or SIGTERM\n",
                                 static_cast<unsigned>(options.AppRate));
                    std::fflush(stderr);
                    announced = true;
                }
                continue;
            }
            if (board->WriteCompleted()) {
                // The tool's checks follow the end of a write; the board serves them until the line
                // has been quiet for a second.
                const timespec poll{0, 0};
                // The zero timeout makes sigtimedwait a mere check for a pending signal, as the
                // waiting is done by WaitQuiet. A signal leaves only this inner loop; the drain
                // and the outer break still follow.
                while (!board->WaitQuiet(1000, 100)) {
                    if (sigtimedwait(&stopSignals, nullptr, &poll) > 0)
                        break;
                }
                board->WaitDrained(2000);
                break;
            }
            // Idle from the start as well: a board that no tool ever opened ends too.
            if (idleSeconds > 0 && board->WaitQuiet(idleSeconds * 1000, 0))
                break;
        }
        // Taken before Stop and whatever ended the loop, so after a signal, a hang-up or the idle
        // time the dump shows the state that the board had reached.
        completed = board->WriteCompleted();
        contents = generation1 ? board->ReceivedProgram() : board->Flash();
        board->Stop();
    }

    // The dump does not depend on a completed write, but failing to write it makes the exit code 1
    // even after one.
    if (!dumpFile.isEmpty()) {
        std::uint32_t base = 0;
        // A generation-1 dump holds just the received program, so its addresses start at the
        // WrCtrlAddr of the device's catalogue entry. For the others it is the flash, counted from
        // 0.
        if (generation1) {
            const TCpuDb db;
            base = static_cast<std::uint32_t>(db.GetItem(SimCatalogueIndex(options)).WrCtrlAddr);
        }
        if (!WriteSimDump(dumpFile, contents, base, &error)) {
            PrintError(error);
            return 1;
        }
    }
    return completed ? 0 : 1;
}
