/*
 * Plays the target's side of a serial boot protocol as a state machine that takes one byte at a
 * time and returns the answer with the time the target stays busy. A byte either extends the frame
 * in _Frame or is judged by _State: matching first, then inquiries and selections, then erasing,
 * programming and checks, or a plain size-and-echo download for generation 1. A complete frame
 * goes to a handler that checks its sum before acting on it. Answers outside the generation 1
 * download pass through Answer, which records the event and the selections that later commands
 * depend on.
 */
#include "sim/BootTarget.h"

#include "catalogue/SerialRates.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kCommandError = 0x80;
constexpr std::uint32_t kEndAddress = 0xFFFFFFFFu;

// Commands of a single byte, answered at once in the inquiry state whether or not a selection was
// made before.
bool IsInquiry(std::uint8_t command)
{
    switch (command) {
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x25: case 0x26: case 0x27:
        return true;
    default:
        return false;
    }
}

// Selections bring a size byte, data and a checksum, so StartCommand collects a frame for them,
// but only in the inquiry state; in a later state it refuses the byte.
bool IsSelection(std::uint8_t command)
{
    return command == 0x10 || command == 0x11 || command == 0x3F;
}

// Keeps the low 8 bits of the total. A sender appends the negated sum, so an intact frame totals
// zero: 0x10 + 0x01 + 0x05 is 0x16, its checksum is 0xEA, and 0x16 + 0xEA = 0x100 leaves 0.
std::uint8_t SumOf(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Reads four bytes without a length check, so the caller must have made sure they are there.
std::uint32_t BigEndian32(std::span<const std::uint8_t> b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFFu);
}

// Both ends belong to the range. The value is 64 bits wide so that a product such as input clock
// times ratio is compared before it can wrap.
bool InRange(const TSimRange& range, std::uint64_t value)
{
    return value >= range.Lower && value <= range.Upper;
}

// The sizes of the blocks of an area: up to eight grains, a block of half the large size, then
// large blocks, each cut short where the area ends.
std::vector<std::uint64_t> BlockSizes(std::uint64_t size, std::uint64_t grain, std::uint64_t large)
{
    std::vector<std::uint64_t> sizes;
    std::uint64_t left = size;
    // Cuts a block to what is left of the area and adds nothing once the area is full, so the
    // steps below need no length checks of their own.
    const auto take = [&](std::uint64_t block) {
        if (left == 0)
            return;
        sizes.push_back(std::min(block, left));
        left -= sizes.back();
    };
    // The small blocks and the half block together fill one large block. With a 4 KiB grain, a
    // large size of 64 KiB gives eight of 4 KiB and one of 32 KiB; a large size of 16 KiB gives
    // two of 4 KiB and one of 8 KiB.
    if (large > grain) {
        for (std::uint64_t small = 0; small < std::min<std::uint64_t>(8, large / 2 / grain); ++small)
            take(grain);
        take(large / 2);
    }
    while (left > 0)
        take(large);
    return sizes;
}

// Two bit errors that an 8-bit sum cannot see: the same bit set in one byte and cleared in
// another keeps every total, the flash's 32-bit sum too, so only a read-back finds them. Where
// the bytes agree in every bit, bit 7 flipped in two of them still cancels modulo 256.
void CancellingErrors(std::span<std::uint8_t> bytes)
{
    // Looks for the lowest bit in which two bytes differ. For 0x01 and 0x02 that is bit 0: the
    // first loses it and the second gains it, giving 0x00 and 0x03, and the total stays 3.
    for (int bit = 0; bit < 8; ++bit) {
        const auto mask = static_cast<std::uint8_t>(1u << bit);
        const auto clear = std::find_if(bytes.begin(), bytes.end(), [mask](std::uint8_t b) { return (b & mask) == 0; });
        const auto set = std::find_if(bytes.begin(), bytes.end(), [mask](std::uint8_t b) { return (b & mask) != 0; });
        if (clear != bytes.end() && set != bytes.end()) {
            *clear = static_cast<std::uint8_t>(*clear | mask);
            *set = static_cast<std::uint8_t>(*set & ~mask);
            return;
        }
    }
    // Reached only when all bytes are equal. Two 0xFF become two 0x7F: 0x1FE and 0xFE agree in the
    // low byte, though not in a wider sum. A single byte has no partner and stays as it is.
    if (bytes.size() >= 2) {
        bytes[0] ^= 0x80;
        bytes[1] ^= 0x80;
    }
}

} // namespace

