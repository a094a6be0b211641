// A port's WPS state as the rest of the driver reads it (WscControl): the exchange's mode, state and
// status, the AP it chose, and the table of WPS candidates its AP searches fill.
#pragma once

#include "driver/mlme/bss_entry.h"

// WscMode: non-zero while a WPS exchange is set up on the port.
constexpr ULONG WSC_PIN_MODE = 0x10000000;
constexpr ULONG WSC_PBC_MODE = 0x20000000;
constexpr ULONG WSC_PIN_MODE_USER_SPEC = 0x40000000;
constexpr ULONG WSC_PIN_MODE_REGISTRA_SPEC = 0x80000000;
// The WSC vendor element (00-50-F2-04) and the WSC attributes the BSS table reads.
constexpr UCHAR WSC_OUI_TYPE[4] = {0x00, 0x50, 0xF2, 0x04};
constexpr USHORT WSC_IE_VENDOR_EXT = 0x1049;
constexpr USHORT WSC_IE_AP_SETUP_LOCK = 0x1057;
constexpr UCHAR WSC_WFA_VENDOR_ID[3] = {0x00, 0x37, 0x2A};
constexpr UCHAR WSC_WFA_ELEM_VERSION2 = 0x00;
constexpr UCHAR WSC_VERSION_1 = 0x10;  // WscApVersion2 of an AP without a Version2 value

struct WSC_CTRL {
    ULONG WscMode;
    LONG WscState;  // 0: no exchange runs
    ULONG WscStatus;
    UCHAR WscAPBssid[6];  // the AP the exchange chose
    BSS_TABLE WscBssTab;  // WPS candidates, filled by WscPBCModeAPSearch / WscPINModeAPSearch
    // The WPS LED bytes the connection LED reads: a WPS pattern owns the LED (skip), an overlap and an error
    // pattern still held.
    UCHAR WscSkipTurnOffLed;
    UCHAR WscLedHoldOverlap;
    UCHAR WscLedHoldError;
    // Elements the maker's utility set for the association request (WscEnAssociateIE 1: use them instead of
    // the generated WPS element); the data belongs to the utility's request handler.
    UCHAR WscEnAssociateIE;
    USHORT WscCustomizedIESize;
    PUCHAR WscCustomizedIEData;

    ULONG WscConfigMode;  // 1 enrollee, 2 registrar
    // The port's WPS LED bytes that the disconnect request reads: a WPS LED pattern runs, one waits, and
    // the three requests for one.
    UCHAR WscLedRunning;
    UCHAR WscLedPending;
    UCHAR WscLedRequest[3];
    UCHAR WscAPChannel;  // the channel of WscAPBssid
};
