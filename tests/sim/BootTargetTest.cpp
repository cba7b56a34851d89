/*
 * Checks the simulated boot target by feeding it the tool's bytes and comparing its answers.
 * Helpers build the frames and make a device from options, and Advance walks a fresh target
 * through the protocol up to a chosen stage, where a table row or a test takes over. Some tests
 * look past the answers at what the target keeps: bit rate, flash contents, events and whether the
 * write finished. The erase block tests compare derived layouts with hand-written ones, then erase
 * and reprogram blocks, with and without faulty cells. A last table drives the echoing protocol of
 * the older generation, which does not go through Advance.
 */
#include "ToolLine.h"

#include "sim/BootTarget.h"
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

// Found by argument-dependent lookup, so beside the type's own namespace.
void PrintTo(const TSimRange& r, std::ostream* out)
{
    *out << std::hex << "0x" << r.Lower << "-0x" << r.Upper << std::dec;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// A unit size of 0 leaves the model its own, which the unit size inquiry reports as 0x0080 for row
// 0.
TBootDevice DeviceFor(int row, const QString& device = {}, int unitSize = 0, std::uint8_t addressError = 0x2A)
{
    TSimOptions options;
    options.ModelRow = row;
    options.Device = device;
    options.UnitSize = unitSize;
    options.AddressErrorCode = addressError;
    TBootDevice result;
    // Not an ASSERT, because gtest's fatal assertions need a function that returns void. After a
    // failure the test goes on with whatever the result holds.
    EXPECT_TRUE(MakeBootDevice(options, result, nullptr));
    return result;
}

// The fixed frames of the worked examples.
const Bytes kRate125k24M{0x3F, 0x07, 0x04, 0xE2, 0x09, 0x60, 0x02, 0x01, 0x01, 0x67};
// The fields are big-endian: 0x04E2 is 1250, the rate in units of 100 bit/s, and 0x04B0 is 1200,
// the input clock in units of 10 kHz. Two ratios follow, 4 for the operating and 2 for the
// peripheral clock, so 12 MHz gives 48 and 24 MHz.
const Bytes kRate125k12M{0x3F, 0x07, 0x04, 0xE2, 0x04, 0xB0, 0x02, 0x04, 0x02, 0x18};
const Bytes kClockMode1{0x11, 0x01, 0x01, 0xED};
// A page frame with the address 0xFFFFFFFF and no data. The four 0xFF bytes count as -4 modulo
// 256, so the sum is 0x4C and the checksum 0xB4.
const Bytes kEndFrame{0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB4};

// The enumerators stand in protocol order, and reaching one means having passed those before it. A
// new stage needs its step in Advance at the same position.
enum class Stage { Fresh, Matched, DeviceSelected, ClockSelected, RateSelected, Erased, Programming };

// Drives a target of the given model row to `stage` the way the tool does.
void Advance(TBootTarget& target, int row, Stage stage)
{
    // The ASSERT macros below leave this function only. After a failed step the calling test
    // carries on with a target short of its stage, so later mismatches may just follow from the
    // first.
    if (stage == Stage::Fresh)
        return;
    // The second zero gets no answer of its own: matching replies 0x00 once, then 0xE6 to the
    // 0x55.
    ASSERT_EQ(target.Feed(Bytes{0x00, 0x00, 0x55}).Bytes, (Bytes{0x00, 0xE6}));
    if (stage == Stage::Matched)
        return;
    // The code has to be one that the row's board offers, otherwise the answer is 0x90 0x21, as
    // for F378 on row 0. Row 1 has two devices, and this takes the second.
    const Bytes code = row == 2 ? Bytes{'1', '6', '5', '4'} : row == 1 ? Bytes{'F', '3', '7', '8'} : Bytes{'F', '3', '6', '9'};
    Bytes select{0x10, 0x04};
    select.insert(select.end(), code.begin(), code.end());
    ASSERT_EQ(target.Feed(WithChecksum(select)).Bytes, Bytes{0x06});
    if (stage == Stage::DeviceSelected)
        return;
    // Clock mode 0 suits the three rows; row 0 refuses mode 1 with 0x91 0x22.
    ASSERT_EQ(target.Feed(WithChecksum({0x11, 0x01, 0x00})).Bytes, Bytes{0x06});
    if (stage == Stage::ClockSelected)
        return;
    ASSERT_EQ(target.Feed(row == 2 ? kRate125k12M : kRate125k24M).Bytes, Bytes{0x06});
    // The tool's confirmation of the new rate. Until it arrives the target keeps waiting and, as
    // ConfirmationWaitsForAck shows, lets 0x00 and 0x55 pass without an answer.
    ASSERT_EQ(target.Feed(0x06).Bytes, Bytes{0x06});
    if (stage == Stage::RateSelected)
        return;
    // The transition to the programming/erasing state. From here on inquiries such as 0x26 are
    // refused, and the sums, blank checks and reads are taken.
    ASSERT_EQ(target.Feed(0x40).Bytes, Bytes{0x06});
    if (stage == Stage::Erased)
        return;
    // Page frames are taken from here on, while 0x4B, 0x52 and 0x48 are refused; the end frame
    // makes the sums and erasures available again.
    ASSERT_EQ(target.Feed(0x43).Bytes, Bytes{0x06});
}

// The size byte counts the data alone, without the checksum, so 255 bytes are the limit.
// Inquiry(0x31, {0x00, 0x01}) gives 0x31 0x02 0x00 0x01 0xCC.
Bytes Inquiry(std::uint8_t response, const Bytes& data)
{
    Bytes out{response, static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return WithChecksum(out);
}

// A page frame carries no length, so its data must be as long as the target's programming unit.
// The default of 128 fits row 0 with its own unit size.
Bytes Page(std::uint32_t address, std::uint8_t fill, std::size_t size = 128)
{
    return PageFrame(address, Bytes(size, fill));
}

// The size byte 0x09 covers the area, four address bytes and four count bytes, the last two fields
// big-endian. Area 1 is the user MAT and area 0 the user boot MAT.
Bytes Read(std::uint8_t area, std::uint32_t address, std::uint32_t count)
{
    return WithChecksum({0x52, 0x09, area, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                         static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                         static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                         static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}

// Block 0 gives 0x58 0x01 0x00 0xA7. The number 0xFF names no block but ends the erasure, after
// which 0x43 and the checks are taken again.
Bytes EraseBlock(std::uint8_t block)
{
    return WithChecksum({0x58, 0x01, block});
}

// Several frames can go into one Feed, whose reply holds their answers in order, so this serves
// both for inputs and for expected answers.
Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One exchange: the board, the stage to reach first, the faults to build in, then the input and
// the complete answer to it. Input and Expected may hold several frames and answers in a row, and
// an empty Expected demands silence.
struct TAnswerCase {
    // Becomes part of the gtest name, so it must be unique in the table and consist of letters and
    // digits.
    const char* Name;
    int Row;
    Stage At;
    // Changes default faults before the target is built, so they are present while Advance runs. A
    // case must therefore start no later than the step its fault disturbs: EraseSilent starts at
    // RateSelected, because Advance needs the answer to 0x40 to get any further.
    std::function<void(TBootFaults&)> Faults;
    Bytes Input;
    Bytes Expected;
};

// The rows without faults still need something callable, since calling an empty std::function
// throws std::bad_function_call.
const auto kNoFaults = [](TBootFaults&) {};

// The sums can be worked out by hand: 512 KiB of 0xFF give 0x80000 x 0xFF = 0x07F80000, and a page
// of 128 zeros takes 0x7F80 away, leaving 0x07F78080. The boot MAT gives 0x2000 x 0xFF =
// 0x001FE000. A command out of place is refused with 0x80 and itself, a bad frame with its command
// plus 0x80 and an error code: 0x80 0x52 against 0xD2 0x2B. Programming can only clear bits, so
// 0x03 over 0x0F passes and 0xF0 over 0x0F gives 0x53.
const TAnswerCase kAnswerCases[] = {
    // Bit-rate matching.
    {"ZerosThenSync", 0, Stage::Fresh, kNoFaults, {0x00, 0x00, 0x00, 0x55}, {0x00, 0xE6}},
    {"NoiseBeforeZeroIgnored", 0, Stage::Fresh, kNoFaults, {0x12, 0x00, 0x55}, {0x00, 0xE6}},
    {"OtherByteAfterMatching", 0, Stage::Fresh, kNoFaults, {0x00, 0x33}, {0x00, 0xFF}},
    {"ExtraZeros", 0, Stage::Fresh, [](TBootFaults& f) { f.ExtraZeros = 2; }, {0x00, 0x00, 0x55}, {0x00, 0x00, 0x00, 0xE6}},
    {"SilentOnZeros", 0, Stage::Fresh, [](TBootFaults& f) { f.Silent.insert(0x00); }, {0x00, 0x00, 0x55}, {}},
    {"SilentOnSync", 0, Stage::Fresh, [](TBootFaults& f) { f.Silent.insert(0x55); }, {0x00, 0x55}, {0x00}},
    // Inquiries, row 0 (H8/3069, one device) and row 1 (two devices, the board's second).
    {"DeviceInquiry", 0, Stage::Matched, kNoFaults, {0x20},
     Inquiry(0x30, {0x01, 13, 'F', '3', '6', '9', 'H', 'D', '6', '4', 'F', '3', '0', '6', '9'})},
    {"DeviceInquiryTwoEntries", 1, Stage::Matched, kNoFaults, {0x20},
     Inquiry(0x30, {0x02, 13, 'F', '3', '7', '7', 'H', 'D', '6', '4', 'F', '2', '3', '7', '7',
                    13, 'F', '3', '7', '8', 'H', 'D', '6', '4', 'F', '2', '3', '7', '8'})},
    {"ClockModeInquiry", 2, Stage::Matched, kNoFaults, {0x21}, Inquiry(0x31, {0x00, 0x01})},
    {"RatioInquiry", 0, Stage::Matched, kNoFaults, {0x22}, Inquiry(0x32, {0x02, 0x01, 0x01, 0x01, 0x01})},
    {"FrequencyInquiry", 0, Stage::Matched, kNoFaults, {0x23}, Inquiry(0x33, {0x02, 0x03, 0x20, 0x09, 0xC4, 0x03, 0x20, 0x09, 0xC4})},
    {"UserMatInquiry", 0, Stage::Matched, kNoFaults, {0x25}, Inquiry(0x35, {0x01, 0, 0, 0, 0, 0x00, 0x07, 0xFF, 0xFF})},
    {"UnitSizeInquiry", 0, Stage::Matched, kNoFaults, {0x27}, {0x37, 0x02, 0x00, 0x80, 0x47}},
    {"UnitSizeInquiryWrongResponse", 0, Stage::Matched, [](TBootFaults& f) { f.WrongResponse.insert(0x27); }, {0x27}, {0x38, 0x02, 0x00, 0x80, 0x46}},
    {"UnitSizeInquiryBadChecksum", 0, Stage::Matched, [](TBootFaults& f) { f.BadChecksum.insert(0x27); }, {0x27}, {0x37, 0x02, 0x00, 0x80, 0x48}},
    {"InquirySilent", 0, Stage::Matched, [](TBootFaults& f) { f.Silent.insert(0x22); }, {0x22, 0x27}, {0x37, 0x02, 0x00, 0x80, 0x47}},
    {"UndefinedCommand", 0, Stage::Matched, kNoFaults, {0x99}, {0x80, 0x99}},
    // Device selection.
    {"DeviceSelect", 0, Stage::Matched, kNoFaults, WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}), {0x06}},
    {"DeviceSelectUnknownCode", 0, Stage::Matched, kNoFaults, WithChecksum({0x10, 0x04, 'F', '3', '7', '8'}), {0x90, 0x21}},
    {"DeviceSelectBadChecksum", 0, Stage::Matched, kNoFaults, {0x10, 0x04, 'F', '3', '6', '9', 0x00}, {0x90, 0x11}},
    {"DeviceSelectFault", 0, Stage::Matched, [](TBootFaults& f) { f.DeviceSelectError = 0x21; }, WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}), {0x90, 0x21}},
    {"DeviceSelectSilent", 0, Stage::Matched, [](TBootFaults& f) { f.Silent.insert(0x10); }, WithChecksum({0x10, 0x04, 'F', '3', '6', '9'}), {}},
    // Clock mode selection.
    {"ClockModeWorkedFrame", 2, Stage::DeviceSelected, kNoFaults, kClockMode1, {0x06}},
    {"ClockModeUnknown", 0, Stage::DeviceSelected, kNoFaults, kClockMode1, {0x91, 0x22}},
    {"ClockModeBadChecksum", 2, Stage::DeviceSelected, kNoFaults, {0x11, 0x01, 0x01, 0xEE}, {0x91, 0x11}},
    {"ClockModeFault", 2, Stage::DeviceSelected, [](TBootFaults& f) { f.ClockSelectError = 0x22; }, kClockMode1, {0x91, 0x22}},
    {"ClockModeBeforeDevice", 2, Stage::Matched, kNoFaults, kClockMode1, {0x80, 0x11}},
    // New bit rate.
    {"BitRate24MHz", 0, Stage::ClockSelected, kNoFaults, kRate125k24M, {0x06}},
    {"BitRate12MHz", 2, Stage::ClockSelected, kNoFaults, kRate125k12M, {0x06}},
    {"BitRateBadChecksum", 0, Stage::ClockSelected, kNoFaults, {0x3F, 0x07, 0x04, 0x80, 0x09, 0x60, 0x02, 0x01, 0x01, 0xC8}, {0xBF, 0x11}},
    {"BitRateZero", 0, Stage::ClockSelected, kNoFaults, WithChecksum({0x3F, 0x07, 0x00, 0x00, 0x09, 0x60, 0x02, 0x01, 0x01}), {0xBF, 0x24}},
    {"BitRateInputTooLow", 0, Stage::ClockSelected, kNoFaults, WithChecksum({0x3F, 0x07, 0x04, 0x80, 0x01, 0xF4, 0x02, 0x01, 0x01}), {0xBF, 0x25}},
    {"BitRateRatioNotOffered", 0, Stage::ClockSelected, kNoFaults, WithChecksum({0x3F, 0x07, 0x04, 0x80, 0x09, 0x60, 0x02, 0x02, 0x01}), {0xBF, 0x26}},
    {"BitRateWrongClockCount", 0, Stage::ClockSelected, kNoFaults, WithChecksum({0x3F, 0x06, 0x04, 0x80, 0x09, 0x60, 0x01, 0x01}), {0xBF, 0x26}},
    {"BitRateOperatingTooHigh", 2, Stage::ClockSelected, kNoFaults, WithChecksum({0x3F, 0x07, 0x04, 0x80, 0x04, 0xB0, 0x02, 0x08, 0x02}), {0xBF, 0x27}},
    {"BitRateFault", 0, Stage::ClockSelected, [](TBootFaults& f) { f.BitRateError = 0x25; }, kRate125k24M, {0xBF, 0x25}},
    {"BitRateBeforeClockMode", 0, Stage::DeviceSelected, kNoFaults, kRate125k24M, {0x80, 0x3F}},
    {"ConfirmationWaitsForAck", 0, Stage::ClockSelected, kNoFaults,
     [] { Bytes b = kRate125k24M; b.insert(b.end(), {0x00, 0x55, 0x06}); return b; }(), {0x06, 0x06}},
    // State transition and user MAT selection.
    {"EraseBeforeBitRate", 0, Stage::ClockSelected, kNoFaults, {0x40}, {0x80, 0x40}},
    {"EraseAndSelectUserMat", 0, Stage::RateSelected, kNoFaults, {0x40, 0x43}, {0x06, 0x06}},
    {"UserMatBeforeErase", 0, Stage::RateSelected, kNoFaults, {0x43}, {0x80, 0x43}},
    {"InquiryInProgrammingState", 0, Stage::Programming, kNoFaults, {0x27}, {0x80, 0x27}},
    {"EraseSilent", 0, Stage::RateSelected, [](TBootFaults& f) { f.Silent.insert(0x40); }, {0x40, 0x43}, {0x80, 0x43}},
    // Page frames and the end frame.
    {"Page", 0, Stage::Programming, kNoFaults, Page(0x100, 0x5A), {0x06}},
    {"PageBadChecksum", 0, Stage::Programming, kNoFaults, [] { Bytes b = Page(0, 1); b.back() ^= 1; return b; }(), {0xD0, 0x11}},
    // Refused with nothing programmed (0xF0 could not follow 0x0F), and the frame sent again is.
    {"PageBadChecksumSentAgain", 0, Stage::Programming, kNoFaults,
     [] { Bytes b = Page(0, 0x0F); b.back() ^= 1; return Joined({b, Page(0, 0xF0)}); }(), {0xD0, 0x11, 0x06}},
    {"PageMisaligned", 0, Stage::Programming, kNoFaults, Page(0x40, 1), {0xD0, 0x2A}},
    {"PageBeyondFlash", 0, Stage::Programming, kNoFaults, Page(0x80000, 1), {0xD0, 0x2A}},
    {"PageProgrammedTwice", 0, Stage::Programming, kNoFaults, [] { Bytes b = Page(0, 0x0F); Bytes c = Page(0, 0xF0); b.insert(b.end(), c.begin(), c.end()); return b; }(), {0x06, 0xD0, 0x53}},
    {"PageOnlyClearingBits", 0, Stage::Programming, kNoFaults, [] { Bytes b = Page(0, 0x0F); Bytes c = Page(0, 0x03); b.insert(b.end(), c.begin(), c.end()); return b; }(), {0x06, 0x06}},
    {"PageErrorFault", 0, Stage::Programming, [](TBootFaults& f) { f.PageErrors[0x100] = 0x53; }, Page(0x100, 1), {0xD0, 0x53}},
    {"PageSilent", 0, Stage::Programming, [](TBootFaults& f) { f.Silent.insert(0x50); }, Page(0x100, 1), {}},
    {"EndFrame", 0, Stage::Programming, kNoFaults, kEndFrame, {0x06}},
    {"EndFrameBadChecksum", 0, Stage::Programming, kNoFaults, {0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xB5}, {0xD0, 0x11}},
    {"EndFrameFault", 0, Stage::Programming, [](TBootFaults& f) { f.PageErrors[0xFFFFFFFF] = 0x53; }, kEndFrame, {0xD0, 0x53}},
    {"EndFrameNoAnswer", 0, Stage::Programming, [](TBootFaults& f) { f.NoEndAnswer = true; }, kEndFrame, {}},
    {"EndThenSelectAgain", 0, Stage::Programming, kNoFaults, [] { Bytes b = kEndFrame; b.push_back(0x43); return b; }(), {0x06, 0x06}},
    // The checks of the programming/erasing state: 512 KiB of user MAT, 8 KiB of user boot MAT.
    {"SumAfterErase", 0, Stage::Erased, kNoFaults, {0x4B}, Inquiry(0x5B, {0x07, 0xF8, 0x00, 0x00})},
    {"BootMatSum", 0, Stage::Erased, kNoFaults, {0x4A}, Inquiry(0x5A, {0x00, 0x1F, 0xE0, 0x00})},
    {"SumAfterEndFrame", 0, Stage::Programming, kNoFaults, Joined({Page(0, 0x00), kEndFrame, {0x4B}}),
     Joined({{0x06, 0x06}, Inquiry(0x5B, {0x07, 0xF7, 0x80, 0x80})})},
    {"SumSilent", 0, Stage::Erased, [](TBootFaults& f) { f.Silent.insert(0x4B); }, {0x4B}, {}},
    {"BlankCheck", 0, Stage::Erased, kNoFaults, {0x4D, 0x4C}, {0x06, 0x06}},
    {"BlankCheckStaleByte", 0, Stage::Erased, [](TBootFaults& f) { f.StaleByte = 0x10; }, {0x4D}, {0xCD, 0x52}},
    {"BlankCheckAfterWrite", 0, Stage::Programming, kNoFaults, Joined({Page(0x80, 0x7F), kEndFrame, {0x4D}}), {0x06, 0x06, 0xCD, 0x52}},
    {"ChecksBeforeTransition", 0, Stage::RateSelected, kNoFaults, {0x4B, 0x4D, 0x52}, {0x80, 0x4B, 0x80, 0x4D, 0x80, 0x52}},
    {"ChecksWhileProgramming", 0, Stage::Programming, kNoFaults, {0x4B, 0x52}, {0x80, 0x4B, 0x80, 0x52}},
    {"CommandErrorFault", 0, Stage::Erased, [](TBootFaults& f) { f.CommandError.insert(0x4D); }, {0x4D}, {0x80, 0x4D}},
    {"ReadWeakCell", 0, Stage::Programming, [](TBootFaults& f) { f.WeakCell = 0x5; },
     Joined({Page(0, 0x00), kEndFrame, Read(1, 0, 8)}),
     Joined({{0x06, 0x06}, WithChecksum({0x52, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0x01, 0, 0})})},
    {"ReadLastByteOfMat", 0, Stage::Erased, kNoFaults, Read(1, 0x7FFFF, 1), WithChecksum({0x52, 0, 0, 0, 1, 0xFF})},
    {"ReadBootMat", 0, Stage::Erased, kNoFaults, Read(0, 0x1FFE, 2), WithChecksum({0x52, 0, 0, 0, 2, 0xFF, 0xFF})},
    {"ReadPastTheArea", 0, Stage::Erased, kNoFaults, Read(1, 0x7FFFF, 2), {0xD2, 0x2B}},
    {"ReadCountZero", 0, Stage::Erased, kNoFaults, Read(1, 0, 0), {0xD2, 0x2B}},
    {"ReadOutsideTheArea", 0, Stage::Erased, kNoFaults, Read(1, 0x80000, 1), {0xD2, 0x2A}},
    {"ReadUnknownArea", 0, Stage::Erased, kNoFaults, Read(2, 0, 1), {0xD2, 0x2A}},
    {"ReadBadChecksum", 0, Stage::Erased, kNoFaults, [] { Bytes b = Read(1, 0, 1); b.back() ^= 1; return b; }(), {0xD2, 0x11}},
    {"ReadErrorFault", 0, Stage::Erased, [](TBootFaults& f) { f.ReadError = 0x2B; }, Read(1, 0, 1), {0xD2, 0x2B}},
    {"StatusWaitingForDevice", 0, Stage::Matched, kNoFaults, {0x4F}, Inquiry(0x5F, {0x11, 0x00})},
    {"StatusAfterAnError", 0, Stage::Matched, kNoFaults, Joined({WithChecksum({0x10, 0x04, 'F', '3', '7', '8'}), {0x4F}}),
     Joined({{0x90, 0x21}, Inquiry(0x5F, {0x11, 0x21})})},
    {"StatusAfterErase", 0, Stage::Erased, kNoFaults, {0x4F}, Inquiry(0x5F, {0x3F, 0x00})},
    // Erase blocks: the inquiry before the transition, erasures after it (16 blocks on 512 KiB).
    {"BlockInquiryUnknownToTheBoard", 0, Stage::Matched, [](TBootFaults& f) { f.CommandError.insert(0x26); }, {0x26, 0x27},
     {0x80, 0x26, 0x37, 0x02, 0x00, 0x80, 0x47}},
    {"BlockInquiryAfterTransition", 0, Stage::Erased, kNoFaults, {0x26}, {0x80, 0x26}},
    {"EraseSelectionBeforeTransition", 0, Stage::RateSelected, kNoFaults, {0x48}, {0x80, 0x48}},
    {"EraseSelectionWhileProgramming", 0, Stage::Programming, kNoFaults, {0x48}, {0x80, 0x48}},
    {"EraseSelectionAfterEndFrame", 0, Stage::Programming, kNoFaults, Joined({kEndFrame, {0x48}}), {0x06, 0x06}},
    {"BlockEraseWithoutSelection", 0, Stage::Erased, kNoFaults, {0x58}, {0x80, 0x58}},
    {"BlockEraseFirstAndLast", 0, Stage::Erased, kNoFaults, Joined({{0x48}, EraseBlock(0), EraseBlock(15)}), {0x06, 0x06, 0x06}},
    {"BlockEraseNoSuchBlock", 0, Stage::Erased, kNoFaults, Joined({{0x48}, EraseBlock(16)}), {0x06, 0xD8, 0x29}},
    {"BlockEraseBadChecksum", 0, Stage::Erased, kNoFaults, Joined({{0x48}, {0x58, 0x01, 0x00, 0xA6}}), {0x06, 0xD8, 0x11}},
    {"BlockEraseWrongSize", 0, Stage::Erased, kNoFaults, Joined({{0x48}, WithChecksum({0x58, 0x02, 0x00, 0x00})}), {0x06, 0xD8, 0x11}},
    {"BlockEraseEndThenSelect", 0, Stage::Erased, kNoFaults, Joined({{0x48}, EraseBlock(0xFF), {0x43}}), {0x06, 0x06, 0x06}},
    {"BlockEraseEndThenChecks", 0, Stage::Erased, kNoFaults, Joined({{0x48}, EraseBlock(0xFF), {0x4D, 0x48}}), {0x06, 0x06, 0x06, 0x06}},
    {"ChecksWhileErasing", 0, Stage::Erased, kNoFaults, {0x48, 0x4B, 0x43, 0x50},
     {0x06, 0x80, 0x4B, 0x80, 0x43, 0x80, 0x50}},
    {"StatusWhileErasing", 0, Stage::Erased, kNoFaults, {0x48, 0x4F}, Joined({{0x06}, Inquiry(0x5F, {0x5F, 0x00})})},
};

