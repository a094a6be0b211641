// The adapter's block-ack reordering buffers (pAd->BAReorderBuffer): per buffer an in-use byte and 100
// slots, each holding one frame copy. The USB receive set-up gives every slot its 4,096-byte buffer and
// the receive release takes them back; the reordering itself is the block-ack machinery's.
#pragma once

#include "platform/kernel/kx_types.h"

constexpr ULONG BA_REORDER_BUFFER_COUNT = 8;
constexpr ULONG BA_REORDER_SLOT_COUNT = 100;
constexpr ULONG BA_REORDER_FRAME_SIZE = 4096;

struct BA_REORDER_SLOT {
    UCHAR bValid;
    ULONG BufferSize;  // capacity of pBuffer
    PUCHAR pBuffer;
};

struct BA_REORDER_BUFFER {
    UCHAR InUse;
    BA_REORDER_SLOT Slot[BA_REORDER_SLOT_COUNT];
};
