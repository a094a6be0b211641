// ASIC_KEY_REQUEST: one key to put into, or take out of, the chip's wireless-client table. It is also the
// payload of KX_CMD_KX_ASIC_ADD_REMOVE_KEY, so it carries a copy of the key material, never a pointer: the
// command runs later on the command thread, when the caller's key record may have changed or be gone.
// The record has the same layout at both word sizes.
#pragma once

#include "platform/kernel/kx_types.h"

// The key material of a CIPHER_KEY as the chip writers need it.
struct ASIC_KEY_MATERIAL {
    UCHAR CipherAlg;  // CIPHER_* code
    UCHAR KeyLen;
    UCHAR Key[16];
    UCHAR TxMic[8];
    UCHAR RxMic[8];
};
static_assert(sizeof(ASIC_KEY_MATERIAL) == 34, "key material copy");

// KeyTabFlag values.
constexpr ULONG KEY_TAB_FLAG_AP = 0;   // OpMode 1 or 2: KeyType decides the key-mode bits
constexpr ULONG KEY_TAB_FLAG_STA = 2;  // station operation

struct ASIC_KEY_REQUEST {
    UCHAR AddRemove;   // 1 add; any other value removes
    UCHAR BssIdx;      // own-address slot of the port (carried, not used by the chip writers)
    UCHAR Wcid;        // WLAN index of the entry that receives the key
    UCHAR KeyIdx;      // key index 0-3
    ULONG KeyType;     // 0 or 1; with KeyTabFlag 0 it decides DW0 bits 26 and 28
    ULONG KeyTabFlag;  // KEY_TAB_FLAG_*
    UCHAR PeerAddr[6];
    ASIC_KEY_MATERIAL CipherKey;
};
static_assert(sizeof(ASIC_KEY_REQUEST) == 52, "the key request has one layout at both word sizes");
