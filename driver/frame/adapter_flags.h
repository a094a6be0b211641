// The bits of ADAPTER::Flags.
#pragma once

#include "platform/kernel/kx_types.h"

// Gives the adapter's states one bit each in pAd->Flags, with helpers that set, clear and test
// them, so several states can hold at once and a caller can check a whole group with one OR-ed
// mask.
constexpr ULONG fZPMP_ADAPTER_MLME_RESTARTING = 0x00000002;
constexpr ULONG fZPMP_ADAPTER_HALT_IN_PROGRESS = 0x00000040;
constexpr ULONG fZPMP_ADAPTER_RESET_IN_PROGRESS = 0x00000080;
constexpr ULONG fZPMP_ADAPTER_NIC_NOT_EXIST = 0x00000100;
constexpr ULONG fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS = 0x00004000;
constexpr ULONG fZPMP_ADAPTER_RADIO_OFF = 0x00020000;
constexpr ULONG fZPMP_ADAPTER_BULKOUT_RESET = 0x00040000;
constexpr ULONG fZPMP_ADAPTER_BULKIN_RESET = 0x00080000;
constexpr ULONG fZPMP_ADAPTER_IDLE_RADIO_OFF = 0x00400000;
constexpr ULONG fZPMP_ADAPTER_SCAN_REQ_STARTING = 0x01000000;
constexpr ULONG fZPMP_ADAPTER_TX_STOPPED = 0x02000000;
constexpr ULONG fZPMP_ADAPTER_SURPRISE_REMOVED = 0x10000000;
constexpr ULONG fZPMP_ADAPTER_POWER_DOWN = 0x40000000;
constexpr ULONG fZPMP_ADAPTER_ADDKEY_IN_PROGRESS = 0x80000000;

template <typename A>
inline void KX_SET_FLAG(A* pAd, ULONG f) {
    pAd->Flags |= f;
}
template <typename A>
inline void KX_CLEAR_FLAG(A* pAd, ULONG f) {
    pAd->Flags &= ~f;
}
template <typename A>
inline bool KX_TEST_FLAG(const A* pAd, ULONG f) {
    return (pAd->Flags & f) != 0;
}
// True when at least one bit of f is set, not only when all are: mask 0xC0 against Flags 0x40
// gives true.
template <typename A>
inline bool KX_TEST_FLAGS(const A* pAd, ULONG f) {
    return (pAd->Flags & f) != 0;
}
