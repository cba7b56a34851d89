#pragma once
// The complete write of an S-record file: the write request, the sequence from opening the
// port to the end of programming, and its phases. The window, the command line and the
// tests derive from it and supply the view operations.

#include "image/ProgramFiles.h"
#include "platform/CommApi.h"
#include "production/SerialNumber.h"
#include "protocol/BootProtocol.h"
#include "writer/LineSequence.h"
#include "writer/MonitorResult.h"
#include "writer/Verify.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

class TCommX;
class TCustomCommX;

// COM<portNo> set up as a run opens it, not yet open: 9600 bit/s for the matching, 8N1, no
// flow control; on `api` (null: the system's backends).
std::unique_ptr<TCommX> PortAsARunOpensIt(QObject* owner, std::shared_ptr<comm::ICommApi> api, int portNo);

class TFlashWriter : public TBootProtocol {
    Q_DECLARE_TR_FUNCTIONS(TFlashWriter)

public:
    explicit TFlashWriter(TWriteState& state);

    // The write button: locks the controls, resolves the model, checks the file, runs the
    // write, and unlocks the controls however it ended. Exceptions of the sequence pass on.
    // AutoModelRow leaves the model to the board's answers.
    void WriteRequest(std::int32_t modelIndex);

    // One complete write. mode 0 asks for the file when the device is ready; otherwise fName
    // is the file. Always 0.
    std::int32_t Cpu_WriteFlashSeq(std::int32_t mode, const QString& fName);

    // The erase command: locks the controls, resolves the model and runs the erase, unlocking
    // the controls however it ended. Exceptions of the sequence pass on.
    void EraseRequest(std::int32_t modelIndex);
    // Everything a write does up to the transition H'40, which erases the user MAT, then the
    // user MAT blank check. Always 0.
    std::int32_t Cpu_EraseFlashSeq();

    // Starts the written program without writing: opens the port and runs After (which
    // releases the board from reset with its boot mode off), then closes the port.
    void ResetRequest();

    // Watches the board's program without writing: opens the port, runs After when there is
    // one (starting the program), then watches as Monitor asks until the watch ends.
    void MonitorRequest();
    // Text for the board's program while a watch of this writer runs; false when none does.
    bool SendToBoard(const QByteArray& bytes);
    // The port of State.ComPortName opened as a run opens it (9600 bit/s, 8N1, no flow
    // control), for a view that watches the board on its own (the window's terminal) and
    // hands it to a TSerialMonitor; null with the reason in *error when it cannot be opened.
    std::unique_ptr<TCustomCommX> OpenPortForWatching(QString* error) const;

    // How the last write or erase ended, for views that report it (exit status, summaries).
    const TRunResult& LastRun() const { return LastRun_; }

    void SetTargetModel(std::int32_t index);
    // Loads the file into the flash image; the number of present pages, or -1.
    std::int32_t LoadFlashImage(const QString& fName);
    // Loads and downloads the write-control program of a generation-1 device.
    bool SendWrCtrlProgram();

    // The folder of the running executable, then parent (if any), then folder, each followed
    // by a separator.
    static QString ExeSubFolderPath(const QString& folder, const QString& parent);

    // The serial backend of the ports the write opens; none takes the termios one on the COM
    // device map. Tests give a recording one.
    std::shared_ptr<comm::ICommApi> CommApi;

    // The board's reset and boot-mode lines. Before runs once the port is open, ahead of the
    // matching and of every retry; After runs after a complete write or erase, the port still
    // open. Either one needs a line with modem signals.
    TLineSequence Before;
    TLineSequence After;
    // How many more times a board that failed in a way a fresh start can cure is reset
    // (through Before) and written again; the rate drops a step when the failure came at or
    // after the switch to the new rate.
    int Retries = 0;
    // The port's name in the disconnection line where the COM name is not what the user gave
    // (a network port's URL); empty: the COM name.
    QString PortDisplayName;
    // The port as the lines about it name it: PortDisplayName, else the COM name.
    QString PortName() const { return PortDisplayName.isEmpty() ? State.ComPortName : PortDisplayName; }
    // The files a write merges into one image; empty: State.TargetFileName alone, at the
    // state's binary base.
    TProgramFiles Files;
    // The serial number each write puts into its board: taken before the port opens, once the
    // files are checked, and never given again, also when the board fails. None: no number.
    std::optional<TSerialSettings> Serial;
    // Where each write is put on record before its port opens, taking Serial.Series' number
    // with it; null: no record kept here (nor a series' number to be had).
    class TRunLedger* Ledger = nullptr;

