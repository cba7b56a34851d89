#pragma once
// The complete write of an S-record file: the write request, the sequence from opening the
// port to the end of programming, and its phases. The window, the command line and the
// tests derive from it and supply the view operations.

#include "platform/CommApi.h"
#include "protocol/BootProtocol.h"

#include <QString>

#include <cstdint>
#include <memory>

class TFlashWriter : public TBootProtocol {
public:
    explicit TFlashWriter(TWriteState& state);

    // The write button: locks the controls, resolves the model, checks the file, runs the
    // write, and unlocks the controls however it ended. Exceptions of the sequence pass on.
    void WriteRequest(std::int32_t modelIndex);

    // One complete write. mode 0 asks for the file when the device is ready; otherwise fName
    // is the file. Always 0.
    std::int32_t Cpu_WriteFlashSeq(std::int32_t mode, const QString& fName);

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

protected:
    // The view's work on the open port around a write (the command line's reset and mode
    // lines). BeforeMatching runs once the port is open, and false ends the write there;
    // WriteSequenceEnded runs after the sequence, the port still open, unless it was lost.
    virtual bool BeforeMatching() { return true; }
    virtual void WriteSequenceEnded() {}

private:
    struct TPageRun {
        std::int32_t PresentPages = 0;
        std::int32_t PagesDone = 0;
        double ProgressStep = 0.0;
        QString FileName;
    };
    bool ProgramPages(TPageRun& run);
    void EndProgramming(const TPageRun& run);
    // The steps of a write up to the end of programming; returns as soon as a step ends it.
    void RunWriteSequence(std::int32_t mode, const QString& fName);
    bool OpenPort();
    bool PrepareInquiryDevice();
    void ReleasePort();

    TPageFrame Frame{};
};