std::vector<TSimRange> DefaultEraseBlocks(const std::vector<TSimRange>& userMat, std::uint32_t unitSize)
{
    // The catalogue knows no block tables. Parts of 512 KiB start with eight blocks of 4 KiB
    // (room for a loader or parameters that change alone), then one of 32 KiB, then blocks of
    // 64 KiB. A smaller area keeps that shape with its large block cut to an eighth of the
    // area, down to the 4 KiB grain, where all blocks are grains. The grain is also a whole
    // number of programming units, so no page straddles two blocks. The inquiry counts blocks
    // in one byte: an area that would need more gets larger blocks.
    const std::uint64_t grain = std::lcm(std::uint64_t{4096}, std::uint64_t{std::max<std::uint32_t>(unitSize, 1)});
    // The areas share the 255 blocks evenly, so two areas may have 127 each; the floor of 1 keeps
    // the limit above zero when there are very many areas.
    const std::size_t perArea = userMat.empty() ? 0 : std::max<std::size_t>(1, 255 / userMat.size());
    std::vector<TSimRange> blocks;
    for (const TSimRange& area : userMat) {
        if (area.Upper < area.Lower)
            continue;
        // Computed in 64 bits, since an area covering the whole 32-bit address space would
        // otherwise have size 0.
        const std::uint64_t size = std::uint64_t{area.Upper} - area.Lower + 1;
        // Halves the large block until eight of them fit in the area or the grain is reached: with
        // a 4 KiB grain, 256 KiB ends at 32 KiB and 16 KiB ends at 4 KiB.
        std::uint64_t large = 16 * grain;
        while (large > grain && size < 8 * large)
            large /= 2;
        std::vector<std::uint64_t> sizes = BlockSizes(size, grain, large);
        // Doubles the large block until the count fits. A single area of 16 MiB gives 264 blocks
        // with 64 KiB, too many, and 137 with 128 KiB. Once one large block covers the area,
        // doubling would gain nothing, so the loop ends there too.
        while (sizes.size() > perArea && large < size) {
            large *= 2;
            sizes = BlockSizes(size, grain, large);
        }
        std::uint64_t first = area.Lower;
        for (const std::uint64_t block : sizes) {
            blocks.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + block - 1)});
            first += block;
        }
    }
    return blocks;
}

// A block table given with the device takes precedence over the derived one. Both memories start
// at 0xFF, the erased value, so a new target passes its blank checks before anything is written.
TBootTarget::TBootTarget(const TBootDevice& device, const TBootFaults& faults)
    : _Device(device), _Faults(faults),
      _EraseBlocks(device.EraseBlocks.empty() ? DefaultEraseBlocks(device.UserMat, device.UnitSize) : device.EraseBlocks),
      _Flash(device.FlashSize, 0xFF), _BootMat(device.UserBootMatSize, 0xFF)
{
    // A start in the middle of a session applies to generation 2 only; another generation keeps
    // the initial state.
    if (device.Generation != 2)
        return;
    // The selections of the earlier session stay made; only a reset would forget them.
    if (device.Start == TBootStart::Inquiry) {
        _State = State::Inquiry;
    } else if (device.Start == TBootStart::Programming) {
        _State = State::ProgErase;
        _DeviceSelected = _ClockSelected = _RateSelected = true;
    }
}

// True until the sync byte has been accepted, which is as long as AdoptBitRate may still change
// the rate.
bool TBootTarget::Matching() const
{
    return _State == State::WaitZero || _State == State::WaitSync;
}

// Takes the protocol back to its start as a reset does. The flash, the boot area, the recorded
// events and the counts of faults already spent are left alone, so a written program survives and
// a one-time fault does not strike again.
void TBootTarget::Restart()
{
    _State = State::WaitZero;
    _BitRate = 9600;
    _DeviceSelected = _ClockSelected = _RateSelected = false;
    _Frame.clear();
    _FrameLength = 0;
    _FrameSilent = false;
    _Finished = _Completed = false;
    _LastError = 0;
    _Program.clear();
    _ProgramSize = 0;
}

// True between the end of the address and the checksum of a page. The length test shuts out the
// end frame, which is 6 bytes long, and the moment before FinishPage has extended the length
// beyond the head.
bool TBootTarget::TakingPageData() const
{
    return !_Frame.empty() && _Frame[0] == 0x50 && _Frame.size() >= 5 && _FrameLength > 6;
}

// Follows the host's rate during matching. Later calls and a rate of zero change nothing, because
// from then on the rate comes from the bit rate selection.
void TBootTarget::AdoptBitRate(std::uint32_t rate)
{
    if (Matching() && rate > 0)
        _BitRate = rate;
}

// Joins the answers and adds up the busy times; the result no longer tells which byte caused which
// part.
TBootReply TBootTarget::Feed(std::span<const std::uint8_t> bytes)
{
    TBootReply all;
    for (const std::uint8_t byte : bytes) {
        TBootReply one = Feed(byte);
        all.Bytes.insert(all.Bytes.end(), one.Bytes.begin(), one.Bytes.end());
        all.BusyUs += one.BusyUs;
    }
    return all;
}

