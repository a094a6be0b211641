// HMAC-MD5 (RFC 2104): the EAPOL-Key MIC of key descriptor version 1 and the DLS STAKey MIC.
#pragma once

#include "platform/kernel/kx_types.h"

// One-shot HMAC-MD5 into 16 bytes; a key longer than 64 bytes is replaced by its MD5 digest.
void HmacMd5(const UCHAR* pKey, ULONG64 KeyLength, const UCHAR* pData, ULONG64 DataLength, PUCHAR pOut);