// Found by gtest beside the type; without it a failing case would be shown as the raw bytes of the
// struct.
void PrintTo(const TAnswerCase& c, std::ostream* out)
{
    *out << c.Name;
}

class BootTargetAnswers : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(BootTargetAnswers, AnswersByteForByte)
{
    const TAnswerCase& c = GetParam();
    TBootFaults faults;
    c.Faults(faults);
    // A new target for each row, so that no case depends on the flash or state another one left.
    TBootTarget target(DeviceFor(c.Row), faults);
    Advance(target, c.Row, c.At);
    // The reply to Advance's own steps was checked there; this compares only the answers to the
    // row's input.
    EXPECT_EQ(target.Feed(c.Input).Bytes, c.Expected);
}

// The row's own name replaces the running index, so a test filter keeps meaning the same case when
// rows are inserted.
INSTANTIATE_TEST_SUITE_P(Table, BootTargetAnswers, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

// The boot program's own check of a new rate, at the 24 MHz peripheral clock of every model:
// its serial unit's error decides (refused from 4 % on, the old rate kept), with each model's
// frame (24 MHz x1 x1 on rows 0 and 1, 12 MHz x4 x2 on row 2).
TEST(BootTarget, TakesTheRatesItsSerialUnitMakesWithinFourPercent)
{
    struct TRateCase {
        std::uint32_t Rate;
        bool Taken;  // error at 24 MHz: 0.16 %, 2.3 %, exact; 115200 -7.0 %, 230400 +8.5 %
    };
    // Dividing 24 MHz by 32 times a whole number reproduces the errors noted above: 32 x 7 gives
    // 107143 bit/s, 7.0 % under 115200, and 32 x 3 gives 250000, 8.5 % over 230400, while 32 x 6
    // gives 125000 exactly.
    const TRateCase cases[] = {{9600, true},   {19200, true},  {38400, true},   {57600, true},   {76800, true},
                               {125000, true}, {250000, true}, {750000, true},  {115200, false}, {230400, false},
                               {500000, false}, {1000000, false}};
    for (int row = 0; row <= 2; ++row) {
        for (const TRateCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << "row " << row << ", " << c.Rate << " bit/s");
            // An accepted rate leaves the target waiting for the confirmation, so each rate needs
            // a target of its own.
            TBootTarget target(DeviceFor(row), {});
            Advance(target, row, Stage::ClockSelected);
            // The frame carries the rate in units of 100 bit/s as two bytes: 9600 becomes 0x0060
            // and 1000000 becomes 0x2710. The rates here are multiples of 100, so the division
            // loses nothing.
            const std::uint32_t field = c.Rate / 100;
            const Bytes frame = row == 2 ? WithChecksum({0x3F, 0x07, static_cast<std::uint8_t>(field >> 8),
                                                         static_cast<std::uint8_t>(field), 0x04, 0xB0, 0x02, 0x04, 0x02})
                                         : WithChecksum({0x3F, 0x07, static_cast<std::uint8_t>(field >> 8),
                                                         static_cast<std::uint8_t>(field), 0x09, 0x60, 0x02, 0x01, 0x01});
            EXPECT_EQ(target.Feed(frame).Bytes, c.Taken ? Bytes{0x06} : (Bytes{0xBF, 0x24}));
            // BitRate reports the new rate as soon as it is accepted, before the confirmation.
            // After a refusal it is still the 9600 the target began with.
            EXPECT_EQ(target.BitRate(), c.Taken ? c.Rate : 9600u);
        }
    }
    // A limit of its own (pelwin-sim --bitrate-tolerance) moves the line; 0 takes every rate.
    for (const auto& [limit, rate, taken] : {std::tuple{3, 38400u, true}, std::tuple{2, 38400u, false},
                                             std::tuple{0, 230400u, true}, std::tuple{9, 230400u, true}}) {
        TBootDevice device = DeviceFor(0);
        // 38400 is off by 2.3 %, so it passes a limit of 3 and fails one of 2, and 230400 with its
        // 8.5 % passes 9. A limit of 0 switches the comparison off; it does not demand an exact
        // rate.
        device.BitRateTolerancePct = limit;
        TBootTarget target(device, {});
        Advance(target, 0, Stage::ClockSelected);
        const std::uint32_t field = rate / 100;
        EXPECT_EQ(target.Feed(WithChecksum({0x3F, 0x07, static_cast<std::uint8_t>(field >> 8), static_cast<std::uint8_t>(field),
                                            0x09, 0x60, 0x02, 0x01, 0x01}))
                      .Bytes,
                  taken ? Bytes{0x06} : (Bytes{0xBF, 0x24}))
            << "limit " << limit << " %, " << rate << " bit/s";
    }
}