TBootReply TBootTarget::Feed(std::uint8_t byte)
{
    // An open frame takes every byte whatever its value, so page data that looks like a command is
    // not run as one. The finishing method is called twice: once when the head is in, to set the
    // full length, and again when the whole frame is there.
    if (!_Frame.empty()) {
        _Frame.push_back(byte);
        if (_Frame.size() < _FrameLength)
            return {};
        return _Frame[0] == 0x50 ? FinishPage() : FinishFrame();
    }

    switch (_State) {
    case State::WaitZero: {
        if (byte != 0x00 || _Faults.Silent.contains(0x00))
            return {};
        std::vector<std::uint8_t> out;
        for (int i = 0; i < _Faults.NoiseBytes; ++i) {
            // One xorshift step per noise byte. The state carries over between matches, so a
            // repeated match continues the sequence instead of repeating it.
            _NoiseState ^= _NoiseState << 13;
            _NoiseState ^= _NoiseState >> 17;
            _NoiseState ^= _NoiseState << 5;
            const auto noise = static_cast<std::uint8_t>(_NoiseState);
            // A zero among the noise would look like the match answer itself, so another value
            // takes its place.
            out.push_back(noise == 0 ? std::uint8_t{0x5A} : noise);
        }
        out.push_back(0x00);
        // A negative count must be raised to zero before the cast, which would otherwise turn it
        // into a huge size.
        out.insert(out.end(), static_cast<std::size_t>(std::max(0, _Faults.ExtraZeros)), std::uint8_t{0x00});
        ++_MatchAnswers;
        _State = State::WaitSync;
        return Answer(0x00, std::move(out));
    }
    case State::WaitSync:
        // The host may still be sending zeros when the first one is answered; they are swallowed,
        // so a run of zeros gets one answer.
        if (byte == 0x00)
            return {};
        if (byte != 0x55) {
            // A byte that is neither ends the matching; the host has to start it over.
            _State = State::WaitZero;
            return Answer(byte, {0xFF});
        }
        if (_Faults.Silent.contains(0x55))
            return {};
        // The two generations part here: the first now expects a two-byte program size and raw
        // bytes, the other the command protocol. The answer byte tells the host which one it has
        // met.
        if (_Device.Generation == 1) {
            _State = State::SizeHigh;
            return Answer(0x55, {0xAA});
        }
        _State = State::Inquiry;
        return Answer(0x55, {0xE6});
    case State::Confirm:
        // Until the host's confirmation arrives at the new rate, everything else is ignored.
        if (byte != kAck || _Faults.Silent.contains(kAck))
            return {};
        // _BitRate already holds the newly selected rate. Above the adapter's limit the
        // confirmation counts as unheard and the target stays in this state.
        if (_Faults.AdapterMaxRate > 0 && _BitRate > _Faults.AdapterMaxRate)
            return {};
        // With a setting of 2, the first two confirmations go unanswered and the third is
        // accepted. Restart does not clear the count, so a second session is not hit again.
        if (_ConfirmationsMissed < _Faults.MissConfirmations) {
            ++_ConfirmationsMissed;
            return {};
        }
        // Only here does the new rate count as selected, and the erase that opens programming is
        // refused until it does.
        _State = State::Inquiry;
        _RateSelected = true;
        return Answer(kAck, {kAck});
    case State::SizeHigh:
    case State::SizeLow:
    case State::Program:
    case State::Done:
        return FeedGeneration1(byte);
    case State::Inquiry:
    case State::ProgErase:
    case State::Programming:
    case State::Erasing:
        break;
    }
    return StartCommand(byte);
}

