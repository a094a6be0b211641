// The SHA-256 compression function (FIPS 180-2) shared by both SHA-256 modules. The modules keep
// their own contexts and buffering; only the block compression and the round constants live here.
#pragma once

#include "platform/kernel/kx_types.h"

namespace kxcrypto {

// Initial hash value H(0).
extern const ULONG kSha256InitialHash[8];

// Compresses `blocks` consecutive 64-byte blocks of message bytes into `state`: on the processor's SHA
// instructions where it has them (probed once), otherwise the portable code.
void Sha256CompressBlocks(ULONG state[8], const UCHAR* pData, SIZE_T blocks);

// Compresses one block already held as 16 message words (word i = bytes 4i..4i+3 read big-endian).
void Sha256CompressWords(ULONG state[8], const ULONG words[16]);

// Whether the processor has the SHA instructions; FALSE keeps SHA-256 (Sha256CompressBlocks) and SHA-1 on
// the portable code (tests of both paths, benchmarks). ShaInstructionsInUse: available and allowed.
BOOLEAN Sha256CoreHardwareAvailable();
void Sha256CoreAllowHardware(BOOLEAN Allow);
BOOLEAN ShaInstructionsInUse();

}  // namespace kxcrypto