TEST(BootTarget, SwitchesRateOnlyAfterAcceptingAndEndsTheWriteOnTheEndFrame)
{
    TBootTarget target(DeviceFor(2), {});
    // Takes effect because nothing has been fed yet and the target is still matching. The value
    // differs from the usual 9600, so the check after Advance shows that the adopted rate survives
    // the selection steps.
    target.AdoptBitRate(19200);
    Advance(target, 2, Stage::ClockSelected);
    EXPECT_EQ(target.BitRate(), 19200u);
    EXPECT_EQ(target.Feed(kRate125k12M).Bytes, Bytes{0x06});
    EXPECT_EQ(target.BitRate(), 125000u);
    target.AdoptBitRate(9600);  // no longer matching: the rate stays
    EXPECT_EQ(target.BitRate(), 125000u);
    // The confirmation has to come first, since the target waits for 0x06 before it takes the
    // transition command.
    target.Feed(0x06);
    target.Feed(Bytes{0x40, 0x43});
    EXPECT_FALSE(target.Finished());
    // No page has been sent. The end frame alone is enough to finish the write and to count it as
    // completed.
    target.Feed(kEndFrame);
    EXPECT_TRUE(target.Finished());
    EXPECT_TRUE(target.Completed());
}

TEST(BootTarget, FlashHoldsThePagesAfterASequenceOfFrames)
{
    // The unit is set to 256 bytes, so the pages below are built at that size and not with the
    // default of Page.
    TBootTarget target(DeviceFor(1, {}, 256), {});
    Advance(target, 1, Stage::Programming);
    Bytes first(256), last(256, 0x00);
    // Counting up makes the bytes of the page differ from one another, so a page stored shifted or
    // reordered would show.
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(target.Feed(PageFrame(0x000000, first)).Bytes, Bytes{0x06});
    // Leaves 0x100-0x1FF untouched, so that the checks below would notice a page running over into
    // the next one.
    ASSERT_EQ(target.Feed(PageFrame(0x000200, Bytes(256, 0xA5))).Bytes, Bytes{0x06});
    // 0x07FF00 + 0x100 is 0x80000, the end of the flash, so this is the last page that fits.
    ASSERT_EQ(target.Feed(PageFrame(0x07FF00, last)).Bytes, Bytes{0x06});
    ASSERT_EQ(target.Feed(PageFrame(0x000080, Bytes(256, 0))).Bytes, (Bytes{0xD0, 0x2A}));  // not on a 256-byte unit

    const Bytes& flash = target.Flash();
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x100, flash.begin() + 0x200, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x200, flash.begin() + 0x300, [](auto b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x300, flash.begin() + 0x7FF00, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x7FF00, flash.end(), [](auto b) { return b == 0x00; }));
    EXPECT_TRUE(target.Finished());  // the refused page ended the write
    EXPECT_FALSE(target.Completed());
    const auto& events = target.Events();
    // Also guards the back() below, which is undefined for an empty list. Four page frames were
    // sent, and the newest event must belong to the refused one.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.back().Address, 0x80u);
}