TBootReply TBootTarget::StartCommand(std::uint8_t command)
{
    // Silence is tested before the command error, so a command listed under both faults gets no
    // answer.
    const bool silent = _Faults.Silent.contains(command);
    // A boot program without the command answers its first byte; the rest of a frame then
    // reads as further commands.
    if (!silent && _Faults.CommandError.contains(command))
        return Answer(command, {kCommandError, command});
    // Each framed command belongs to one state. In any other state its byte falls through to the
    // command error and the bytes after it are read as commands.
    const bool framed = (_State == State::Inquiry && IsSelection(command))
                        || (_State == State::Programming && command == 0x50)
                        || (_State == State::ProgErase && command == 0x52)
                        || (_State == State::Erasing && command == 0x58);
    if (framed) {
        _Frame.assign(1, command);
        // Selections: command and size first; pages: command and address first.
        _FrameLength = command == 0x50 ? 5 : 2;
        // The frame of a silent command is still collected, so that its data is not mistaken for
        // commands.
        _FrameSilent = silent;
        return {};
    }
    if (silent)
        return {};
    // The status inquiry works in every state that takes commands, the sums and blank checks only
    // between erasing and programming.
    if (command == 0x4F || (_State == State::ProgErase && command >= 0x4A && command <= 0x4D))
        return Check(command);

    if (_State == State::Inquiry) {
        if (IsInquiry(command))
            return Answer(command, Inquiry(command));
        // A confirmed rate implies a selected clock, and that a selected device, so this one flag
        // stands for the whole order. The step wipes the flash and the boot area, and the answer
        // carries the erase time.
        if (command == 0x40 && _RateSelected) {
            Erase(0, _Flash.size());
            std::fill(_BootMat.begin(), _BootMat.end(), std::uint8_t{0xFF});
            _State = State::ProgErase;
            return Answer(command, {kAck}, 0, _Device.EraseTimeUs);
        }
    } else if (_State == State::ProgErase && command == 0x43) {
        _State = State::Programming;
        return Answer(command, {kAck});
    } else if (_State == State::ProgErase && command == 0x48) {
        // Erasing blocks changes what the write left: the write is no longer over until the
        // next end frame (or a refused page).
        _Finished = _Completed = false;
        _State = State::Erasing;
        return Answer(command, {kAck});
    }
    // An unknown command and a known one in the wrong state end alike: the answer names the
    // command and the state stays as it was.
    return Answer(command, {kCommandError, command});
}

TBootReply TBootTarget::FinishFrame()
{
    // The size byte counts the data alone; the two head bytes and the checksum come on top, so a
    // size of 4 makes a frame of 7. A size of 0 still waits for its checksum.
    if (_Frame.size() == 2) {
        _FrameLength = 2u + _Frame[1] + 1u;
        return {};
    }
    const std::uint8_t command = _Frame[0];
    if (_FrameSilent) {
        // The silent board takes no notice of the command at all.
        _Frame.clear();
        return {};
    }
    // EraseBlock reads the frame, so it is cleared only afterwards. The address stays 0 in the
    // event unless a block was really erased.
    if (command == 0x58) {
        std::uint32_t address = 0;
        TBootReply reply = EraseBlock(address);
        _Frame.clear();
        return Answer(command, std::move(reply.Bytes), address, reply.BusyUs);
    }
    std::vector<std::uint8_t> answer;
    if (command == 0x52)
        answer = ReadMemory();
    else if (command == 0x10)
        answer = SelectDevice();
    else if (command == 0x11)
        answer = SelectClock();
    else
        answer = SelectBitRate();
    // A read's event carries its start address, as a page's does.
    const std::uint32_t address = command == 0x52 && _Frame.size() >= 7
                                      ? BigEndian32(std::span<const std::uint8_t>(_Frame).subspan(3, 4)) : 0;
    // The handler and the address above still needed the frame. Once it is empty, Feed takes the
    // next byte as a new command.
    _Frame.clear();
    return Answer(command, std::move(answer), address);
}

std::vector<std::uint8_t> TBootTarget::Inquiry(std::uint8_t command) const
{
    std::vector<std::uint8_t> data;
    switch (command) {
    case 0x20:
        data.push_back(static_cast<std::uint8_t>(_Device.Devices.size()));
        for (const auto& entry : _Device.Devices) {
            // The code is padded or cut to exactly four characters, which is why the entry's
            // length is 4 plus the name's.
            std::string code = entry.Code;
            code.resize(4, ' ');
            data.push_back(static_cast<std::uint8_t>(4 + entry.Name.size()));
            data.insert(data.end(), code.begin(), code.end());
            data.insert(data.end(), entry.Name.begin(), entry.Name.end());
        }
        break;
    case 0x21:
        // No count goes in front of the modes: each is one byte, so the answer's length byte
        // already gives their number.
        data = _Device.ClockModes;
        break;
    case 0x22:
        data.push_back(static_cast<std::uint8_t>(_Device.Ratios.size()));
        for (const auto& ratios : _Device.Ratios) {
            data.push_back(static_cast<std::uint8_t>(ratios.size()));
            data.insert(data.end(), ratios.begin(), ratios.end());
        }
        break;
    case 0x23:
        data.push_back(static_cast<std::uint8_t>(_Device.OperatingRanges.size()));
        for (const auto& range : _Device.OperatingRanges) {
            Put16(data, range.Lower);
            Put16(data, range.Upper);
        }
        break;
    case 0x25:
        data.push_back(static_cast<std::uint8_t>(_Device.UserMat.size()));
        for (const auto& area : _Device.UserMat) {
            Put32(data, area.Lower);
            Put32(data, area.Upper);
        }
        break;
    case 0x26:
        data.push_back(static_cast<std::uint8_t>(_EraseBlocks.size()));
        for (const auto& block : _EraseBlocks) {
            Put32(data, block.Lower);
            Put32(data, block.Upper);
        }
        break;
    case 0x27:
        Put16(data, _Device.UnitSize);
        break;
    default:
        break;
    }
    // Sized at once: the answer is response code, length, data and checksum. (Growing it
    // push by push also makes GCC 12 at -O3 see a false out-of-bounds copy in the insert.)
    // The block list outgrows one byte of length, so its answer has two.
    const bool wideSize = command == 0x26;
    std::vector<std::uint8_t> out;
    out.reserve(data.size() + 4);
    // The response code lies 0x10 above the command, so 0x20 is answered with 0x30, or with 0x31
    // under the wrong-response fault.
    out.push_back(static_cast<std::uint8_t>(command + 0x10 + (_Faults.WrongResponse.contains(command) ? 1 : 0)));
    if (wideSize)
        Put16(out, static_cast<std::uint32_t>(data.size()));
    else
        out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // Makes the whole answer total zero modulo 256; the checksum fault adds one and the total
    // becomes 1.
    auto checksum = static_cast<std::uint8_t>(-SumOf(out));
    if (_Faults.BadChecksum.contains(command))
        ++checksum;
    out.push_back(checksum);
    return out;
}

