// AES-128-CMAC (RFC 4493): the BIP integrity code of protected management frames and the TDLS MICs.
#pragma once

#include "driver/security/crypto/aes.h"

// Out = In shifted left by one bit (16 bytes).
void CmacLeftShift(const UCHAR* In, UCHAR* Out);
// Out = the Length (0-15) bytes of LastBlock, then 0x80, then zeros.
void CmacPad(const UCHAR* LastBlock, UCHAR* Out, INT Length);
// The RFC 4493 subkeys K1 and K2 of a 16-byte key.
void CmacGenerateSubkey(const UCHAR* Key, UCHAR* K1, UCHAR* K2);
// Mac (16 bytes) = AES-128-CMAC(Key, Message[0..Length)); a negative Length counts as 0.
void AesCmac(const UCHAR* Key, const UCHAR* Message, INT Length, UCHAR* Mac);