TEST(BootTarget, AddressErrorCodeCanBeTheToolsOwn)
{
    // The fourth argument replaces the usual 0x2A. The page at 0x10 provokes it, not being a
    // multiple of 128.
    TBootTarget target(DeviceFor(0, {}, 0, 0x28), {});
    Advance(target, 0, Stage::Programming);
    EXPECT_EQ(target.Feed(Page(0x10, 1)).Bytes, (Bytes{0xD0, 0x28}));
}

TEST(BootTarget, NoiseComesBeforeTheMatchingAnswer)
{
    TBootFaults faults;
    faults.NoiseBytes = 5;
    TBootTarget target(DeviceFor(0), faults);
    const Bytes answer = target.Feed(0x00).Bytes;
    // Five noise bytes and the answer itself. This must stop the test on failure, because end() -
    // 1 and back() need at least one byte.
    ASSERT_EQ(answer.size(), 6u);
    // A zero among the noise could be taken for the matching answer, so none may occur.
    EXPECT_TRUE(std::none_of(answer.begin(), answer.end() - 1, [](auto b) { return b == 0x00; }));
    EXPECT_EQ(answer.back(), 0x00);
}

// A board an earlier session left without a reset: the matching zeros and whatever its state
// does not take get H'80 and the byte.
TEST(BootTarget, StartsWhereAnEarlierSessionLeftIt)
{
    TBootDevice matched = DeviceFor(2);
    matched.Start = TBootStart::Inquiry;
    TBootTarget inquiry(matched, {});
    EXPECT_FALSE(inquiry.Matching());
    // While matching, two zeros share a single 0x00; here each gets a refusal of its own.
    EXPECT_EQ(inquiry.Feed(Bytes{0x00, 0x00}).Bytes, (Bytes{0x80, 0x00, 0x80, 0x00}));
    // A normal answer after the two refusals shows that they did not disturb the state.
    EXPECT_EQ(inquiry.Feed(0x27).Bytes, (Bytes{0x37, 0x02, 0x00, 0x80, 0x47}));
    EXPECT_EQ(inquiry.Feed(0x55).Bytes, (Bytes{0x80, 0x55}));
    // The whole selection runs again from the device on.
    EXPECT_EQ(inquiry.Feed(WithChecksum({0x10, 0x04, '1', '6', '5', '4'})).Bytes, Bytes{0x06});
    // Row 2 offers clock mode 1 besides the mode 0 that Advance selects.
    EXPECT_EQ(inquiry.Feed(kClockMode1).Bytes, Bytes{0x06});
    EXPECT_EQ(inquiry.Feed(kRate125k12M).Bytes, Bytes{0x06});

    TBootDevice erased = DeviceFor(2);
    // This start lies after the transition but before a MAT is selected: inquiries are refused,
    // while the blank check and 0x43 are taken.
    erased.Start = TBootStart::Programming;
    TBootTarget programming(erased, {});
    EXPECT_EQ(programming.Feed(Bytes{0x00, 0x27, 0x20}).Bytes, (Bytes{0x80, 0x00, 0x80, 0x27, 0x80, 0x20}));
    // 0x4D is answered with 0x06 only for a blank MAT, so the flash of a target started here must
    // read as erased.
    EXPECT_EQ(programming.Feed(Bytes{0x4D, 0x43}).Bytes, (Bytes{0x06, 0x06}));
    EXPECT_EQ(programming.BitRate(), 9600u);

    // The older generation has no such state to be left in.
    TSimOptions options;
    options.Device = QStringLiteral("CPU3048");
    options.Start = TBootStart::Inquiry;
    TBootDevice device;
    // Passed here, unlike in DeviceFor, because the wording of the refusal is checked too.
    QString error;
    EXPECT_FALSE(MakeBootDevice(options, device, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("--left-in needs"))) << error.toStdString();
}