// Only judges the frame. The flag that lets the clock selection proceed is set in Answer, when it
// sees the plain acknowledgement; SelectClock works the same way.
std::vector<std::uint8_t> TBootTarget::SelectDevice() const
{
    const std::span<const std::uint8_t> data(_Frame.begin() + 2, _Frame.end() - 1);
    if (SumOf(_Frame) != 0)
        return {0x90, 0x11};
    if (_Faults.DeviceSelectError != 0)
        return {0x90, _Faults.DeviceSelectError};
    const std::string code(data.begin(), data.end());
    const bool known = std::any_of(_Device.Devices.begin(), _Device.Devices.end(),
                                   [&](const TSimDeviceEntry& entry) { return entry.Code == code; });
    if (!known)
        return {0x90, 0x21};
    return {kAck};
}

std::vector<std::uint8_t> TBootTarget::SelectClock() const
{
    // A selection out of order gets the general command error, while bad data gets the selection's
    // own error code 0x91.
    if (!_DeviceSelected)
        return {kCommandError, 0x11};
    if (SumOf(_Frame) != 0)
        return {0x91, 0x11};
    if (_Faults.ClockSelectError != 0)
        return {0x91, _Faults.ClockSelectError};
    // The size is tested first: in a frame without data, the third byte would be the checksum and
    // not a mode.
    const bool known = _Frame[1] == 1
                       && std::find(_Device.ClockModes.begin(), _Device.ClockModes.end(), _Frame[2])
                              != _Device.ClockModes.end();
    if (!known)
        return {0x91, 0x22};
    return {kAck};
}

std::vector<std::uint8_t> TBootTarget::SelectBitRate()
{
    if (!_ClockSelected)
        return {kCommandError, 0x3F};
    if (SumOf(_Frame) != 0)
        return {0xBF, 0x11};
    if (_Faults.BitRateError != 0)
        return {0xBF, _Faults.BitRateError};
    const std::span<const std::uint8_t> data(_Frame.begin() + 2, _Frame.end() - 1);
    // Five bytes are fixed: two for the rate, two for the input clock and one for the number of
    // ratios. Anything shorter cannot be read further.
    if (data.size() < 5)
        return {0xBF, 0x11};
    // The rate comes in hundreds: 0x04 0x80 is 1152, which makes 115200.
    const std::uint32_t rate = ((std::uint32_t{data[0]} << 8) | data[1]) * 100u;
    const std::uint32_t input = (std::uint32_t{data[2]} << 8) | data[3];
    const std::size_t count = data[4];
    if (!InRange(_Device.InputRange, input))
        return {0xBF, 0x25};
    // Once these tests pass, data[5 + i] is inside the frame for each i below count, and the last
    // ratio used further down exists.
    if (count != _Device.Ratios.size() || data.size() != 5 + count || count == 0)
        return {0xBF, 0x26};
    for (std::size_t i = 0; i < count; ++i) {
        const auto& offered = _Device.Ratios[i];
        if (std::find(offered.begin(), offered.end(), data[5 + i]) == offered.end())
            return {0xBF, 0x26};
    }
    // Each clock is the input times its ratio, in the same unit as the ranges: an input of 1200
    // with a ratio of 4 gives 4800. Ratios without an operating range are not checked.
    for (std::size_t i = 0; i < count && i < _Device.OperatingRanges.size(); ++i) {
        if (!InRange(_Device.OperatingRanges[i], std::uint64_t{input} * data[5 + i]))
            return {0xBF, 0x27};
    }
    // The serial unit runs from the last (peripheral) clock.
    const double peripheralHz = input * 10000.0 * data[5 + count - 1];
    if (_Device.BitRateTolerancePct > 0 && !BootProgramTakesRate(peripheralHz, rate, _Device.BitRateTolerancePct))
        return {0xBF, 0x24};
    // The answer still leaves at the old rate; from the next byte on the target listens at the new one.
    _BitRate = rate;
    _State = State::Confirm;
    return {kAck};
}

