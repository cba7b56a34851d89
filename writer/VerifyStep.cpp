// The check after the end frame: a step of the write sequence.

#include "common/common.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Large enough that the request and the answer's framing cost well under 1 % of a read;
// small enough that a time-out is still noticed within one receive time-out.
constexpr std::uint32_t kReadBlock = 4096;

QString VerifyFailure()
{
    return QCoreApplication::translate("TFlashWriter", "ベリファイ失敗");
}

} // namespace

void TFlashWriter::VerifyWrite()
{
    if (LastRun_.VerifyMode == TVerifyMode::None) {
        LastRun_.Completed = true;
        return;
    }
    const bool passed = LastRun_.VerifyMode == TVerifyMode::Read ? VerifyByRead() : VerifyBySum();
    LastRun_.Verify = passed ? TRunResult::TVerify::Passed : TRunResult::TVerify::Failed;
    LastRun_.Completed = passed;
}

bool TFlashWriter::VerifyBySum()
{
    std::uint32_t board = 0;
    if (Cpu_SumCheck(UserMatSumCheck, board, VerifyFailure()) != 0)
        return false;
    const std::uint32_t file = ExpectedUserMatSum(State);
    if (board != file) {
        LogAdd(tr("%1 - サム不一致(ボード %2, ファイル %3)").arg(VerifyFailure(), IntToHex(board, 8), IntToHex(file, 8)));
        return false;
    }
    LogAdd(tr("ベリファイ完了(サム %1)").arg(IntToHex(board, 8)));
    return true;
}

bool TFlashWriter::VerifyByRead()
{
    std::uint64_t total = 0;
    std::vector<std::uint8_t> data;
    for (const TReadBlock& block : PlanVerifyReads(State, kReadBlock)) {
        ShowAddressRange(block.Address, block.Count);
        data.resize(block.Count);
        if (Cpu_MemoryRead(MemoryReadUserMat, block.Address, data, VerifyFailure()) != 0) {
            // The check stopped at this read; its first page is where it failed.
            PagesChanged(block.Address, std::min(block.Count, static_cast<std::uint32_t>(1) << State.PageShift), TPageState::Failed);
            return false;
        }
        const auto image = State.FlashImage.begin() + block.Address;
        const auto differs = std::mismatch(data.begin(), data.end(), image);
        if (differs.first != data.end()) {
            const auto offset = static_cast<std::uint32_t>(differs.first - data.begin());
            // The pages before the first difference compared equal; the one holding it failed.
            const std::uint32_t page = ((block.Address + offset) >> State.PageShift) << State.PageShift;
            if (page > block.Address)
                PagesChanged(block.Address, page - block.Address, TPageState::Verified);
            PagesChanged(page, static_cast<std::uint32_t>(1) << State.PageShift, TPageState::Failed);
            LogAdd(tr("%1[%2] - 書き込み値 %3, 読み出し値 %4")
                       .arg(VerifyFailure(), IntToHex(block.Address + offset, 8), IntToHex(*differs.second, 2),
                            IntToHex(*differs.first, 2)));
            return false;
        }
        PagesChanged(block.Address, block.Count, TPageState::Verified);
        total += block.Count;
    }
    LogAdd(tr("ベリファイ完了(%1 byte)").arg(total));
    return true;
}
