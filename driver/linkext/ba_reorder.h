// The adapter's block-ack reordering buffers (pAd->BAReorderBuffer), shared by every port: a recipient
// session owns one while it is active (InUse, OwnerRecIdx). Each has 100 slots holding one frame copy in a
// 4,096-byte block of its own; the USB receive set-up gives every slot its block and the receive release
// takes them back; the block-ack table assigns the buffers and the reordering fills the slots.
#pragma once

#include "driver/datapath/rx_cfg.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG BA_REORDER_BUFFER_COUNT = 8;
constexpr ULONG BA_REORDER_SLOT_COUNT = 100;
constexpr ULONG BA_REORDER_FRAME_SIZE = 4096;

struct BA_REORDER_SLOT {
    UCHAR Valid;
    UCHAR IsAmsdu;    // the frame carried an A-MSDU
    USHORT Sequence;  // 12 bits used
    USHORT DataSize;  // bytes held
    ULONG Capacity;   // size of pBuffer
    PUCHAR pBuffer;
    RX_REPLAY_TICKET Replay;  // the held frame's PN, taken into its counter when the frame goes up
};

struct BA_REORDER_BUFFER {
    UCHAR InUse;
    ULONG OwnerRecIdx;  // the BARecEntry index that owns the buffer
    BA_REORDER_SLOT Slot[BA_REORDER_SLOT_COUNT];
};