// Block lists as runs of equal sizes, so a layout reads as the manuals print it.
struct TBlockRun {
    int Count;
    std::uint32_t Size;
};

// Lays the runs end to end from first, with both bounds inclusive. Blocks(0, {{2, 4 * KiB}, {1, 8
// * KiB}}) gives 0x0000-0x0FFF, 0x1000-0x1FFF and 0x2000-0x3FFF.
std::vector<TSimRange> Blocks(std::uint32_t first, std::initializer_list<TBlockRun> runs)
{
    std::vector<TSimRange> blocks;
    for (const TBlockRun& run : runs) {
        // The start address moves on with each block and is not reset between runs, so the next
        // run begins where this one ended.
        for (int i = 0; i < run.Count; ++i, first += run.Size)
            blocks.push_back({first, first + run.Size - 1});
    }
    return blocks;
}

constexpr std::uint32_t KiB = 1024;

// UserMat may hold several separate areas, and a large UnitSize raises the smallest block size.
// Name only labels a failure.
struct TLayoutCase {
    const char* Name;
    std::vector<TSimRange> UserMat;
    std::uint32_t UnitSize;
    std::vector<TSimRange> Expected;
};

TEST(EraseBlocks, DerivedLayouts)
{
    // The runs have to add up to the area: 8 x 4 + 32 + 7 x 64 is 512 KiB, and 2 x 4 + 8 + 7 x 16
    // is 128 KiB. For 64 MiB it is 8 x 4 + 256 + 127 x 512 + 224 = 65536 KiB in 137 blocks, which
    // fits a one-byte count.
    const TLayoutCase cases[] = {
        {"512KiB", {{0, 512 * KiB - 1}}, 128, Blocks(0, {{8, 4 * KiB}, {1, 32 * KiB}, {7, 64 * KiB}})},
        {"1MiB", {{0, 1024 * KiB - 1}}, 256, Blocks(0, {{8, 4 * KiB}, {1, 32 * KiB}, {15, 64 * KiB}})},
        {"128KiB", {{0, 128 * KiB - 1}}, 128, Blocks(0, {{2, 4 * KiB}, {1, 8 * KiB}, {7, 16 * KiB}})},
        {"32KiBAllGrains", {{0, 32 * KiB - 1}}, 128, Blocks(0, {{8, 4 * KiB}})},
        {"UnevenEndCutShort", {{0x1000, 0x1000 + 6000 - 1}}, 128, Blocks(0x1000, {{1, 4 * KiB}, {1, 6000 - 4 * KiB}})},
        {"SmallerThanAGrain", {{0, 999}}, 128, Blocks(0, {{1, 1000}})},
        // A unit of 12 KiB makes the grain 12 KiB: no page straddles two blocks.
        {"UnitLargerThan4KiB", {{0, 96 * KiB - 1}}, 12 * KiB, Blocks(0, {{8, 12 * KiB}})},
        {"TwoAreas", {{0, 16 * KiB - 1}, {0x100000, 0x100000 + 512 * KiB - 1}}, 128,
         [] {
             // The second area starts again with small blocks of its own, and no block spans the
             // gap between the two.
             auto blocks = Blocks(0, {{4, 4 * KiB}});
             const auto second = Blocks(0x100000, {{8, 4 * KiB}, {1, 32 * KiB}, {7, 64 * KiB}});
             blocks.insert(blocks.end(), second.begin(), second.end());
             return blocks;
         }()},
        // 64 MiB would need over a thousand 64 KiB blocks: the one-byte count takes larger ones.
        {"TooManyForTheCount", {{0, 64 * 1024 * KiB - 1}}, 128,
         Blocks(0, {{8, 4 * KiB}, {1, 256 * KiB}, {127, 512 * KiB}, {1, 224 * KiB}})},
    };
    for (const TLayoutCase& c : cases)
        EXPECT_EQ(DefaultEraseBlocks(c.UserMat, c.UnitSize), c.Expected) << c.Name;
}

