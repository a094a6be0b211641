// The adapter's four TDLS link slots as the MLME's one-second work reads them (the TDLS code owns and
// fills them): valid byte, link state (3 connected) and the peer's address.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG MAX_NUM_OF_TDLS_LINK = 4;
constexpr UCHAR TDLS_LINK_CONNECTED = 3;

struct TDLS_LINK_SLOT {
    UCHAR Valid;
    UCHAR Status;
    UCHAR MacAddr[6];
};
