// HMAC-SHA1 (RFC 2104): the EAPOL-Key MIC of key descriptor version 2 and the 802.11i PRF.
#pragma once

#include "platform/kernel/kx_types.h"

// One-shot HMAC-SHA1 into 20 bytes; a key longer than 64 bytes is replaced by its SHA-1 digest.
void HmacSha1(const UCHAR* pData, ULONG DataLength, const UCHAR* pKey, ULONG KeyLength, PUCHAR pOut);
