// Michael, the TKIP message integrity code (IEEE 802.11 TKIP): a 64-bit key, 32-bit little-endian words,
// and an 8-byte MIC over DA || SA || priority || 0 0 0 || MSDU data.
//
// The state is caller-owned: the data paths keep one per adapter and hold the adapter's Michael lock from
// MichaelStartMsdu until they have copied Mic into the frame; the software TKIP encapsulation keeps its own
// on the stack.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG TKIP_MIC_SIZE = 8;

struct MICHAEL_STATE {
    ULONG BytesInM;  // bytes gathered in M, 0-3
    ULONG K0;        // the two key words, little-endian
    ULONG K1;
    ULONG L;  // running state
    ULONG R;
    ULONG M;       // the word being gathered, bytes little-endian
    UCHAR Mic[8];  // L then R, little-endian, written by MichaelFinal
};

ULONG MichaelLoadU32(const UCHAR* pBytes);
void MichaelStoreU32(ULONG Value, PUCHAR pOut);
// K0, K1 = key words; L = K0, R = K1; M = 0, BytesInM = 0.
void MichaelInit(MICHAEL_STATE* pState, const UCHAR* pKey);
// Gathers one byte; every fourth runs the block function.
void MichaelAppendByte(MICHAEL_STATE* pState, UCHAR Byte);
void MichaelAppend(MICHAEL_STATE* pState, const UCHAR* pData, ULONG Length);
// Pads (0x5A, then zeros to the end of the word after next) and writes Mic.
void MichaelFinal(MICHAEL_STATE* pState);
// MichaelInit with the transmit Michael key, then DA (6), SA (6) and {priority, 0, 0, 0}.
void MichaelStartMsdu(MICHAEL_STATE* pState, const UCHAR* pDA, const UCHAR* pSA, UCHAR Priority,
                      const UCHAR* pMichaelKey);