TBootReply TBootTarget::FinishPage()
{
    if (_Frame.size() == 5) {
        const std::uint32_t address = BigEndian32(std::span<const std::uint8_t>(_Frame).subspan(1, 4));
        // The address decides how much follows: for the end address only the checksum, 6 bytes in
        // all, otherwise a full unit as well, 134 bytes with units of 128.
        _FrameLength = address == kEndAddress ? 6u : 5u + _Device.UnitSize + 1u;
        return {};
    }
    std::vector<std::uint8_t> frame;
    // Takes the frame out of _Frame before the first return, so every path below leaves Feed ready
    // for a new command.
    frame.swap(_Frame);
    const std::uint32_t address = BigEndian32(std::span<const std::uint8_t>(frame).subspan(1, 4));
    if (_FrameSilent)
        return {};
    // Strikes once, and only on a frame that arrived intact, so the page is accepted with its
    // errors and a later write of the same address goes through undamaged.
    if (_Faults.CancelPage && !_CancelSpent && address == *_Faults.CancelPage && address != kEndAddress
        && SumOf(frame) == 0) {
        _CancelSpent = true;
        // A page of one byte has only its checksum to pair the error with.
        const std::span<std::uint8_t> bytes(frame.begin() + 5, frame.end() - (_Device.UnitSize >= 2 ? 1 : 0));
        CancellingErrors(bytes);
    }

    // A frame damaged on its way is refused with nothing done, and the boot program waits for
    // the next frame: the host may send it again.
    if (SumOf(frame) != 0)
        return Answer(0x50, {0xD0, 0x11}, address);
    std::uint8_t error = 0;
    // The end address can be listed here too, which makes the target refuse the end of the write.
    if (const auto fault = _Faults.PageErrors.find(address); fault != _Faults.PageErrors.end())
        error = fault->second;

    if (address == kEndAddress) {
        if (error != 0) {
            _Finished = true;
            return Answer(0x50, {0xD0, error}, address);
        }
        _Finished = true;
        _State = State::ProgErase;
        // The write is over and the state has moved on, but the host hears nothing. The event is
        // recorded with no answer bytes, and _Completed is set only where the end is acknowledged.
        if (_Faults.NoEndAnswer) {
            _Events.push_back({0x50, address, {}});
            return {};
        }
        _Completed = true;
        return Answer(0x50, {kAck}, address);
    }

    if (error == 0)
        error = ProgramPage(address, std::span<const std::uint8_t>(frame).subspan(5, _Device.UnitSize));
    if (error != 0) {
        // The host gives up after a refused page, so the write is over.
        _Finished = true;
        return Answer(0x50, {0xD0, error}, address);
    }
    // Only an accepted page costs programming time; refusals leave at once.
    return Answer(0x50, {kAck}, address, _Device.PageTimeUs);
}

std::uint8_t TBootTarget::ProgramPage(std::uint32_t address, std::span<const std::uint8_t> data)
{
    // In 64 bits, a page at the top of the address space cannot wrap around to a low last address.
    const std::uint64_t last = std::uint64_t{address} + data.size() - 1;
    // The page has to lie within a single area; one that straddles two neighbouring areas is
    // refused.
    const bool inMat = std::any_of(_Device.UserMat.begin(), _Device.UserMat.end(), [&](const TSimRange& area) {
        return address >= area.Lower && last <= area.Upper;
    });
    if (address % _Device.UnitSize != 0 || !inMat || last >= _Flash.size())
        return _Device.AddressErrorCode;
    // Flash cells only go from 1 to 0; anything else needs an erase first.
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Over a cell of 0xF0, 0x70 only clears a bit and passes, while 0x0F would have to set
        // bits and is refused. The whole page is checked before anything is copied, so a refused
        // page changes nothing.
        if ((_Flash[address + i] & data[i]) != data[i])
            return 0x53;
    }
    std::copy(data.begin(), data.end(), _Flash.begin() + address);
    // The cell changes after the copy and the page is still acknowledged, so only a sum or a
    // read-back shows it.
    if (_Faults.WeakCell && *_Faults.WeakCell >= address && *_Faults.WeakCell <= last)
        _Flash[*_Faults.WeakCell] ^= 0x01;
    return 0;
}

