// Port to BSS-slot mapping: every port on the air holds one of the chip's own-address slots (port 0 always
// slot 0, other ports slot 1 or 2), whose registers carry the port's own address and the BSSID of its link.
// MBssidTable in the ADAPTER marks the slots in use. PASSIVE_LEVEL (register writes); the callers
// (initialisation, radio on, link up and down, SoftAP start and stop) run one at a time, there is no lock.
#pragma once

#include "driver/frame/adapter.h"

// OwnMacOption / BSSMacOption values.
constexpr UCHAR BSS_SLOT_ASSIGN = 0;   // own address: assign a slot; BSSID: write the port's BSSID
constexpr UCHAR BSS_SLOT_RELEASE = 1;  // own address: release the slot; BSSID: write the all-zero BSSID
constexpr UCHAR BSS_SLOT_KEEP = 255;   // leave as it is
constexpr UCHAR BSS_SLOT_NONE = 255;   // OwnMACAddressIdx of a port without a slot

void NdisCommonMappingPortToBssIdx(PPORT pPort, UCHAR OwnMacOption, UCHAR BSSMacOption);
// The first free slot of 1 and 2, or BSS_SLOT_NONE. Slot 3 is never handed out.
UCHAR NdisCmmonMoreBSSID(PADAPTER pAd);
