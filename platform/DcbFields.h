/*
 * Copies a serial line's settings field by field between two record layouts: one word read through
 * masks and shifts on our side, named bit fields on the other. The two templates mirror each
 * other, so a field added to one needs its counterpart in the other. Neither keeps state or calls
 * a device.
 */
#pragma once
// Our device-control block to and from a system's own, whose flags are separate bit fields (the
// Win32 DCB) where ours keeps them as one word in the same order. Written against any record
// with those field names, so the mapping is checked on every system.

#include "platform/CommApi.h"

namespace comm {

// Fields of the native record that are not assigned here keep what they held, so the caller
// settles them by how it initialises or fills the record beforehand.
template <class NativeDcb>
void ToNativeDcb(const DCB& dcb, NativeDcb& native)
{
    const DWORD f = dcb.Flags;
    // The size of the native record, not the one in dcb: a Win32 system takes it as the length of
    // the structure it is handed.
    native.DCBlength = sizeof(NativeDcb);
    native.BaudRate = dcb.BaudRate;
    native.fBinary = (f & dcbflag::fBinary) != 0;
    native.fParity = (f & dcbflag::fParity) != 0;
    native.fOutxCtsFlow = (f & dcbflag::fOutxCtsFlow) != 0;
    native.fOutxDsrFlow = (f & dcbflag::fOutxDsrFlow) != 0;
    // A small number rather than a switch, as is fRtsControl below: a test with != 0 would turn a
    // mode of 2 into 1.
    native.fDtrControl = dcbflag::DtrControl(f);
    native.fDsrSensitivity = (f & dcbflag::fDsrSensitivity) != 0;
    native.fTXContinueOnXoff = (f & dcbflag::fTXContinueOnXoff) != 0;
    native.fOutX = (f & dcbflag::fOutX) != 0;
    native.fInX = (f & dcbflag::fInX) != 0;
    native.fErrorChar = (f & dcbflag::fErrorChar) != 0;
    native.fNull = (f & dcbflag::fNull) != 0;
    native.fRtsControl = dcbflag::RtsControl(f);
    native.fAbortOnError = (f & dcbflag::fAbortOnError) != 0;
    native.XonLim = dcb.XonLim;
    native.XoffLim = dcb.XoffLim;
    native.ByteSize = dcb.ByteSize;
    native.Parity = dcb.Parity;
    native.StopBits = dcb.StopBits;
    native.XonChar = dcb.XonChar;
    native.XoffChar = dcb.XoffChar;
    native.ErrorChar = dcb.ErrorChar;
    native.EofChar = dcb.EofChar;
    native.EvtChar = dcb.EvtChar;
}

template <class NativeDcb>
DCB FromNativeDcb(const NativeDcb& native)
{
    // Any non-zero field gives the whole mask, whatever integer type the record uses for its
    // flags.
    const auto bit = [](auto field, DWORD mask) { return field ? mask : DWORD{0}; };
    DCB dcb;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = native.BaudRate;
    // The word is built afresh, so bits without a named field here come out 0. The two control
    // values are shifted in without a mask and must fit their fields, or they would spill into
    // neighbouring flags.
    dcb.Flags = bit(native.fBinary, dcbflag::fBinary) | bit(native.fParity, dcbflag::fParity) |
                bit(native.fOutxCtsFlow, dcbflag::fOutxCtsFlow) | bit(native.fOutxDsrFlow, dcbflag::fOutxDsrFlow) |
                (static_cast<DWORD>(native.fDtrControl) << dcbflag::DtrControlShift) |
                bit(native.fDsrSensitivity, dcbflag::fDsrSensitivity) |
                bit(native.fTXContinueOnXoff, dcbflag::fTXContinueOnXoff) | bit(native.fOutX, dcbflag::fOutX) |
                bit(native.fInX, dcbflag::fInX) | bit(native.fErrorChar, dcbflag::fErrorChar) |
                bit(native.fNull, dcbflag::fNull) | (static_cast<DWORD>(native.fRtsControl) << dcbflag::RtsControlShift) |
                bit(native.fAbortOnError, dcbflag::fAbortOnError);
    dcb.XonLim = native.XonLim;
    dcb.XoffLim = native.XoffLim;
    dcb.ByteSize = native.ByteSize;
    dcb.Parity = native.Parity;
    dcb.StopBits = native.StopBits;
    dcb.XonChar = native.XonChar;
    dcb.XoffChar = native.XoffChar;
    dcb.ErrorChar = native.ErrorChar;
    dcb.EofChar = native.EofChar;
    dcb.EvtChar = native.EvtChar;
    return dcb;
}

} // namespace comm