std::uint8_t TBootTarget::StatusCode() const
{
    switch (_State) {
    case State::Inquiry:
        // The latest selection made decides the code, as it presupposes the ones before it.
        return _RateSelected ? 0x1F : _ClockSelected ? 0x13 : _DeviceSelected ? 0x12 : 0x11;
    case State::ProgErase:
        return 0x3F;
    case State::Programming:
        return 0x4F;
    case State::Erasing:
        return 0x5F;
    default:
        return 0x00;
    }
}

std::uint32_t TBootTarget::UserMatSum() const
{
    std::uint32_t sum = 0;
    for (const TSimRange& area : _Device.UserMat) {
        // The 64-bit counter lets the loop end even for an area whose upper address is 0xFFFFFFFF.
        for (std::uint64_t a = area.Lower; a <= area.Upper && a < _Flash.size(); ++a)
            sum += _Flash[a];
    }
    return sum;
}

TBootReply TBootTarget::Check(std::uint8_t command)
{
    // One byte holds the length, which suffices for the four bytes of a sum and the two of a
    // status. A sum's answer is 7 bytes in all.
    const auto inquiryAnswer = [&](std::vector<std::uint8_t> data) {
        std::vector<std::uint8_t> out{static_cast<std::uint8_t>(command + 0x10), static_cast<std::uint8_t>(data.size())};
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(static_cast<std::uint8_t>(-SumOf(out)));
        return Answer(command, std::move(out));
    };
    // The user MAT areas as the device reports them, clipped to the simulated flash.
    const auto forUserMat = [&](auto visit) {
        for (const TSimRange& area : _Device.UserMat) {
            for (std::uint64_t a = area.Lower; a <= area.Upper && a < _Flash.size(); ++a)
                visit(_Flash[a]);
        }
    };
    switch (command) {
    case 0x4A:
    case 0x4B: {
        // The sum of the user areas skips flash outside them; the other command adds up the whole
        // boot area.
        const std::uint32_t sum = command == 0x4B ? UserMatSum() : std::accumulate(_BootMat.begin(), _BootMat.end(), 0u);
        std::vector<std::uint8_t> data;
        Put32(data, sum);
        return inquiryAnswer(std::move(data));
    }
    case 0x4C:
    case 0x4D: {
        bool blank = true;
        if (command == 0x4D)
            forUserMat([&](std::uint8_t b) { blank = blank && b == 0xFF; });
        else
            blank = std::all_of(_BootMat.begin(), _BootMat.end(), [](std::uint8_t b) { return b == 0xFF; });
        if (command == 0x4D) {
            // The blank check is what an erase run ends with.
            _Finished = true;
            _Completed = blank;
        }
        // A failed check answers with 0x80 added to the command, so 0x4D gives 0xCD, followed by
        // 0x52, which Answer keeps as the last error.
        return Answer(command, blank ? std::vector<std::uint8_t>{kAck}
                                     : std::vector<std::uint8_t>{static_cast<std::uint8_t>(command + 0x80), 0x52});
    }
    default:
        return inquiryAnswer({StatusCode(), _LastError});
    }
}

std::vector<std::uint8_t> TBootTarget::ReadMemory() const
{
    // Nine data bytes are one for the memory, four for the address and four for the count; after
    // this test the reads below stay inside the frame.
    if (SumOf(_Frame) != 0 || _Frame[1] != 9)
        return {0xD2, 0x11};
    if (_Faults.ReadError != 0)
        return {0xD2, _Faults.ReadError};
    const std::span<const std::uint8_t> data(_Frame.begin() + 2, _Frame.end() - 1);
    const std::uint32_t address = BigEndian32(data.subspan(1, 4));
    const std::uint32_t count = BigEndian32(data.subspan(5, 4));
    const std::vector<std::uint8_t>* memory = nullptr;
    std::optional<TSimRange> area;
    if (data[0] == 0x00 && !_BootMat.empty()) {
        memory = &_BootMat;
        area = TSimRange{0, static_cast<std::uint32_t>(_BootMat.size() - 1)};
    } else if (data[0] == 0x01) {
        memory = &_Flash;
        for (const TSimRange& mat : _Device.UserMat) {
            if (InRange(mat, address))
                area = mat;
        }
    }
    if (!area || !InRange(*area, address))
        return {0xD2, 0x2A};
    // A count of 0 puts the last address before the first, and at address 0 it wraps, so the count
    // is tested before the limits. The read must end in the area where it began.
    const std::uint64_t last = std::uint64_t{address} + count - 1;
    if (count == 0 || last > area->Upper || last >= memory->size())
        return {0xD2, 0x2B};
    std::vector<std::uint8_t> out{0x52};
    Put32(out, count);
    out.insert(out.end(), memory->begin() + address, memory->begin() + static_cast<std::ptrdiff_t>(last + 1));
    // The answer is 6 bytes longer than the data: code, four bytes of count and checksum, so 262
    // bytes for a read of 256.
    out.push_back(static_cast<std::uint8_t>(-SumOf(out)));
    return out;
}