// The block inquiry's answer: H'36, a two-byte size, the count, each block's first and last
// address, and a checksum; the catalogue's 512 KiB device and a hand-made 128 KiB one (whose
// layout the board derives itself).
TEST(EraseBlocks, InquiryAnswerListsTheLayout)
{
    TBootDevice small = DeviceFor(0);
    // The MAT and the flash size are changed together, so that both describe the same 128 KiB.
    small.UserMat = {{0, 128 * KiB - 1}};
    small.FlashSize = 128 * KiB;
    // A list made for the 512 KiB device would not fit the smaller MAT. Left empty, it makes the
    // target derive a layout.
    small.EraseBlocks.clear();
    const struct {
        TBootDevice Device;
        std::vector<TSimRange> Expected;
    } cases[] = {
        {DeviceFor(0), Blocks(0, {{8, 4 * KiB}, {1, 32 * KiB}, {7, 64 * KiB}})},
        {small, Blocks(0, {{2, 4 * KiB}, {1, 8 * KiB}, {7, 16 * KiB}})},
    };
    for (const auto& c : cases) {
        TBootTarget target(c.Device, {});
        Advance(target, 0, Stage::Matched);
        const Bytes answer = target.Feed(0x26).Bytes;
        // The header is read by fixed index below, so a short answer has to stop the test here.
        ASSERT_GE(answer.size(), 5u);
        EXPECT_EQ(answer[0], 0x36);
        const std::size_t size = std::size_t{answer[1]} << 8 | answer[2];
        // The count byte and 8 bytes for each block. For 16 blocks that is 129, sent as 0x00 0x81,
        // and the whole answer is 3 + 129 + 1 = 133 bytes long.
        EXPECT_EQ(size, 1 + 8 * c.Expected.size());
        ASSERT_EQ(answer.size(), 3 + size + 1);
        EXPECT_EQ(static_cast<std::uint8_t>(std::accumulate(answer.begin(), answer.end(), 0u)), 0);
        ASSERT_EQ(answer[3], c.Expected.size());
        std::vector<TSimRange> listed;
        // The entries begin after the count. In an answer of 133 bytes the last one covers 124 to
        // 131; at 132 only the checksum is left, and the bound keeps it from being read as an
        // address.
        for (std::size_t i = 4; i + 8 <= answer.size(); i += 8) {
            // Reads a big-endian address. The bytes are widened to unsigned 32 bits before
            // shifting, because 0x80 or more shifted by 24 would not fit an int.
            const auto at = [&](std::size_t k) {
                return std::uint32_t{answer[k]} << 24 | std::uint32_t{answer[k + 1]} << 16 | std::uint32_t{answer[k + 2]} << 8 | answer[k + 3];
            };
            listed.push_back({at(i), at(i + 4)});
        }
        EXPECT_EQ(listed, c.Expected);
    }
    // The 16-bit size matters once the list outgrows a byte: 24 blocks are 193 bytes.
    TBootTarget large(DeviceFor(0, QStringLiteral("CPU7216")), {});
    // One zero and the 0x55 are enough to reach the inquiries; 0x26 needs no device selected.
    large.Feed(Bytes{0x00, 0x55});
    const Bytes answer = large.Feed(0x26).Bytes;
    // The 193 bytes, 0xC1 in the size field, are the count and 24 entries of 8 bytes. Three header
    // bytes and the checksum surround them.
    ASSERT_EQ(answer.size(), 3u + 193u + 1u);
    EXPECT_EQ((Bytes{answer[0], answer[1], answer[2], answer[3]}), (Bytes{0x36, 0x00, 0xC1, 24}));
}