    // What a file's data outside the flash does to a write: refuses it (the default), or is
    // left out (the command line's --outside skip).
    TOutsidePolicy Outside = TOutsidePolicy::Refuse;

    // The board's program watched after a complete write and its after-sequence, on the port
    // the write held; Rate 0: not watched.
    TMonitorSettings Monitor;

protected:
    // A line the board's program sent, as it is shown; the default logs it.
    virtual void MonitorLine(const QString& text, const QDateTime& time);
    // The files hold data outside the flash and Outside refuses it: whether the user agrees to
    // write them without it. The default does not ask (a command line's word is Outside).
    virtual bool ConfirmOutsideSkip() { return false; }
    // After a complete write with Monitor.Rate set, the port still open: the default watches
    // until the watch ends (a command line); a window takes the port over instead.
    virtual void MonitorAfterWrite();
    // Gives up the open port of the run to whoever watches the board next; null when none is
    // open.
    std::unique_ptr<TCustomCommX> TakePort();
    // Watches the board on `port` as Monitor asks, logs how the watch ended, and records it in
    // the run's result.
    void RunMonitor(std::unique_ptr<TCustomCommX> port);

    // The work on the open port around a write: BeforeMatching runs once the port is open,
    // and false ends the try there; WriteSequenceEnded runs after the sequence, the port still
    // open, unless it was lost or interrupted.
    virtual bool BeforeMatching();
    virtual void WriteSequenceEnded();

protected:
    // The run under way, as far as it has come; a test view can stand in for a sequence's outcome.
    TRunResult& CurrentRun() { return LastRun_; }

private:
    struct TPageRun {
        std::int32_t PresentPages = 0;
        std::int32_t PagesDone = 0;
        double ProgressStep = 0.0;
        QString FileName;
    };
    // Whether and how a failed try may be started again.
    enum class TRetry { No, SameRate, LowerRate };
    // How the board answered a programming frame.
    enum class TFrameAnswer { Acknowledged, Checksum, AddressError, ProgramError, TimedOut };

