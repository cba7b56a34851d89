#include "writer/FlashWriter.h"

#include "writer/RunLedger.h"

#include "catalogue/ModelMatch.h"
#include "common/common.h"
#include "platform/ComPortMap.h"
#include "protocol/RateAdvice.h"
#include "serial/CommX.h"
#include "image/SRecord.h"
#include "production/CounterFile.h"
#include "writer/SerialPatch.h"
#include "writer/SetTargetModel.h"
#include "writer/WritePlan.h"
#include "catalogue/SerialRates.h"
#include "writer/WrCtrlFolder.h"
#include "writer/SerialMonitor.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <utility>

namespace {

// Runs its action when the scope is left, normally or by an exception.
template <typename F>
class TScopeExit {
public:
    explicit TScopeExit(F action) : action_(std::move(action)) {}
    ~TScopeExit() { action_(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F action_;
};

// The highest byte count the 16-bit size field of the program transfer can announce.
constexpr std::int32_t kMaxWrCtrlProgram = 0xFFFF;

// A frame refused for its checksum arrived damaged and programmed nothing: it is sent again
// this many times before the write gives up on it.
constexpr int kChecksumResends = 3;

// The rates a retry steps down through: those the board's serial unit makes within 1 %.
constexpr double kRateTolerancePct = 1.0;
constexpr std::uint32_t kLowestRate = 9600;
constexpr std::uint32_t kHighestRate = 1000000;

// The reported devices' names, for the lines that name them.
QString DeviceNames(const std::vector<TReportedDevice>& devices)
{
    QStringList names;
    for (const TReportedDevice& device : devices)
        names << Cp932ToUtf16(device.Name);
    return names.join(ListSeparator());
}

std::vector<std::string> NamesOf(const std::vector<TReportedDevice>& devices)
{
    std::vector<std::string> names;
    for (const TReportedDevice& device : devices)
        names.push_back(device.Name);
    return names;
}

} // namespace

TFlashWriter::TFlashWriter(TWriteState& state) : TBootProtocol(state) {}

void TFlashWriter::SetTargetModel(std::int32_t index) { ::SetTargetModel(State, index); }

std::int32_t TFlashWriter::LoadFlashImage(const QString& fName)
{
    return ::LoadFlashImage(State, fName, [this](const QString& s) { LogAdd(s); });
}

QString TFlashWriter::ExeSubFolderPath(const QString& folder, const QString& parent)
{
    QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    if (!parent.isEmpty())
        path += parent + QLatin1Char('/');
    return path + folder + QLatin1Char('/');
}

void TFlashWriter::SelectRequestedModel(std::int32_t modelIndex)
{
    RequestedModel_ = modelIndex;
    AutoModel_ = modelIndex == AutoModelRow;
    if (!AutoModel_)
        SetTargetModel(modelIndex);
}

void TFlashWriter::WriteRequest(std::int32_t modelIndex)
{
    SetWriteControlsEnabled(false);
    SelectRequestedModel(modelIndex);
    const TScopeExit unlock([this] { SetWriteControlsEnabled(true); });
    if (!Files.empty()) {
        // Each file of a list is checked by the load before the port opens.
        Cpu_WriteFlashSeq(1, Files.front().Path);
    } else if (QFileInfo(State.TargetFileName).isFile()) {
        Cpu_WriteFlashSeq(1, State.TargetFileName);
    } else {
        ShowMsg(tr("書き込みファイルを指定してください"));
        State.TargetFileName.clear();
        ClearTargetFileEdit();
    }
}

void TFlashWriter::ReleasePort()
{
    if (State.CommPort == nullptr)
        return;
    // Take the port out of the state first, so that a failing close still releases it.
    std::unique_ptr<TCommX> port(std::exchange(State.CommPort, nullptr));
    port->PortClose();
}

std::int32_t TFlashWriter::Cpu_WriteFlashSeq(std::int32_t mode, const QString& fName)
{
    // The mode is fixed for the run, whatever the menu does while it waits.
    LastRun_ = TRunResult{};
    LastRun_.Kind = TRunResult::TKind::Write;
    LastRun_.VerifyMode = State.VerifyMode;
    LastRun_.VerifyAsked = State.VerifyMode;
    LastRun_.ModelRow = AutoModel_ ? -1 : RequestedModel_;
    LastRun_.Started = QDateTime::currentDateTime();
    LineErrors_ = false;
    Acknowledged_.clear();
    RunOutside_ = Outside;
    const TScopeExit cleanUp([this] { CleanUp(); });
    RunUnlessPortGone([&] { RunWriteSequence(mode, fName); });
    return 0;
}

void TFlashWriter::RunUnlessPortGone(const std::function<void()>& sequence)
{
    PortGone = false;
    bool interrupted = false;
    try {
        sequence();
    } catch (const EPortGone&) {
        // Ends below with its own line.
    } catch (const EInterrupted&) {
        interrupted = true;
    } catch (const ECommError&) {
        if (!PortGone)
            throw;  // a device that has gone cannot be set to the new rate
    }
    if (PortGone) {
        LogAdd(tr("通信ポートが切断されました(%1)").arg(PortName()));
    } else if (interrupted) {
        LastRun_.Interrupted = true;
        LogAdd(tr("書き込みを中断しました"));
    } else {
        WriteSequenceEnded();
    }
}

bool TFlashWriter::BeforeMatching()
{
    if (Before.empty() && After.empty())
        return true;
    // Both are refused before anything is sent, so that a write never starts whose reset
    // cannot be released at its end.
    if (!State.CommPort->HasModemLines())
        return LinesRefused();
    return RunSequence(Before);
}

void TFlashWriter::WriteSequenceEnded()
{
    // Only after a write whose check passed, or an erase found blank: a failed board stays in
    // its boot mode for the next try.
    if (!State.CommPort || !LastRun_.Completed || LastRun_.Kind == TRunResult::TKind::Reset)
        return;
    if (!After.empty() && !RunSequence(After))
        return;
    if (Monitor.Rate > 0 && LastRun_.Kind == TRunResult::TKind::Write)
        MonitorAfterWrite();
}

void TFlashWriter::MonitorAfterWrite() { RunMonitor(TakePort()); }

void TFlashWriter::MonitorLine(const QString& text, const QDateTime&) { LogAdd(text); }

std::unique_ptr<TCustomCommX> TFlashWriter::TakePort()
{
    std::unique_ptr<TCustomCommX> port(std::exchange(State.CommPort, nullptr));
    if (port)
        port->OnError = nullptr;
    return port;
}

void TFlashWriter::RunMonitor(std::unique_ptr<TCustomCommX> port)
{
    TMonitorResult& result = LastRun_.Monitor.emplace();
    result.Rate = Monitor.Rate;
    result.Expecting = Monitor.Expect.has_value();
    if (!port)
        return;
    TSerialMonitor monitor;
    monitor.OnLine = [this](const QString& text, const QDateTime& time) { MonitorLine(text, time); };
    monitor.StopWanted = [this] { return InterruptRequested(); };
    try {
        monitor.Start(std::move(port), Monitor);
    } catch (const ECommError& e) {
        result.End = TMonitorResult::TEnd::Refused;
        LogAdd(e.Message());
        return;
    }
    LogAdd(tr("モニタ開始(%1bps)").arg(Monitor.Rate));
    Watching_ = &monitor;
    const TScopeExit unwatch([this] { Watching_ = nullptr; });
    result = monitor.Wait();
    switch (result.End) {
    case TMonitorResult::TEnd::Matched:
        LogAdd(tr("期待した出力を受信しました"));
        break;
    case TMonitorResult::TEnd::NotMatched:
        LogAdd(tr("期待した出力を受信できませんでした(%1 秒)").arg(Monitor.Seconds.value_or(kDefaultExpectSeconds)));
        break;
    case TMonitorResult::TEnd::ExpressionLimit:
        LogAdd(tr("期待する出力の式が照合の上限に達しました(%1)").arg(Monitor.Expect ? Monitor.Expect->pattern() : QString()));
        break;
    case TMonitorResult::TEnd::PortLost:
        LogAdd(tr("通信ポートが切断されました(%1)").arg(PortName()));
        break;
    case TMonitorResult::TEnd::Stopped:
        // Without an expected line, a stop is how a watch without a time ends; with one, the
        // line never came.
        if (result.Expecting)
            LastRun_.Interrupted = true;
        LogAdd(tr("モニタ終了"));
        break;
    case TMonitorResult::TEnd::TimeUp:
        LogAdd(tr("モニタ終了"));
        break;
    case TMonitorResult::TEnd::Running:
    case TMonitorResult::TEnd::Refused:
        break;
    }
}

bool TFlashWriter::SendToBoard(const QByteArray& bytes) { return Watching_ != nullptr && Watching_->Send(bytes); }

void TFlashWriter::MonitorRequest()
{
    RunOnProgram(TRunResult::TKind::Monitor, [this] { RunMonitor(TakePort()); });
}

void TFlashWriter::ResetRequest()
{
    RunOnProgram(TRunResult::TKind::Reset, [] {});
}

void TFlashWriter::RunOnProgram(TRunResult::TKind kind, const std::function<void()>& then)
{
    SetWriteControlsEnabled(false);
    const TScopeExit unlock([this] { SetWriteControlsEnabled(true); });
    LastRun_ = TRunResult{};
    LastRun_.Kind = kind;
    LastRun_.Started = QDateTime::currentDateTime();
    const TScopeExit cleanUp([this] { CleanUp(); });
    RunUnlessPortGone([&] {
        if (State.ComPortName.isEmpty()) {
            LogAdd(tr("COMポートが選択されていません"));
            return;
        }
        if (!OpenPort())
            return;
        // A reset is nothing but its after-sequence; a watch may find the program running.
        if (!After.empty() || kind == TRunResult::TKind::Reset) {
            if (After.empty() || !State.CommPort->HasModemLines()) {
                LinesRefused();
                return;
            }
            if (!RunSequence(After))
                return;
            LogAdd(tr("ボードをリセットしてプログラムを起動しました"));
        }
        LastRun_.Tries = 1;
        LastRun_.Completed = true;
        then();
    });
}

bool TFlashWriter::RunSequence(const TLineSequence& sequence)
{
    return RunLineSequence(*State.CommPort, sequence) || LinesRefused();
}

bool TFlashWriter::LinesRefused()
{
    LogAdd(tr("DTR/RTS信号を制御できません(%1)").arg(PortName()));
    return false;
}

bool TFlashWriter::CanRetry() const
{
    // A retry starts again from the matching, which needs a board reset into its boot program.
    return Retries > 0 && !Before.empty();
}

void TFlashWriter::RunTries(const std::function<void()>& attempt)
{
    for (int tried = 0;; ++tried) {
        LastRun_.Tries = tried + 1;
        Retry_ = TRetry::No;
        BoardRefused = false;
        RateSwitched = false;
        attempt();
        if (LastRun_.Completed || Retry_ == TRetry::No || !CanRetry() || tried >= Retries || State.CommPort == nullptr)
            break;
        LogAdd(tr("再試行 %1/%2 - ボードをリセットして書き込みをやり直します").arg(tried + 1).arg(Retries));
        // Whatever made the try fail may have damaged bytes that its checks did not see.
        LineErrors_ = true;
        if (Retry_ == TRetry::LowerRate) {
            if (const std::int32_t lower = LowerBitRate(State.BitRate); lower > 0) {
                State.BitRate = lower;
                LogAdd(tr("通信速度を %1bps に下げます").arg(lower));
            }
        }
        // The next try starts where a fresh one does: the line at 9600 bit/s, nothing left
        // over from the last answers, the board reset by the before-sequence.
        State.CommPort->ClearReceiveBuf();
        State.CommPort->SetBitRate(9600);
        LastRun_.Completed = false;
        LastRun_.Verify = TRunResult::TVerify::NotRun;
    }
}

bool TFlashWriter::ChooseFastestRate()
{
    // Chosen once a run: a retry's step-down lowers State.BitRate from there.
    if (State.FastestBitRateLimit <= 0 || State.BitRate > 0)
        return true;
    const double clock = static_cast<double>(State.InputFreq) * State.SubMul;
    State.BitRate = static_cast<std::int32_t>(FastestExactRate(clock, static_cast<std::uint32_t>(State.FastestBitRateLimit)));
    // The switch's own line ("新ビットレート設定完了(...)") then says which rate it is.
    if (State.BitRate > 0)
        return true;
    LogAdd(tr("%1bps 以下に正確な通信速度がありません(%2 MHz)").arg(State.FastestBitRateLimit).arg(ClockMhzText(clock)));
    return false;
}

std::int32_t TFlashWriter::LowerBitRate(std::int32_t rate) const
{
    // The board's peripheral clock: its input clock times the peripheral ratio, as the model
    // in use set them.
    const double clock = static_cast<double>(State.InputFreq) * State.SubMul;
    std::int32_t lower = 0;
    for (const TReachableRate& r : ReachableRates(clock, kRateTolerancePct, kLowestRate, kHighestRate)) {
        if (static_cast<std::int32_t>(r.Rate) < rate)
            lower = static_cast<std::int32_t>(r.Rate);
    }
    return lower;
}

void TFlashWriter::NoteFailure(TRetry retry) { Retry_ = retry; }

TFlashWriter::TRetry TFlashWriter::CuredByRestart() const
{
    if (BoardRefused)
        return TRetry::No;
    return RateSwitched ? TRetry::LowerRate : TRetry::SameRate;
}

void TFlashWriter::CleanUp()
{
    try {
        ReleasePort();
    } catch (...) {
        // The clean-up must finish; a port that fails to close is released all the same.
    }
    SetStatusPanel1(QString());
    State.Busy = false;
    LastRun_.Ended = QDateTime::currentDateTime();
}

void TFlashWriter::EraseRequest(std::int32_t modelIndex)
{
    SetWriteControlsEnabled(false);
    SelectRequestedModel(modelIndex);
    const TScopeExit unlock([this] { SetWriteControlsEnabled(true); });
    Cpu_EraseFlashSeq();
}

std::int32_t TFlashWriter::Cpu_EraseFlashSeq()
{
    LastRun_ = TRunResult{};
    LastRun_.Kind = TRunResult::TKind::Erase;
    LastRun_.Started = QDateTime::currentDateTime();
    LastRun_.VerifyMode = State.VerifyMode;
    LastRun_.VerifyAsked = State.VerifyMode;
    LastRun_.ModelRow = AutoModel_ ? -1 : RequestedModel_;
    const TScopeExit cleanUp([this] { CleanUp(); });
    RunUnlessPortGone([this] { RunEraseSequence(); });
    return 0;
}

void TFlashWriter::RunEraseSequence()
{
    // The write-control program of the older devices erases only as part of its write. A
    // board that chooses its model tells its generation in the matching.
    const auto eraseUnsupported = [this] {
        if (State.Protocol != NewerBootGeneration)
            LogAdd(tr("消去失敗 - このデバイスは消去に未対応です"));
        return State.Protocol != NewerBootGeneration;
    };
    if ((!AutoModel_ && eraseUnsupported()) || !SessionChosen() || !OpenPort())
        return;
    RunTries([&] {
        if (StartSession() && !eraseUnsupported() && PrepareInquiryDevice())
            EraseOnce();
    });
}

void TFlashWriter::EraseOnce()
{
    SetProgressPosition(150);
    if (Cpu_BlankCheck(UserMatBlankCheck, tr("消去失敗")) != 0)
        return;
    SetProgressPosition(1000);
    LogAdd(tr("消去完了"));
    LastRun_.Completed = true;
}

std::unique_ptr<TCommX> TFlashWriter::PortOnChosenName(QObject* owner) const
{
    // Only a COM name: "XYZ12" is no name for COM12.
    const int portNo = ComPortNumber(State.ComPortName);
    if (portNo <= 0) {
        throw std::invalid_argument(QCoreApplication::translate("TCommX", "ポートをオープンできませんでした(%1)")
                                        .arg(tr("'%1' は正しい COM ポート番号ではありません").arg(State.ComPortName))
                                        .toStdString());
    }
    return PortAsARunOpensIt(owner, CommApi, portNo);
}

std::unique_ptr<TCommX> PortAsARunOpensIt(QObject* owner, std::shared_ptr<comm::ICommApi> api, int portNo)
{
    auto port = std::make_unique<TCommX>(owner, std::move(api));
    port->SetPortNo(portNo);
    port->SetBitRate(9600);
    port->SetCharSize(8);
    port->SetParityBit(cpbNone);
    port->SetStopBit(csb1);
    port->SetFlowCtrl(cfcNone);
    return port;
}

bool TFlashWriter::OpenPort()
{
    ReleasePort();
    TCommX* port = PortOnChosenName(&ComponentOwner).release();
    State.CommPort = port;
    port->OnError = [this](QObject*, int errorState) {
        if (errorState & comm::CE_IOE)
            PortLost();
    };
    port->PortOpen();
    State.Busy = true;
    return true;
}

std::unique_ptr<TCustomCommX> TFlashWriter::OpenPortForWatching(QString* error) const
{
    if (State.ComPortName.isEmpty()) {
        *error = tr("COMポートが選択されていません");
        return nullptr;
    }
    try {
        std::unique_ptr<TCustomCommX> port = PortOnChosenName(nullptr);
        port->PortOpen();
        return port;
    } catch (const ECommError& e) {
        *error = e.Message();
    } catch (const std::invalid_argument& e) {
        *error = QString::fromUtf8(e.what());
    }
    return nullptr;
}

bool TFlashWriter::PrepareInquiryDevice(const std::function<bool()>& beforeTransition)
{
    // A board that chooses its model is asked once: its answer decides the model and is then
    // checked against it.
    std::int32_t checked = -1;
    if (!AutoModel_)
        checked = Cpu_SupportDeviceQuery(State.CpuId, State.DevCode, State.DevName);
    else if (ChooseModelByDevices())
        checked = CheckReportedDevice(State.CpuId, State.DevCode, State.DevName);
    else
        return false;  // its line says why
    if (checked == 0) {
        LogAdd(tr("デバイス確認完了(%1：%2)").arg(Cp932ToUtf16(State.DevCode), Cp932ToUtf16(State.DevName)));
    } else {
        // An answer that never came whole can come on a fresh start; a device that is not the
        // one asked for cannot.
        if (!ReportedDevices)
            NoteFailure(CuredByRestart());
        HintFittingModels();
        LogAdd(tr("デバイス確認失敗(%1)").arg(Cp932ToUtf16(State.DevName)));
        return false;
    }
    if (Cpu_DeviceSelect(State.DevCode) == -1 || Cpu_ClockModeQuery() == -1 || Cpu_ClockModeSelect() == -1 ||
        Cpu_ScaleQuery() == -1 || Cpu_FreqQuery() == -1 || !ChooseFastestRate() ||
        Cpu_NewBitrateSet(State.BitRate, State.InputFreq) == -1) {
        NoteFailure(CuredByRestart());
        return false;
    }
    SetProgressPosition(100);
    if (Cpu_PageSizeQuery(State.PageSize) == -1 || Cpu_UserMatInfoQuery() == -1) {
        NoteFailure(CuredByRestart());
        return false;
    }
    UserMatAreasReported(State.UserMatAreas);
    // Asked once, while the inquiries are still taken: the blocks are what a check repairs
    // by, and a board without the answer is written all the same.
    EraseBlocks.reset();
    if (LastRun_.Kind == TRunResult::TKind::Write && LastRun_.VerifyAsked != TVerifyMode::None)
        Cpu_EraseBlockQuery();
    // The state transition erases the flash, so a unit the page loop cannot frame is refused
    // before it.
    if (!IsSupportedPageSize(State.PageSize)) {
        LogAdd(tr("書き込みサイズが未対応です(%1)").arg(State.PageSize));
        return false;
    }
    if (beforeTransition && !beforeTransition())
        return false;
    if (Cpu_SimpleCommand(0x40, 30) == 0) {
        LogAdd(tr("書き込み消去ステータス遷移OK"));
    } else {
        NoteFailure(CuredByRestart());
        LogAdd(tr("書き込み消去ステータス遷移NG"));
        return false;
    }
    return true;
}

bool TFlashWriter::SessionChosen()
{
    State.PageSize = 256;
    // The fastest rate waits for the model, which --model auto learns from the board: 0 until then.
    bool rateOk = State.CustomBitRate > 0 || State.FastestBitRateLimit > 0;
    State.BitRate = State.FastestBitRateLimit > 0 ? 0
                    : rateOk                       ? State.CustomBitRate
                                                   : SpeedItemText(State.ComSpeedIndex).toInt(&rateOk);
    if (!rateOk)
        State.BitRate = 0;

    if (State.ComPortName.isEmpty()) {
        LogAdd(tr("COMポートが選択されていません"));
        return false;
    }
    if (!rateOk) {
        LogAdd(tr("通信速度が選択されていません"));
        return false;
    }
    // The port number is the one or two digits after "COM"; longer numbers would silently
    // open another port, so they are refused.
    if (State.ComPortName.size() > 5) {
        LogAdd(tr("COMポート名が正しくありません(%1)").arg(State.ComPortName));
        return false;
    }
    return true;
}

bool TFlashWriter::StartSession()
{
    State.PageSize = 256;
    if (!BeforeMatching())
        return false;

    LogAdd(tr("ビットレート合わせ込み開始"));
    SetProgressMax(1000);
    SetProgressPosition(0);
    switch (MatchBitRate(AutoModel_ ? 0 : State.Protocol)) {
    case TMatchResult::Matched:
        LogAdd(tr("ビットレート合わせ込み完了"));
        break;
    case TMatchResult::AlreadyMatched:
        // The inquiries go on at 9600 bit/s, as after a matching just done.
        LogAdd(tr("ビットレート合わせ込み済み"));
        break;
    case TMatchResult::NeedsReset:
        NoteFailure(TRetry::SameRate);
        LogAdd(tr("  ボードをリセットしてブートモードで起動し直してください"));
        LogAdd(tr("ビットレート合わせ込み失敗"));
        return false;
    case TMatchResult::Failed:
        NoteFailure(TRetry::SameRate);
        LogAdd(tr("ビットレート合わせ込み失敗"));
        return false;
    }
    SetProgressPosition(30);
    if (AutoModel_) {
        // The matching answer tells the generation; an older one has no device inquiry, so
        // the generation alone must decide its model.
        State.Protocol = MatchedProtocol;
        if (MatchedProtocol != NewerBootGeneration && !ChooseOlderGenerationModel())
            return false;
    }
    return true;
}

void TFlashWriter::UseDecidedModel(int row)
{
    SetTargetModel(row);
    LastRun_.ModelRow = row;
    LogAdd(tr("機種自動判別: %1").arg(ModelDisplayText(row)));
}

bool TFlashWriter::ChooseModelByDevices()
{
    if (!QuerySupportedDevices()) {
        NoteFailure(CuredByRestart());
        return false;
    }
    if (ReportedDevices->empty()) {
        LogAdd(tr("機種自動判別失敗 - デバイスの報告がありません"));
        return false;
    }
    const std::vector<int> rows = ModelsOfDevices(*State.CpuDb, NamesOf(*ReportedDevices));
    if (rows.empty()) {
        LogAdd(tr("機種自動判別失敗 - 該当する機種がありません(%1)").arg(DeviceNames(*ReportedDevices)));
        return false;
    }
    if (rows.size() > 1) {
        LogAdd(tr("機種自動判別失敗 - 複数の機種が該当します(%1: %2)").arg(DeviceNames(*ReportedDevices), ModelDisplayTexts(rows)));
        return false;
    }
    UseDecidedModel(rows.front());
    return true;
}

bool TFlashWriter::ChooseOlderGenerationModel()
{
    const std::vector<int> rows = ModelsOfProtocol(*State.CpuDb, MatchedProtocol);
    if (rows.empty()) {
        LogAdd(tr("機種自動判別失敗 - 旧世代のデバイスに該当する機種がありません"));
        return false;
    }
    if (rows.size() > 1) {
        LogAdd(tr("機種自動判別失敗 - 旧世代のデバイスは機種を判別できません(%1)").arg(ModelDisplayTexts(rows)));
        return false;
    }
    UseDecidedModel(rows.front());
    return true;
}

void TFlashWriter::HintFittingModels()
{
    if (!ReportedDevices || !State.CpuDb)
        return;
    LastRun_.FittingModels = ModelsOfDevices(*State.CpuDb, NamesOf(*ReportedDevices));
    const std::vector<int>& rows = LastRun_.FittingModels;
    if (rows.size() == 1)
        LogAdd(tr("  接続されたボードは %1 です(機種選択を確認してください)").arg(ModelDisplayText(rows.front())));
    else if (rows.size() > 1)
        LogAdd(tr("  接続されたボードは %1 のいずれかです(機種選択を確認してください)").arg(ModelDisplayTexts(rows)));
}

TProgramFiles TFlashWriter::FilesOfRun(const QString& fName) const
{
    return Files.empty() ? TProgramFiles{{fName, std::nullopt}} : Files;
}

QString TFlashWriter::FileNamesOfRun(const QString& fName) const
{
    QStringList names;
    for (const TProgramFile& file : FilesOfRun(fName))
        names << QFileInfo(file.Path).fileName();
    return names.join(QStringLiteral(" + "));
}

bool TFlashWriter::CheckFileBeforePort(const QString& fName)
{
    // The transition to the programming state erases the board: a file that cannot be
    // programmed must fail before that, and before the port opens at all.
    if (!CheckFilesFor(fName, !AutoModel_))
        return false;
    // What the board is to be given is on record even when it never gets that far.
    LastRun_.Files.clear();
    for (const TProgramFile& file : FilesOfRun(fName))
        LastRun_.Files.push_back({QFileInfo(file.Path).absoluteFilePath(), FileFormatId(DetectFileFormat(file.Path)), FileSha256(file.Path)});
    return true;
}

bool TFlashWriter::CheckFilesFor(const QString& fName, bool deviceKnown)
{
    const TProgramFiles files = FilesOfRun(fName);
    const TSerialPlacement* serial = Serial ? &Serial->Placement : nullptr;
    const auto check = [&](TOutsidePolicy outside, QStringList& lines) {
        return deviceKnown ? CheckImageFiles(files, State, serial, lines, outside)
                           : CheckImageFiles(files, AutoModelRow, State.BinaryBaseAddress, serial, lines, outside);
    };
    QStringList lines;
    if (check(RunOutside_, lines))
        return true;
    for (const QString& line : lines)
        LogAdd(line);
    // Data outside the flash is the one refusal that the user's word can lift: the files are
    // good without it.
    QStringList skipped;
    if (RunOutside_ == TOutsidePolicy::Refuse && check(TOutsidePolicy::Skip, skipped) && ConfirmOutsideSkip()) {
        RunOutside_ = TOutsidePolicy::Skip;
        return true;
    }
    return false;
}

bool TFlashWriter::TakeSerialNumber()
{
    // A series' number is the ledger's to take, with the run's record.
    if (!Serial || !Serial->Series.isEmpty())
        return true;
    const TSerialFormat format = Serial->Placement.Format;
    QString error;
    std::optional<std::uint64_t> number;
    if (Serial->Value) {
        error = SerialValueError(format, *Serial->Value);
        if (error.isEmpty())
            number = Serial->Value;
    } else {
        number = ::TakeSerialNumber(Serial->CounterFile, Serial->Start,
                                    [&format](std::uint64_t n) { return SerialValueError(format, n); }, &error);
    }
    if (!number) {
        LogAdd(error);
        return false;
    }
    LastRun_.Serial = number;
    return true;
}

bool TFlashWriter::PutRunOnRecord()
{
    if (Ledger == nullptr) {
        if (Serial && !Serial->Series.isEmpty()) {
            LogAdd(tr("シリアル番号の系列 %1 にはデータベースが必要です").arg(Serial->Series));
            return false;
        }
        return true;
    }
    std::optional<std::uint64_t> number = LastRun_.Serial;
    if (QString error; !Ledger->Begin(LastRun_, number, error)) {
        LogAdd(error);
        return false;
    }
    LastRun_.Serial = number;
    return true;
}

bool TFlashWriter::LoadRunImage(TPageRun& run)
{
    TProgramLoad load;
    run.PresentPages = LoadProgramFiles(State, FilesOfRun(run.FileName), [this](const QString& s) { LogAdd(s); }, &load, RunOutside_);
    LastRun_.Files.clear();
    std::uint64_t outside = 0;
    for (const TFileLoad& file : load.Files) {
        LastRun_.Files.push_back({QFileInfo(file.File.Path).absoluteFilePath(), FileFormatId(file.Summary.Format), FileSha256(file.File.Path)});
        outside += file.Summary.OutsideBytes;
    }
    if (RunOutside_ == TOutsidePolicy::Skip)
        LastRun_.OutsideSkipped = outside;
    if (run.PresentPages < 0)
        return false;
    if (LastRun_.Serial) {
        // A board whose model its answers chose may have a smaller flash than the check assumed.
        if (const QString error = SerialPlacementError(State, Serial->Placement, load); !error.isEmpty()) {
            LogAdd(error);
            return false;
        }
        PatchSerial(State, Serial->Placement, *LastRun_.Serial);
        run.PresentPages = static_cast<std::int32_t>(PresentPageAddresses(State).size());
        LogAdd(tr("シリアル番号 %1 を 0x%2 に書き込みます").arg(QString::number(*LastRun_.Serial), IntToHex(Serial->Placement.Address, 6)));
    }
    LastRun_.ImageSha256 = ImageSha256(State);
    return true;
}

void TFlashWriter::RunWriteSequence(std::int32_t mode, const QString& fName)
{
    if (!SessionChosen() || (mode != 0 && !CheckFileBeforePort(fName)))
        return;
    // The number is taken once the files are known to be good, and before the board is
    // touched; it is never given again, whatever becomes of the board.
    if (!TakeSerialNumber() || !PutRunOnRecord())
        return;
    CheckInterrupt();
    if (!OpenPort())
        return;
    RunTries([&] { WriteOnce(mode, fName); });
}

void TFlashWriter::WriteOnce(std::int32_t mode, const QString& fName)
{
    TPageRun run;
    run.FileName = fName;
    if (!StartSession())
        return;

    if (State.Protocol == NewerBootGeneration) {
        // A board that chose its model tells its flash only now: a file that does not fit it
        // must be refused before the transition erases the board.
        if (!PrepareInquiryDevice([&] { return mode == 0 || !AutoModel_ || CheckFilesFor(fName, true); }))
            return;
        if (Cpu_SimpleCommand(0x43, 30) == 0) {
            LogAdd(tr("ユーザマット書き込み選択OK"));
        } else {
            NoteFailure(CuredByRestart());
            LogAdd(tr("ユーザマット書き込み選択NG"));
            return;
        }
    } else if (!SendWrCtrlProgram()) {
        return;
    }

    SetProgressPosition(150);
    State.PageShift = PageShiftFor(State.PageSize);

    if (mode == 0) {
        QString chosen;
        if (!OpenDialog2Execute(chosen))
            return;
        run.FileName = chosen;
    }

    if (!LoadRunImage(run))
        return;
    SetProgressPosition(200);
    // Without a present page there is nothing to program, and the progress step would divide
    // by zero.
    if (run.PresentPages == 0) {
        LogAdd(tr("書き込みデータがありません"));
        return;
    }
    PagesPlanned(static_cast<std::uint32_t>(1) << State.PageShift, PresentPageAddresses(State));
    run.ProgressStep = 800.0 / run.PresentPages;
    LogAdd(tr("書き込み開始"));

    if (!ProgramPages(run))
        return;
    if (State.Protocol == NewerBootGeneration) {
        if (EndProgramming(FileNamesOfRun(run.FileName)))
            VerifyWrite();
    } else if (LastRun_.VerifyMode != TVerifyMode::None) {
        // The write-control program offers no way to read the flash back.
        LastRun_.Verify = TRunResult::TVerify::Skipped;
        LogAdd(tr("ベリファイ省略 - このデバイスは未対応です"));
    }
}

bool TFlashWriter::SendWrCtrlProgram()
{
    const QString path = WrCtrlFolderPath() + State.WrCtrlFile;
    const std::int32_t size = State.WrCtrlFile.isEmpty()
                                  ? -1
                                  : LoadSRecordToBuffer(path, State.WorkBuffer, kMaxWrCtrlProgram, State.WrCtrlAddr);
    if (size < 1) {
        LogAdd(tr("書き込み制御プログラムロード失敗(%1)").arg(State.WrCtrlFile));
        return false;
    }
    // The size goes out in 16 bits: a program reaching offset 0xFFFF is one byte too long.
    if (size > kMaxWrCtrlProgram) {
        LogAdd(tr("書き込み制御プログラムサイズエラー(%1:%2byte)").arg(State.WrCtrlFile, QString::number(size)));
        return false;
    }
    LogAdd(tr("書き込み制御プログラムロード完了(%1:%2byte)").arg(State.WrCtrlFile, QString::number(size)));

    const std::array<std::uint8_t, 2> sizeBytes{static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    State.CommPort->TransBlock(sizeBytes.data(), 2);
    Wait2(1);
    const int high = State.CommPort->ReceiveChar() & 0xFF;
    const int low = State.CommPort->ReceiveChar() & 0xFF;
    if (high != sizeBytes[0] || low != sizeBytes[1]) {
        LogAdd(tr("書き込み制御プログラム転送準備失敗"));
        return false;
    }
    LogAdd(tr("書き込み制御プログラム転送開始"));

    for (std::int32_t offset = 0; offset < size; ++offset) {
        const std::uint8_t byte = State.WorkBuffer[static_cast<std::size_t>(offset)];
        State.CommPort->TransChar(static_cast<char>(byte));
        Wait1(2);
        while (State.WaitCount > 0) {
            const int c = ReceiveCounted();
            if (c == -1)
                continue;
            if (c == byte)
                break;
            LogAdd(tr("書き込み制御プログラム転送エラー"));
        }
    }
    Wait2(5);
    LogAdd(tr("書き込み制御プログラム転送完了"));
    return true;
}

void TFlashWriter::ShowAddressRange(std::uint32_t address, std::uint32_t count)
{
    SetStatusPanel1(QStringLiteral("0x") + IntToHex(address, 6) + QStringLiteral("-0x") + IntToHex(address + count - 1, 6));
}

bool TFlashWriter::ProgramPages(TPageRun& run)
{
    const std::int32_t shift = State.PageShift;
    // The bounds keep the visit inside the presence map and the image whatever the device
    // parameters say.
    const TPageRange pages = ProgrammedPageRange(State);
    for (std::uint32_t page = pages.First; page <= pages.Last; ++page) {
        if (State.WorkBuffer[page] == 0)
            continue;
        CheckInterrupt();
        const std::uint32_t address = page << shift;
        if (State.Protocol == NewerBootGeneration) {
            if (!ProgramPage(address))
                return false;
        } else {
            // The write-control program acknowledges no page of its own: a page sent counts.
            PageAcknowledged(address);
        }
        ++run.PagesDone;
        SetProgressPosition(static_cast<int>(std::floor(200.0 + run.PagesDone * run.ProgressStep)));
    }
    return true;
}

bool TFlashWriter::ProgramPage(std::uint32_t address)
{
    const auto size = static_cast<std::uint32_t>(State.PageSize);
    ShowAddressRange(address, size);
    const std::size_t length = BuildPageFrame(Frame, address, std::span(State.FlashImage).subspan(address, size));
    const auto failed = [this, address, size](const QString& reason) {
        LogAdd(tr("書き込み失敗[%1] - %2").arg(IntToHex(address, 8), reason));
        PagesChanged(address, size, TPageState::Failed);
        return false;
    };
    TFrameAnswer answer = ExchangeFrame(address, 30, [&] {
        // The data go out as one block so the transmit thread streams them; the checksum
        // follows as one byte, as the target expects the frame in that shape.
        State.CommPort->TransBlock(Frame.data(), static_cast<int>(length - 1));
        State.CommPort->TransChar(static_cast<char>(Frame[length - 1]));
    });
    // An acknowledgement that arrived in the very call during which the count ran out still
    // counts as a time-out.
    if (answer == TFrameAnswer::Acknowledged && State.WaitCount <= 0)
        answer = TFrameAnswer::TimedOut;
    switch (answer) {
    case TFrameAnswer::Acknowledged:
        break;
    case TFrameAnswer::Checksum:
        NoteFailure(CuredByRestart());
        return failed(tr("チェックサムエラー"));
    case TFrameAnswer::AddressError:
        return failed(tr("アドレスエラー"));
    case TFrameAnswer::ProgramError:
        return failed(tr("書き込みエラー"));
    case TFrameAnswer::TimedOut:
        NoteFailure(CuredByRestart());
        LogAdd(tr("書き込み失敗 - 応答タイムアウト"));
        PagesChanged(address, size, TPageState::Failed);
        return false;
    }
    PageAcknowledged(address);
    PagesChanged(address, size, TPageState::Programmed);
    return true;
}

void TFlashWriter::PageAcknowledged(std::uint32_t address)
{
    Acknowledged_.insert(address);
    LastRun_.PagesWritten = static_cast<int>(Acknowledged_.size());
    LastRun_.BytesWritten = std::uint64_t{Acknowledged_.size()} * static_cast<std::uint32_t>(State.PageSize);
}

TFlashWriter::TFrameAnswer TFlashWriter::AwaitFrameAnswer(std::int32_t ticks)
{
    Wait1(ticks);
    while (State.WaitCount > 0) {
        switch (ReceiveCounted()) {
        case 0x06:
            return TFrameAnswer::Acknowledged;
        case 0x11:
            return TFrameAnswer::Checksum;
        // The devices report an address error with H'2A; H'28 is kept for boards that
        // answer with it.
        case 0x28:
        case 0x2A:
            return TFrameAnswer::AddressError;
        case 0x53:
            return TFrameAnswer::ProgramError;
        default:
            break;
        }
    }
    return TFrameAnswer::TimedOut;
}

TFlashWriter::TFrameAnswer TFlashWriter::ExchangeFrame(std::uint32_t address, std::int32_t ticks,
                                                      const std::function<void()>& send)
{
    TFrameAnswer answer = TFrameAnswer::Checksum;
    for (int sent = 0; answer == TFrameAnswer::Checksum && sent <= kChecksumResends; ++sent) {
        if (sent > 0) {
            LineErrors_ = true;
            LogAdd(tr("書き込み再送[%1] - チェックサムエラー").arg(IntToHex(address, 8)));
        }
        send();
        answer = AwaitFrameAnswer(ticks);
    }
    return answer;
}

bool TFlashWriter::EndProgramming(const QString& files)
{
    const TFrameAnswer answer = ExchangeFrame(0xFFFFFFFFu, 3, [this] {
        for (std::uint8_t byte : EndProgrammingFrame)
            State.CommPort->TransChar(static_cast<char>(byte));
    });
    switch (answer) {
    case TFrameAnswer::Acknowledged:
        if (!files.isEmpty())
            LogAdd(tr("書き込み完了(%1)").arg(files));
        return true;
    case TFrameAnswer::Checksum:
        NoteFailure(CuredByRestart());
        LogAdd(tr("書き込み失敗[FFFFFFFF] - チェックサムエラー"));
        return false;
    case TFrameAnswer::ProgramError:
        LogAdd(tr("書き込み失敗[FFFFFFFF] - 書き込みエラー"));
        return false;
    case TFrameAnswer::TimedOut:
        NoteFailure(CuredByRestart());
        return false;
    case TFrameAnswer::AddressError:
        return false;
    }
    return false;
}