TEST(EraseBlocks, ErasingABlockLetsItsPagesBeProgrammedAgain)
{
    TBootDevice device = DeviceFor(0);
    // Set explicitly so that the busy times checked below do not depend on the model's own value.
    device.EraseTimeUs = 150000;
    TBootTarget target(device, {});
    Advance(target, 0, Stage::Programming);
    // Pages in block 0 (0x0000-0x0FFF), block 1 and block 8 (0x8000-0xFFFF).
    ASSERT_EQ(target.Feed(Joined({Page(0x0000, 0x0F), Page(0x0F80, 0x0F), Page(0x1000, 0x3C), Page(0x8000, 0x11), kEndFrame})).Bytes,
              Bytes(5, 0x06));
    // The write has to be ended before the next step, because 0x48 is refused while pages are
    // being taken.
    EXPECT_TRUE(target.Completed());

    EXPECT_EQ(target.Feed(0x48).Bytes, Bytes{0x06});
    EXPECT_FALSE(target.Finished());  // a repair is under way
    // The reply carries the busy time besides the bytes. It does not grow with the block: block 0
    // has 4 KiB and block 8 has 32 KiB, and both report 150000.
    const TBootReply erased = target.Feed(EraseBlock(0));
    EXPECT_EQ(erased.Bytes, Bytes{0x06});
    EXPECT_EQ(erased.BusyUs, 150000u);
    EXPECT_EQ(target.Feed(EraseBlock(8)).BusyUs, 150000u);
    // The event of an erasure carries the first address of its block.
    EXPECT_EQ(target.Events().back().Address, 0x8000u);
    // Ending the erasure erases nothing, so it costs no busy time.
    EXPECT_EQ(target.Feed(EraseBlock(0xFF)), (TBootReply{{0x06}, 0}));

    // A reference and not a copy: the last check of this test reads a later write through it.
    const Bytes& flash = target.Flash();
    // The page at 0x0F80 was the last of block 0 and the one at 0x1000 the first of block 1, so
    // these two checks cover both sides of the block's edge.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x1000, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x1000, flash.begin() + 0x1080, [](auto b) { return b == 0x3C; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x8000, flash.begin() + 0x10000, [](auto b) { return b == 0xFF; }));

    // 0xF0 over 0x0F needs the erase; the untouched block still refuses it.
    EXPECT_EQ(target.Feed(Joined({{0x43}, Page(0x0000, 0xF0), Page(0x1000, 0xC3)})).Bytes, (Bytes{0x06, 0x06, 0xD0, 0x53}));
    EXPECT_EQ(flash[0], 0xF0);
}

