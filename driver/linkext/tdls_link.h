// The adapter's direct-link tables: four TDLS link slots (the MLME's one-second work reads them) and four
// DLS entries (entry 0 is the link this station asks for, 1 to 3 links that peers ask for). Both begin with
// the 12-byte request record of the utility's direct-link request (ZEV_OID_N6_SET_DLS_PARAM), which the
// connection-control machine copies into them; the DLS and TDLS code owns the rest.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG MAX_NUM_OF_TDLS_LINK = 4;
constexpr UCHAR TDLS_LINK_CONNECTED = 3;

#pragma pack(push, 1)
struct RT_802_11_DLS {
    USHORT TimeOut;  // seconds
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;  // in a request: 1 set up, 0 tear down
};
#pragma pack(pop)
static_assert(sizeof(RT_802_11_DLS) == 12);

// Status: TDLS_LINK_CONNECTED (3) once the link is up.
struct TDLS_LINK_SLOT {
    USHORT TimeOut;
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;
};

// Status: 0 none, 1 waiting for the key handshake, 2 established.
constexpr ULONG MAX_NUM_OF_DLS_LINK = 4;
struct DLS_ENTRY {
    USHORT TimeOut;  // seconds, 0 no time-out
    USHORT CountDownTimer;
    UCHAR MacAddr[6];
    UCHAR Status;
    UCHAR Valid;
    UCHAR Wcid;
};