TBootReply TBootTarget::EraseBlock(std::uint32_t& address)
{
    if (SumOf(_Frame) != 0 || _Frame[1] != 1)
        return {{0xD8, 0x11}, 0};
    const std::uint8_t number = _Frame[2];
    // This number ends block erasing and is tested before the table, so a block with that index
    // could not be erased.
    if (number == 0xFF) {
        _State = State::ProgErase;
        return {{kAck}, 0};
    }
    if (number >= _EraseBlocks.size())
        return {{0xD8, 0x29}, 0};
    const TSimRange& block = _EraseBlocks[number];
    address = block.Lower;
    // Erase takes an exclusive end, and the addition in 64 bits keeps a block that ends at
    // 0xFFFFFFFF from wrapping to 0.
    Erase(block.Lower, std::uint64_t{block.Upper} + 1);
    return {{kAck}, _Device.EraseTimeUs};
}

void TBootTarget::Erase(std::uint64_t first, std::uint64_t end)
{
    // The end is clipped to the flash, so a block partly beyond it is erased as far as it exists,
    // and one wholly beyond it changes nothing.
    end = std::min<std::uint64_t>(end, _Flash.size());
    if (first >= end)
        return;
    std::fill(_Flash.begin() + static_cast<std::ptrdiff_t>(first), _Flash.begin() + static_cast<std::ptrdiff_t>(end),
              std::uint8_t{0xFF});
    // A stale cell does not erase, whichever erase covers it.
    if (_Faults.StaleByte && *_Faults.StaleByte >= first && *_Faults.StaleByte < end)
        _Flash[*_Faults.StaleByte] = 0x00;
}

TBootReply TBootTarget::FeedGeneration1(std::uint8_t byte)
{
    switch (_State) {
    case State::SizeHigh:
        _ProgramSize = std::size_t{byte} << 8;
        _State = State::SizeLow;
        // Under this fault the echo of the high byte is held back, and the next byte brings both,
        // low byte first.
        if (_Faults.SizeEchoReversed)
            return {};
        return {{byte}, 0};
    case State::SizeLow: {
        const std::uint8_t high = static_cast<std::uint8_t>(_ProgramSize >> 8);
        // The high byte is already in place: 0x12 and then 0x34 make 0x1234, or 4660 bytes.
        _ProgramSize |= byte;
        _State = State::Program;
        TBootReply reply{_Faults.SizeEchoReversed ? std::vector<std::uint8_t>{byte, high}
                                                  : std::vector<std::uint8_t>{byte}, 0};
        // An empty program is finished at once. The program state compares sizes only after
        // storing a byte and would never meet a size of 0.
        if (_ProgramSize == 0) {
            _State = State::Done;
            _Finished = _Completed = true;
        }
        return reply;
    }
    case State::Program: {
        const auto index = static_cast<long>(_Program.size());
        _Program.push_back(byte);
        if (_Program.size() == _ProgramSize) {
            _State = State::Done;
            _Finished = _Completed = true;
        }
        // The byte is stored and counted before this test, so the download completes even when the
        // echoes stop. With a setting of 10, bytes 0 to 10 are echoed and later ones are not.
        if (_Faults.EchoStopAfter >= 0 && index > _Faults.EchoStopAfter)
            return {};
        // Only the echo is inverted; the stored program keeps the byte as it came.
        return {{index == _Faults.WrongEchoAt ? static_cast<std::uint8_t>(byte ^ 0xFF) : byte}, 0};
    }
    default:
        return {};
    }
}

TBootReply TBootTarget::Answer(std::uint8_t command, std::vector<std::uint8_t> bytes, std::uint32_t address,
                               std::uint32_t busyUs)
{
    // The flags follow the answer itself, so a refused selection leaves an earlier successful one
    // in force.
    if (command == 0x10 && bytes == std::vector<std::uint8_t>{kAck})
        _DeviceSelected = true;
    if (command == 0x11 && bytes == std::vector<std::uint8_t>{kAck})
        _ClockSelected = true;
    // The status inquiry reports the code of the last error answer.
    if (bytes.size() == 2 && bytes[0] >= 0x80 && command != 0x4F)
        _LastError = bytes[1];
    // The event takes its copy of the bytes before they are moved into the reply; the other way
    // round it would record an empty answer.
    _Events.push_back({command, address, bytes});
    return {std::move(bytes), busyUs};
}