// A frame at the faulty page arrives with two errors the checksum cannot see and is programmed
// as it arrived; once its block is erased, the page sent again arrives intact.
TEST(EraseBlocks, CancellingErrorsHitOnlyThePagesFirstFrame)
{
    // Multiples of 7 modulo 256 give a mix of set and cleared bits, so one byte can rise and
    // another fall by the same amount.
    Bytes counting(128);
    for (std::size_t i = 0; i < counting.size(); ++i)
        counting[i] = static_cast<std::uint8_t>(i * 7);
    const struct {
        const char* Name;
        // 0 keeps the model's 128 bytes, 1 makes a page a single byte.
        int UnitSize;
        Bytes Data;
        // Counts wrong bytes in the flash. An error in the checksum byte is not stored, hence 1
        // for the one-byte page.
        int BytesWrong;
        bool SumKept;  // the flash's 32-bit sum cannot tell either
    } cases[] = {
        {"MixedBits", 0, counting, 2, true},
        // Every byte alike: bit 7 of two bytes, which still cancels modulo 256.
        {"AllErased", 0, Bytes(128, 0xFF), 2, false},
        {"AllZero", 0, Bytes(128, 0x00), 2, false},
        // A one-byte page pairs its error with the checksum.
        {"OneBytePage", 1, Bytes{0x5A}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBootFaults faults;
        // The first page of block 1, which is the block erased further down.
        faults.CancelPage = 0x1000;
        TBootTarget target(DeviceFor(0, {}, c.UnitSize), faults);
        Advance(target, 0, Stage::Programming);
        // Taken before the page is written, since the intended sum is worked out as a change from
        // it.
        const std::uint32_t sumBefore = target.UserMatSum();
        // The altered frame still sums to 0 modulo 256, so it is acknowledged like an intact one.
        ASSERT_EQ(target.Feed(PageFrame(0x1000, c.Data)).Bytes, Bytes{0x06});
        const auto written = target.Flash().begin() + 0x1000;
        int wrong = 0;
        for (std::size_t i = 0; i < c.Data.size(); ++i)
            wrong += written[static_cast<std::ptrdiff_t>(i)] != c.Data[i];
        EXPECT_EQ(wrong, c.BytesWrong);
        // The page replaces as many erased bytes, each counted as 0xFF, by its data. For 128 zeros
        // the sum falls by 0x7F80; for 128 bytes of 0xFF it stays the same.
        const std::uint32_t intended = sumBefore + std::accumulate(c.Data.begin(), c.Data.end(), 0u) - 0xFFu * c.Data.size();
        // Where two bytes of 0xFF lose bit 7, the flash sum falls by 2 x 128 = 256. The one-byte
        // checksum cannot see that, but the 32-bit sum can.
        EXPECT_EQ(target.UserMatSum() == intended, c.SumKept);

        // Six steps, six acknowledgements. Block 1 must be erased before the page is sent again,
        // because programming over it could not raise a bit the errors had cleared.
        ASSERT_EQ(target.Feed(Joined({kEndFrame, {0x48}, EraseBlock(1), EraseBlock(0xFF), {0x43}, PageFrame(0x1000, c.Data)})).Bytes,
                  Bytes(6, 0x06));
        EXPECT_TRUE(std::equal(c.Data.begin(), c.Data.end(), target.Flash().begin() + 0x1000));
        EXPECT_EQ(target.UserMatSum(), intended);
    }
}

// A weak cell is a cell: it reads wrong again after its block is erased and programmed anew. A
// stale one resists the block erase as it resisted the first, and refuses data that needs it at 1.
TEST(EraseBlocks, CellFaultsOutliveABlockErase)
{
    TBootFaults faults;
    // This cell lies in the first page of block 0, and the stale byte below in the first page of
    // block 1.
    faults.WeakCell = 0x05;
    faults.StaleByte = 0x1010;
    TBootTarget target(DeviceFor(0), faults);
    Advance(target, 0, Stage::Programming);
    // Ends the write, erases both blocks and selects the MAT again: six answers, which make eight
    // with the page sent before and the one after.
    const Bytes again = Joined({kEndFrame, {0x48}, EraseBlock(0), EraseBlock(1), EraseBlock(0xFF), {0x43}});
    ASSERT_EQ(target.Feed(Joined({Page(0, 0x00), again, Page(0, 0x00)})).Bytes, Bytes(8, 0x06));
    // The page of zeros was acknowledged although this cell then reads 0x01, so the fault shows in
    // the flash and not in the answer.
    EXPECT_EQ(target.Flash()[0x05], 0x01);
    // Block 1 has just been erased, and an intact byte would read 0xFF here.
    EXPECT_EQ(target.Flash()[0x1010], 0x00);
    // A page of zeros needs no bit at 1, so the stale byte does not stand in its way.
    EXPECT_EQ(target.Feed(Page(0x1000, 0x00)).Bytes, Bytes{0x06});
    EXPECT_EQ(target.Feed(Page(0x1080, 0xFF)).Bytes, Bytes{0x06});  // beside it
    // The erasure takes five answers, then the page is refused: the byte at 0x1010 is still 0x00
    // and cannot become 0xFF.
    EXPECT_EQ(target.Feed(Joined({kEndFrame, {0x48}, EraseBlock(1), EraseBlock(0xFF), {0x43}, Page(0x1000, 0xFF)})).Bytes,
              (Bytes{0x06, 0x06, 0x06, 0x06, 0x06, 0xD0, 0x53}));
}

// The faults here alter only what is echoed. The program received must be the same in each row, so
// it has no field.
struct TEchoCase {
    const char* Name;
    std::function<void(TBootFaults&)> Faults;
    Bytes Expected;  // answers to: 0x00 0x55, size 0x00 0x03, program 0x11 0x22 0x33
};

// Bytes come back unchanged except 0x55, which is answered with 0xAA. The fault positions count
// program bytes from 0: WrongEchoAt = 1 turns 0x22 into its complement 0xDD, and EchoStopAfter = 0
// leaves 0x11 as the last echo.
const TEchoCase kEchoCases[] = {
    {"Normal", kNoFaults, {0x00, 0xAA, 0x00, 0x03, 0x11, 0x22, 0x33}},
    {"SizeEchoReversed", [](TBootFaults& f) { f.SizeEchoReversed = true; }, {0x00, 0xAA, 0x03, 0x00, 0x11, 0x22, 0x33}},
    {"WrongEcho", [](TBootFaults& f) { f.WrongEchoAt = 1; }, {0x00, 0xAA, 0x00, 0x03, 0x11, 0xDD, 0x33}},
    {"EchoStops", [](TBootFaults& f) { f.EchoStopAfter = 0; }, {0x00, 0xAA, 0x00, 0x03, 0x11}},
};

void PrintTo(const TEchoCase& c, std::ostream* out)
{
    *out << c.Name;
}

class Generation1Echo : public ::testing::TestWithParam<TEchoCase> {};

TEST_P(Generation1Echo, EchoesAndKeepsTheProgram)
{
    TBootFaults faults;
    GetParam().Faults(faults);
    TBootTarget target(DeviceFor(0, QStringLiteral("CPU3048")), faults);
    // The last of the three program bytes is held back, so the target must still be unfinished:
    // the size 0x0003 sent before the program decides when it has enough.
    Bytes answers = target.Feed(Bytes{0x00, 0x55, 0x00, 0x03, 0x11, 0x22}).Bytes;
    EXPECT_FALSE(target.Finished());
    const Bytes last = target.Feed(0x33).Bytes;
    answers.insert(answers.end(), last.begin(), last.end());
    EXPECT_EQ(answers, GetParam().Expected);
    // A wrong or missing echo does not keep the target from completing, and the program is kept as
    // sent, not as echoed.
    EXPECT_TRUE(target.Completed());
    EXPECT_EQ(target.ReceivedProgram(), (Bytes{0x11, 0x22, 0x33}));
}

INSTANTIATE_TEST_SUITE_P(Table, Generation1Echo, ::testing::ValuesIn(kEchoCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.Name); });

} // namespace
