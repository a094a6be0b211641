// Chip capability and operation table of chip 4418. The templates are driver-wide records filled afresh
// by every chip initialisation and then copied into the adapter; the adapter copies are what the rest of
// the driver reads.
#include "driver/chip/chip_ops.h"

#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "platform/trace/trace.h"

namespace {

// Sets up an adapter for chip 4418 and supplies the operations reached through its tables.
// ChipOpsHook leads to kx4418_init, which fills the templates, copies them into the adapter and
// then attaches the BBP table. This has to come before any firmware command, because the command
// builders size their messages by the copied header length and send through the copied SendFwMsg.
CHIP_CAPABILITY g_ChipCapTemplate;
CHIP_OPS g_ChipOpsTemplate;
BBP_OPS g_BbpOps;

constexpr ULONG kSwitchTries = 32;
constexpr ULONG kSwitchRetryUs = 20000;

void FillEfuseBufferEmpty(PADAPTER, PUCHAR, ULONG) {}

}  // namespace

LONG ChipOpsHook(PADAPTER pAd) {
    if (!ChipCheckSupported(pAd)) return -1;
    kx4418_init(pAd);
    return 0;
}

void kx4418_init(PADAPTER pAd) {
    CHIP_CAPABILITY& cap = g_ChipCapTemplate;
    PlatformZeroMemory(&cap, sizeof(cap));
    cap.TXWISize = 32;
    cap.RXWISize = 28;
    cap.RaConstant = 17;
    cap.ChipGeneration = 0;
    cap.bbp_type = 0;
    cap.rf_type = 3;
    cap.efuse_type = 0;
    cap.WtblEntryCount = 128;
    cap.WtblWindowBase = 0xA5000000;
    cap.FwCmdHeaderLen = sizeof(FW_CMD_HEADER);
    cap.UsbTailPadLen = 4;
    cap.FwFileName = "FW_4418.bin";

    CHIP_OPS& ops = g_ChipOpsTemplate;
    PlatformZeroMemory(&ops, sizeof(ops));
    // This chip has no BBP initialiser of its own; KXBbpInit tests for the null and still returns
    // 0.
    ops.BbpInit = nullptr;
    ops.InitMacCr = &kx4418_init_mac_cr;
    ops.SwitchChannel = &kx4418_switch_channel;
    ops.FillEfuseBuffer = &FillEfuseBufferEmpty;
    ops.SendFwMsg = &KxCmdSendMsg;

    PlatformMoveMemory(&pAd->chipOps, &ops, sizeof(ops));
    PlatformMoveMemory(&pAd->chipCap, &cap, sizeof(cap));
    // Set after the copy, which would otherwise put the template's 0 back over it.
    pAd->chipCap.ChipGeneration = CHIP_GENERATION_4418;
    KXBbpOpsHook(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(FW(%x), HW(%x), CHIPID(%x))\n", __func__, pAd->FwVersion,
             pAd->HwVersion, pAd->ChipId);
    // The adapter's rate-adaptation setting for this chip.
    pAd->RaSetup.Value3 = 2;
}

void kx4418_init_mac_cr(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s()-->\n", __func__);
    KxAsicSetTxSClassifyFilter(pAd, 1, 1, 31, 0);
    KxAsicSetTxSClassifyFilter(pAd, 0, 0, 31, 0);
}

// Only a result of 1 ends the tries as a success; 0, a failed allocation and a refused central
// channel all lead to another try. In the worst case the caller sleeps 32 x 20 ms = 640 ms, on top
// of the time the sends take, and nothing is returned to tell it that the switch failed.
void kx4418_switch_channel(PADAPTER pAd, const CHANNEL_SWITCH_REQ* pReq) {
    const UCHAR* b = pReq->Bytes;
    for (ULONG i = 0; i < kSwitchTries; ++i) {
        NTSTATUS ret = KxCmdChannelSwitch(pAd, b[0], b[1], b[2], b[3], b[4], 1);
        if (ret == 1) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "kx4418_switch_channel success\n");
            return;
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "kx4418_switch_channel fail, iRet is %d\n", ret);
        // A device that is gone takes no command: trying again only holds the caller.
        if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) return;
        PlatformSleep(kSwitchRetryUs);
    }
}

void KXBbpOpsHook(PADAPTER pAd) {
    PlatformZeroMemory(&g_BbpOps, sizeof(g_BbpOps));
    g_BbpOps.CheckBw = &KXBbpCheckBw;
    g_BbpOps.Init = &KXBbpInit;
    g_BbpOps.ShowPartial = &KXShowPartialBBP;
    g_BbpOps.ShowAll = &KXShowAllBBP;
    g_BbpOps.AlwaysTrue = &KXBbpAlwaysTrue;
    g_BbpOps.CheckSupported = &ChipCheckSupported;
    // The adapter gets a pointer here, not a copy as with chipOps, so all adapters share this one
    // record and it has to outlive them.
    pAd->pBbpOps = &g_BbpOps;
}

LONG KXBbpInit(PADAPTER pAd) {
    if (pAd->chipOps.BbpInit != nullptr) pAd->chipOps.BbpInit(pAd);
    return 0;
}

BOOLEAN KXShowPartialBBP(PADAPTER pAd, ULONG First, ULONG Last) {
    // Both ends are inclusive and the step is one 32-bit register; a First above Last reads
    // nothing.
    for (ULONG a = First; a <= Last; a += 4) {
        ULONG value = 0;
        HW_IO_READ32(pAd, a, &value);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s():0x%04x 0x%08x\n", __func__, a, value);
        if (Last - a < 4) break;  // the last step would wrap past the end of the address space
    }
    return TRUE;
}

// With both ends counted this is 0x10000 / 4 + 1 = 16385 register reads, each with its own trace
// line.
BOOLEAN KXShowAllBBP(PADAPTER pAd) { return KXShowPartialBBP(pAd, 0x10000, 0x20000); }

BOOLEAN KXBbpCheckBw(PADAPTER, ULONG Bandwidth) {
    if (Bandwidth == 0 || Bandwidth == 1) return TRUE;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_CHIP, "unknow bw setting = %d\n", Bandwidth);
    return FALSE;
}

BOOLEAN KXBbpAlwaysTrue(PADAPTER) { return TRUE; }

BOOLEAN ChipCheckSupported(PADAPTER) { return TRUE; }
