// The chip's capability block (pAd->chipCap) and its table of chip operations (pAd->chipOps), both
// installed by the chip initialisation (chip_ops.cpp); the rest of the driver reads the constants from the
// block and calls chip operations only through the table, testing a slot for presence first.
#pragma once

#include "platform/kernel/kx_types.h"

struct ADAPTER;
struct FW_CMD_MSG;

// Chip generations: 2 would select the 32-bit PHY configuration word and the wider descriptor fields.
constexpr ULONG CHIP_GENERATION_4418 = 1;

struct CHIP_CAPABILITY {
    UCHAR TXWISize;    // 32 from the chip initialisation, 16 once hardware control is set up
    UCHAR RXWISize;    // 28 likewise, then 16
    ULONG RaConstant;  // rate-adaptation constant (17)
    ULONG ChipGeneration;
    ULONG bbp_type;
    ULONG rf_type;
    ULONG efuse_type;
    ULONG WtblEntryCount;
    ULONG WtblWindowBase;
    UCHAR FwCmdHeaderLen;    // bytes of a firmware command header
    UCHAR UsbTailPadLen;     // zero bytes behind every firmware and command packet
    const char* FwFileName;  // the firmware image file
    // Further chip constants that nothing reads.
    ULONG MaxNumOfRfId;
    ULONG MaxNumOfBbpId;
    BOOLEAN bVhtSupport;  // the chip can do VHT (chip 4418 cannot)
};

// The channel-switch record a port hands to the switch operation: byte 0 control channel, 1 central
// channel, 2 bandwidth, 3 TX streams, 4 RX streams; bytes 12-32 are 0xFF at every switch.
struct CHANNEL_SWITCH_REQ {
    UCHAR Bytes[36];
};
static_assert(sizeof(CHANNEL_SWITCH_REQ) == 36);

constexpr ULONG CHIP_OPS_SLOT_COUNT = 75;

using CHIP_OP = void (*)(ADAPTER* pAd);  // the shape of a slot nothing calls

// The operation table. Only five slots are used; the others stay empty.
struct CHIP_OPS {
    CHIP_OP Unused0[14];                                                  // 0-13
    LONG (*BbpInit)(ADAPTER* pAd);                                        // 14
    void (*InitMacCr)(ADAPTER* pAd);                                      // 15
    CHIP_OP Unused16[12];                                                 // 16-27
    void (*SwitchChannel)(ADAPTER* pAd, const CHANNEL_SWITCH_REQ* pReq);  // 28
    CHIP_OP Unused29[44];                                                 // 29-72
    void (*FillEfuseBuffer)(ADAPTER* pAd, PUCHAR pBuffer, ULONG Length);  // 73
    NTSTATUS (*SendFwMsg)(ADAPTER* pAd, FW_CMD_MSG* pMsg);                // 74
};
static_assert(sizeof(CHIP_OPS) == CHIP_OPS_SLOT_COUNT * sizeof(void*));

// The BBP operation table (17 slots). Installed with the chip operations; nothing calls through it.
struct BBP_OPS {
    CHIP_OP Unused0[6];                                             // 0-5
    BOOLEAN (*CheckBw)(ADAPTER* pAd, ULONG Bandwidth);              // 6
    CHIP_OP Unused7[5];                                             // 7-11
    LONG (*Init)(ADAPTER* pAd);                                     // 12
    BOOLEAN (*ShowPartial)(ADAPTER* pAd, ULONG First, ULONG Last);  // 13
    BOOLEAN (*ShowAll)(ADAPTER* pAd);                               // 14
    BOOLEAN (*AlwaysTrue)(ADAPTER* pAd);                            // 15
    BOOLEAN (*CheckSupported)(ADAPTER* pAd);                        // 16
};
static_assert(sizeof(BBP_OPS) == 17 * sizeof(void*));