    bool ProgramPages(TPageRun& run);
    // Sends the image's page at `address` and awaits its acknowledgement, resending a frame
    // refused for its checksum; false with the failure's line.
    bool ProgramPage(std::uint32_t address);
    // Counts the page at `address` as the board's, once however often it is sent.
    void PageAcknowledged(std::uint32_t address);
    TFrameAnswer AwaitFrameAnswer(std::int32_t ticks);
    // Sends a frame (by `send`) and awaits its answer for `ticks`; a frame refused for its
    // checksum arrived damaged and is sent again, up to 3 times, each resend
    // logged with the frame's address.
    TFrameAnswer ExchangeFrame(std::uint32_t address, std::int32_t ticks, const std::function<void()>& send);
    bool RunSequence(const TLineSequence& sequence);
    // A run on the board's program without a write (a reset, a watch): opens the port, runs
    // After (a reset needs one), then `then`, the port still open.
    void RunOnProgram(TRunResult::TKind kind, const std::function<void()>& then);
    // Logs that the port cannot drive its lines; false.
    bool LinesRefused();
    // Runs `attempt` once, then again after each failure a fresh start can cure, as Retries
    // allows.
    void RunTries(const std::function<void()>& attempt);
    bool CanRetry() const;
    // The next rate below `rate` that the model's serial unit makes; 0 when there is none.
    std::int32_t LowerBitRate(std::int32_t rate) const;
    // --speed fastest: State.BitRate from the model's clock, once the model is known; false
    // (with its line) when no exact rate lies within the limit.
    bool ChooseFastestRate();
    void NoteFailure(TRetry retry);
    // A failure with no answer or a garbled one: retried, a step lower once past the switch.
    TRetry CuredByRestart() const;
    // The files a write of fName loads: Files, or fName alone.
    TProgramFiles FilesOfRun(const QString& fName) const;
    // Their names as the lines about the write give them: "boot.mot + app.bin".
    QString FileNamesOfRun(const QString& fName) const;
    bool CheckFileBeforePort(const QString& fName);
    // The run's serial number taken (or the one given checked); false with its line logged.
    bool TakeSerialNumber();
    // The run put on record through Ledger, its series' number taken; false with its line logged.
    bool PutRunOnRecord();
    // The run's files loaded into the image, the serial number patched in, and what the board
    // is given noted in the run's result; false (with its lines) when the write ends there.
    bool LoadRunImage(TPageRun& run);
    void WriteOnce(std::int32_t mode, const QString& fName);
    void EraseOnce();
    // The status panel's "0xAAAAAA-0xBBBBBB" of the bytes being sent or read.
    void ShowAddressRange(std::uint32_t address, std::uint32_t count);
    // True when the board acknowledged the end frame; then the completion line names `files`,
    // unless they are empty (a repair's end frame).
    bool EndProgramming(const QString& files);
    // The check after the end frame, in the mode of LastRun_; records its outcome.
    void VerifyWrite();
    bool VerifyBySum();
    bool VerifyByRead();
    // A byte the read-back found different from the image.
    struct TWrongByte {
        std::uint32_t Address = 0;
        std::uint8_t Written = 0;
        std::uint8_t Read = 0;
    };
    // Reads `reads` back and gathers every byte that differs; false (with its line) when a
    // read failed.
    bool ReadBack(const std::vector<TReadBlock>& reads, std::vector<TWrongByte>& wrong);
    // Erases the erase blocks `numbers` and programs the image's pages in them again, up to
    // the end frame; false with the failure's line.
    bool RewriteBlocks(const std::vector<int>& numbers);
    // The files of the run loaded as the write will load them, for the device of the state
    // (`deviceKnown`) or, before a board has chosen its model, the widest flash of them. Data
    // outside the flash is refused, or left out where the user's word (Outside, or the view's
    // answer) allows it. False with the loader's lines.
    bool CheckFilesFor(const QString& fName, bool deviceKnown);
    // Resolves the model of a write or erase request, or leaves it to the board.
    void SelectRequestedModel(std::int32_t modelIndex);
    // The bit rate and the port's name, once for all tries, before anything is opened; false
    // (with its line) when the run ends there.
    bool SessionChosen();
    // The before-sequence and the bit-rate matching; false when the try ends there.
    bool StartSession();
    // A run on AutoModelRow: the model fitting the devices the board reports, or for an
    // older-generation board the one model of that generation. False (with the line that
    // says why) when none or several fit.
    bool ChooseModelByDevices();
    bool ChooseOlderGenerationModel();
    void UseDecidedModel(int row);
    // After a failed device check: the line naming the models the board's devices belong to.
    void HintFittingModels();
    // Every way out of a run: the port released, the status panel emptied, Busy cleared.
    void CleanUp();
    // Runs a write or erase sequence; a port that vanished under it ends the run with the
    // disconnection line, otherwise the view's end-of-sequence step follows.
    void RunUnlessPortGone(const std::function<void()>& sequence);
    void RunEraseSequence();
    // The steps of a write up to the end of programming; returns as soon as a step ends it.
    void RunWriteSequence(std::int32_t mode, const QString& fName);
    // Opens the port of State.ComPortName at 9600 bit/s, once for all tries.
    bool OpenPort();
    // The port of State.ComPortName set up as a run opens it, not yet open; a name without a
    // port number throws std::invalid_argument.
    std::unique_ptr<TCommX> PortOnChosenName(QObject* owner) const;
    // From the device inquiry to the transition H'40; `beforeTransition`, when given, may end
    // the run just before it (false, with its lines).
    bool PrepareInquiryDevice(const std::function<bool()>& beforeTransition = {});
    void ReleasePort();

    TPageFrame Frame{};
    TRunResult LastRun_;
    // The model of the last request, and whether the board's answers choose it.
    std::int32_t RequestedModel_ = -1;
    bool AutoModel_ = false;
    TRetry Retry_ = TRetry::No;
    // A frame of this run was sent again or the run was retried: the line damages bytes.
    bool LineErrors_ = false;
    // The image's pages the board acknowledged in this run.
    std::set<std::uint32_t> Acknowledged_;
    // The outside policy of the run under way: Outside, or Skip once the view agreed.
    TOutsidePolicy RunOutside_ = TOutsidePolicy::Refuse;
    class TSerialMonitor* Watching_ = nullptr;
};
