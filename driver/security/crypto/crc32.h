// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320): the WEP and TKIP integrity check value.
#pragma once

#include "platform/kernel/kx_types.h"

// Returns the CRC updated over Length bytes; no inversion at either end (start at 0xFFFFFFFF and invert
// the result for the IEEE 802.3 value).
ULONG Crc32Update(ULONG Crc, const UCHAR* pData, ULONG Length);
