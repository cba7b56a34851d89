// The check after the end frame, and the repair of what it finds wrong: a step of the write
// sequence.

#include "common/common.h"
#include "writer/FlashWriter.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Large enough that the request and the answer's framing cost well under 1 % of a read;
// small enough that a time-out is still noticed within one receive time-out.
constexpr std::uint32_t kReadBlock = 4096;

// A read answer damaged on the line is asked for again this many times, as a page frame is sent.
constexpr int kReadResends = 3;

// A byte still wrong after its block was erased and programmed twice is a cell that does not
// hold, not the line: a third round would only wear the block.
constexpr int kRepairRounds = 2;

QString VerifyFailure()
{
    return QCoreApplication::translate("TFlashWriter", "ベリファイ失敗");
}

} // namespace

void TFlashWriter::VerifyWrite()
{
    LastRun_.VerifyMode = LastRun_.VerifyAsked;
    if (LastRun_.VerifyAsked == TVerifyMode::None) {
        LastRun_.Completed = true;
        return;
    }
    // Two bit errors in one frame can cancel in its 8-bit sum, and then in the board's 32-bit
    // total too: after a line that damaged frames, only the bytes themselves prove the write.
    if (LastRun_.VerifyAsked == TVerifyMode::Sum && LineErrors_) {
        LogAdd(tr("回線エラーがあったため、読み出しで確認します"));
        LastRun_.VerifyMode = TVerifyMode::Read;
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

bool TFlashWriter::ReadBack(const std::vector<TReadBlock>& reads, std::vector<TWrongByte>& wrong)
{
    wrong.clear();
    const std::uint32_t pageSize = static_cast<std::uint32_t>(1) << State.PageShift;
    std::vector<std::uint8_t> data;
    for (const TReadBlock& block : reads) {
        CheckInterrupt();
        ShowAddressRange(block.Address, block.Count);
        data.resize(block.Count);
        if (Cpu_MemoryRead(MemoryReadUserMat, block.Address, data, VerifyFailure(), kReadResends) != 0) {
            // The check stopped at this read; its first page is where it failed.
            PagesChanged(block.Address, std::min(block.Count, pageSize), TPageState::Failed);
            return false;
        }
        // Page by page, so that the map shows which pages hold the wrong bytes.
        for (std::uint32_t offset = 0; offset < block.Count;) {
            const std::uint32_t address = block.Address + offset;
            const std::uint32_t length = std::min(block.Count - offset, pageSize - (address & (pageSize - 1)));
            bool good = true;
            for (std::uint32_t i = offset; i < offset + length; ++i) {
                const std::uint8_t written = State.FlashImage[block.Address + i];
                if (data[i] != written) {
                    wrong.push_back({block.Address + i, written, data[i]});
                    good = false;
                }
            }
            PagesChanged(address, length, good ? TPageState::Verified : TPageState::Failed);
            offset += length;
        }
    }
    return true;
}

bool TFlashWriter::VerifyByRead()
{
    const std::vector<TReadBlock> reads = PlanVerifyReads(State, kReadBlock);
    std::uint64_t total = 0;
    for (const TReadBlock& block : reads)
        total += block.Count;
    std::vector<TWrongByte> wrong;
    if (!ReadBack(reads, wrong))
        return false;
    const auto failed = [this, &wrong] {
        LogAdd(tr("%1[%2] - 書き込み値 %3, 読み出し値 %4")
                   .arg(VerifyFailure(), IntToHex(wrong.front().Address, 8), IntToHex(wrong.front().Written, 2),
                        IntToHex(wrong.front().Read, 2)));
        return false;
    };
    for (int round = 0; !wrong.empty(); ++round) {
        if (!EraseBlocks) {
            failed();
            LogAdd(tr("ブロック情報がないため書き直せません"));
            return false;
        }
        std::vector<std::uint32_t> addresses;
        for (const TWrongByte& w : wrong)
            addresses.push_back(w.Address);
        std::vector<int> numbers;
        if (round >= kRepairRounds || !BlocksHolding(*EraseBlocks, addresses, numbers))
            return failed();
        if (!RewriteBlocks(numbers))
            return false;
        std::vector<TEraseBlock> ranges;
        for (const int n : numbers)
            ranges.push_back((*EraseBlocks)[static_cast<std::size_t>(n)]);
        if (!ReadBack(ReadsWithin(reads, ranges), wrong))
            return false;
    }
    LogAdd(tr("ベリファイ完了(%1 byte)").arg(total));
    return true;
}

bool TFlashWriter::RewriteBlocks(const std::vector<int>& numbers)
{
    if (Cpu_EraseSelect(VerifyFailure()) != 0)
        return false;
    for (const int n : numbers) {
        const TEraseBlock& block = (*EraseBlocks)[static_cast<std::size_t>(n)];
        LogAdd(tr("ブロック %1 (0x%2 - 0x%3) を消去して書き直します").arg(n).arg(IntToHex(block.Start, 6), IntToHex(block.End, 6)));
        ShowAddressRange(block.Start, block.End - block.Start + 1);
        if (Cpu_BlockErase(static_cast<std::uint8_t>(n), VerifyFailure()) != 0)
            return false;
        if (std::find(LastRun_.Repaired.begin(), LastRun_.Repaired.end(), n) == LastRun_.Repaired.end())
            LastRun_.Repaired.push_back(n);
    }
    std::sort(LastRun_.Repaired.begin(), LastRun_.Repaired.end());
    if (Cpu_BlockErase(EndBlockErase, VerifyFailure()) != 0)
        return false;
    if (Cpu_SimpleCommand(0x43, 30) != 0) {
        LogAdd(tr("ユーザマット書き込み選択NG"));
        return false;
    }
    for (const std::uint32_t address : PresentPageAddresses(State)) {
        const bool inRepaired = std::any_of(numbers.begin(), numbers.end(), [&](int n) {
            const TEraseBlock& block = (*EraseBlocks)[static_cast<std::size_t>(n)];
            return block.Start <= address && address <= block.End;
        });
        if (inRepaired && !ProgramPage(address))
            return false;
    }
    return EndProgramming(QString());
}
