/*
 * Programs the chip's MAC, host-interface and page-quota registers, at start-up and when filter,
 * path, stream, bandwidth or address settings change. Most changes go through KxAsicRegUpdate, a
 * read-modify-write that skips the write when the read failed; registers whose whole value is
 * known are written outright. kx_mac_init runs the start-up steps in a fixed order, while the page
 * quota, receive filter and path switches have their own entry points. The temperature reader
 * combines a sensor field with efuse calibration bytes. Nothing is cached here: the registers
 * themselves hold the state.
 */
#include "driver/chip/mac_ctrl.h"

#include "driver/chip/hw_register.h"
#include "driver/chip/mac_reg.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

// Registers set once at start-up.
constexpr ULONG kHifCtrlRegs[] = {0xC0040, 0xC0044, 0xC0048, 0xC004C, 0xC0050};
// Paired by index with kHifCtrlRegs, whose length bounds the loop in KxAsicInitHifCtrl, so both
// arrays must keep the same number of elements in the same order.
constexpr ULONG kHifCtrlValues[] = {0, 0x00007800, 0, 5, 0};
constexpr ULONG kPortCtrl1Reg = 0x800C0068;  // bits 0-2: port 1 control bits
// Two independent users share this register, KxAsicSetPortCtrlBits and KxAsicInitPseQuota; each
// must go on using masked updates so that it keeps the other's bits.
constexpr ULONG kPortCtrl2Reg = 0x21C04;     // bits 11-13: port 2 control bits; bits 8-10 PSE mode
constexpr ULONG kReg212F4 = 0x212F4;
constexpr ULONG kTxSFilterPort0 = 0x21C80;
constexpr ULONG kTxSFilterPort1 = 0x21C84;
constexpr ULONG kMaxRxPktLen = 1024;

// Four 6-bit fields at bits 0, 8, 16 and 24.
void SetFourFields6(PADAPTER pAd, ULONG reg, ULONG a, ULONG b, ULONG c, ULONG d) {
    // Bits 6-7 of each byte are outside the mask and keep their value. With 4, 5, 8, 10 the fields
    // become 0x0A080504.
    const ULONG mask = KxFieldMask(0, 6) | KxFieldMask(8, 6) | KxFieldMask(16, 6) | KxFieldMask(24, 6);
    KxAsicRegUpdate(pAd, reg, mask, KxField(a, 0, 6) | KxField(b, 8, 6) | KxField(c, 16, 6) | KxField(d, 24, 6));
}

// Eight 3-bit fields at bits 0, 4, ..., 28.
void SetEightFields3(PADAPTER pAd, ULONG reg, const ULONG (&v)[8]) {
    // The mask grows to 0x77777777, so the top bit of each nibble is preserved. The values {2, 2,
    // 2, 2, 1, 1, 1, 1} give 0x11112222: the first element lands in the lowest nibble.
    ULONG mask = 0, bits = 0;
    for (ULONG i = 0; i < 8; ++i) {
        mask |= KxFieldMask(4 * i, 3);
        bits |= KxField(v[i], 4 * i, 3);
    }
    KxAsicRegUpdate(pAd, reg, mask, bits);
}

// PSE quota registers.
constexpr ULONG kPseReg8138 = 0x8138;
constexpr ULONG kPseMode = 0x4594;
constexpr ULONG kPseReg212B4 = 0x212B4;
constexpr ULONG kPsePageSize = 128;
constexpr ULONG kPseSmallQuotaRegs[] = {0x4540, 0x4544, 0x4548, 0x454C, 0x4550, 0x455C};

}  // namespace

// The read status is dropped, so the caller cannot tell a failed read from a real value. Code that
// writes back what it read should use KxAsicRegUpdate or check the status itself, as
// KxAsicSetMacTxRx does.
ULONG KxAsicRegRead(PADAPTER pAd, ULONG Register) {
    ULONG value = 0;
    HW_IO_READ32(pAd, Register, &value);
    return value;
}

// Clears first and sets second, so a bit in both masks ends up set, and a ClearMask of 0 only adds
// bits. To store a field, pass its full mask as ClearMask; otherwise old one-bits would mix with
// the new value.
NTSTATUS KxAsicRegUpdate(PADAPTER pAd, ULONG Register, ULONG ClearMask, ULONG SetBits) {
    ULONG value = 0;
    const NTSTATUS status = HW_IO_READ32(pAd, Register, &value);
    if (!KxRegReadHasData(status)) {
        // What a failed read returned is not the register: changing bits of it would write garbage.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: read of 0x%x failed 0x%x, not written\n", __func__, Register,
                 static_cast<unsigned>(status));
        return KxRegReadFailure(status);
    }
    return HW_IO_WRITE32(pAd, Register, (value & ~ClearMask) | SetBits);
}

void KxAsicWriteAddressPair(PADAPTER pAd, ULONG Register, const UCHAR* pAddress) {
    // The first four address bytes fill the low word, least significant first; the last two fill
    // the low half of the next register, with bit 16 set beside them. Bytes 1, 2, 3, 4, 5, 6 give
    // 0x04030201 and 0x00010605.
    const ULONG low = KxGetLe32(pAddress);
    const ULONG high = KxGetLe(pAddress + 4, 2) | 0x10000;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // A register write is a control transfer, which runs at PASSIVE_LEVEL only: from a timer or the MLME
        // handler at DISPATCH_LEVEL (an IBSS started or merged there) the command thread writes both words,
        // in order.
        const CR_ACCESS words[2] = {{CR_ACCESS_TYPE_MAC, Register, low}, {CR_ACCESS_TYPE_MAC, Register + 4, high}};
        for (const CR_ACCESS& w : words) {
            if (KXEnqueueInternalCmd(pAd, pAd->PortList[0], KX_CMD_USB_CR_SET_IO, &w, sizeof(w)) != NDIS_STATUS_SUCCESS)
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: write of 0x%x not queued\n", __func__, w.Offset);
        }
        // On this path the registers have not been written by this call yet; a caller above
        // PASSIVE_LEVEL must not count on the new address being in place when it gets control
        // back.
        return;
    }
    HW_IO_WRITE32(pAd, Register, low);
    HW_IO_WRITE32(pAd, Register + 4, high);
}

// The order matters where steps touch the same register: the optional chip hook runs after the
// common MAC set-up and can adjust it, but the defaults and the maximum length come later and win
// over the hook.
BOOLEAN kx_mac_init(PADAPTER pAd) {
    kx_wtbl_set_base(pAd);
    KxAsicInitMac(pAd);
    if (pAd->chipOps.InitMacCr != nullptr) pAd->chipOps.InitMacCr(pAd);
    KxAsicInitMacCrDefaults(pAd);
    KxAsicSetMacMaxLen(pAd);
    return TRUE;
}

BOOLEAN KxAsicInitHifCtrl(PADAPTER pAd) {
    for (ULONG i = 0; i < sizeof(kHifCtrlRegs) / sizeof(kHifCtrlRegs[0]); ++i) {
        HW_IO_WRITE32(pAd, kHifCtrlRegs[i], kHifCtrlValues[i]);
    }
    return TRUE;
}

// Fixed start-up values. Updates with a mask keep the register's other bits, while plain writes
// replace the whole register, so turning one kind into the other changes bits that are not named
// here.
BOOLEAN KxAsicInitMac(PADAPTER pAd) {
    KxAsicInitHifCtrl(pAd);

    SetFourFields6(pAd, 0x21248, 4, 5, 8, 10);
    SetFourFields6(pAd, 0x2124C, 16, 20, 21, 42);
    SetFourFields6(pAd, 0x21240, 21, 21, 21, 21);
    SetFourFields6(pAd, 0x21244, 21, 21, 21, 21);

    KxAsicRegUpdate(pAd, 0x21C7C, 0, 1u << 13);
    KxAsicRegUpdate(pAd, 0x21C88, 0x3, 1u << 13);
    KxAsicRegUpdate(pAd, 0x218E0, 1u << 31, 0);
    KxAsicRegRead(pAd, 0x21C70);
    HW_IO_WRITE32(pAd, 0x21C70, 0xC0210000);
    KxAsicRegUpdate(pAd, 0x21C7C, 1u << 0, 1u << 13);
    KxAsicRegUpdate(pAd, 0x21878, 0, 1u << 30);
    // Replaces the low 20 bits with 0x19000 and sets bits 25-27 as well, so the bits added are
    // 0x0E019000.
    KxAsicRegUpdate(pAd, 0x21898, KxFieldMask(0, 20), 0x19000 | KxFieldMask(25, 3));

    // Mask 4 picks the third control bit of each port: bit 2 in port 1's register, bit 13 in port
    // 2's.
    KxAsicSetPortCtrlBits(pAd, 1, 4, TRUE);
    KxAsicSetPortCtrlBits(pAd, 2, 4, TRUE);
    KxAsicSet212F4Field(pAd, TRUE, 1);

    KxAsicRegUpdate(pAd, 0x21270, KxFieldMask(20, 12) | KxFieldMask(0, 2), 2);
    KxAsicRegRead(pAd, 0x21260);
    HW_IO_WRITE32(pAd, 0x21260, 0x000E0400);
    HW_IO_WRITE32(pAd, 0x2C000, 0x7FFFFFFF);
    HW_IO_WRITE32(pAd, 0x2C004, 0xFFFFFFFF);
    // The top four bits are cleared and bit 31 alone is set again, which leaves 8 in that field.
    KxAsicRegUpdate(pAd, 0x2169C, KxFieldMask(28, 4), 1u << 31);
    KxAsicRegUpdate(pAd, 0x23008, 0, 1u << 23);
    KxAsicRegUpdate(pAd, 0x21600, 0, 1u << 23);
    HW_IO_WRITE32(pAd, 0x21690, 0x003000E7);
    HW_IO_WRITE32(pAd, 0x216A0, 4);
    KxAsicRegUpdate(pAd, 0x21254, KxFieldMask(25, 7), KxField(3, 25, 7));
    KxAsicRegUpdate(pAd, 0x21A04, 0x3, 0);
    KxAsicRegUpdate(pAd, 0x216B4, 0, 1u << 23);
    KxAsicRegUpdate(pAd, 0x216C0, 0, 1u << 16);
    return TRUE;
}

BOOLEAN KxAsicInitMacCrDefaults(PADAPTER pAd) {
    SetEightFields3(pAd, 0x21214, {2, 2, 2, 2, 1, 1, 1, 1});
    SetEightFields3(pAd, 0x21218, {2, 2, 0, 0, 0, 0, 0, 0});
    // The bits set add up to 0x00490001. Bits 8-12 are cleared and stay 0; bit 19 is set without
    // being in the clear mask, which makes no difference to the result.
    KxAsicRegUpdate(pAd, 0x21210, KxFieldMask(0, 1) | KxFieldMask(8, 5) | KxFieldMask(16, 2) | KxFieldMask(20, 3),
                    1u | KxField(1, 16, 2) | (1u << 19) | KxField(4, 20, 3));
    return TRUE;
}

BOOLEAN KxAsicSetMacMaxLen(PADAPTER pAd) {
    // The length sits in the 14 bits from bit 2, so 1024 appears in the register as 0x1000.
    KxAsicRegUpdate(pAd, KX_MAC_MAX_LEN_REG, KxFieldMask(2, 14), KxField(kMaxRxPktLen, 2, 14));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s(%d): Set the Max RxPktLen=%d!\n", __func__, __LINE__,
             static_cast<int>(kMaxRxPktLen));
    return TRUE;
}

// Path selects what is switched: 1 transmit, 2 receive through bit 0, 3 both of these, 4 transmit
// with all four receive bits, 5 the three extra receive bits, 6 all four receive bits. The ARB_SCR
// bits are disable bits, so enabling clears them. An unknown Path is logged, the values read are
// written back unchanged and TRUE is returned.
BOOLEAN KxAsicSetMacTxRx(PADAPTER pAd, UCHAR Path, UCHAR Enable) {
    ULONG arb = 0, txq = 0, rx = 0;
    // All three registers are read before the first write, so a failed read cannot leave the paths
    // half switched.
    if (!KxRegReadHasData(HW_IO_READ32(pAd, KX_ARB_SCR, &arb)) ||
        !KxRegReadHasData(HW_IO_READ32(pAd, KX_MAC_TXQ_ENABLE_REG, &txq)) ||
        !KxRegReadHasData(HW_IO_READ32(pAd, KX_MAC_RX_PATH_REG, &rx))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: a path register read failed, nothing changed\n", __func__);
        return FALSE;
    }
    constexpr ULONG kBoth = KX_ARB_SCR_TXDIS | KX_ARB_SCR_RXDIS;
    constexpr ULONG kRxPaths = (1u << 0) | (1u << 4) | (1u << 7) | (1u << 8);
    constexpr ULONG kRxExtra = (1u << 4) | (1u << 7) | (1u << 8);
    const bool on = Enable != 0;
    switch (Path) {
        case 1:
            arb = on ? arb & ~KX_ARB_SCR_TXDIS : arb | KX_ARB_SCR_TXDIS;
            txq = on ? 0xFFFFFFFF : 0;
            break;
        case 2:
            arb = on ? arb & ~KX_ARB_SCR_RXDIS : arb | KX_ARB_SCR_RXDIS;
            rx = on ? rx | 1u : rx & ~1u;
            break;
        case 3:
            arb = on ? arb & ~kBoth : arb | kBoth;
            txq = on ? 0xFFFFFFFF : 0;
            rx = on ? rx | 1u : rx & ~1u;
            break;
        case 4:
            arb = on ? arb & ~kBoth : arb | kBoth;
            txq = on ? 0xFFFFFFFF : 0;
            rx = on ? rx | kRxPaths : rx & ~kRxPaths;
            break;
        case 5:
            // Switching path 5 off leaves RXDIS alone: receive through bit 0 may still be in use,
            // and setting the disable bit would stop that too.
            if (on) arb &= ~KX_ARB_SCR_RXDIS;
            rx = on ? rx | kRxExtra : rx & ~kRxExtra;
            break;
        case 6:
            arb = on ? arb & ~KX_ARB_SCR_RXDIS : arb | KX_ARB_SCR_RXDIS;
            rx = on ? rx | kRxPaths : rx & ~kRxPaths;
            break;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: Unknown path (%d\n", __func__, Path);
            break;
    }
    HW_IO_WRITE32(pAd, KX_ARB_SCR, arb);
    // The read-back serves the trace output only; it does not affect the result or the two writes
    // that follow.
    ULONG readBack = KxAsicRegRead(pAd, KX_ARB_SCR);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "[%s]ARB_SCR=0x%x\n", __func__, readBack);
    if (readBack & KX_ARB_SCR_RXDIS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "[%s %d]ARB_SCR=KX_ARB_SCR_RXDIS\n", __func__, __LINE__);
    }
    if (readBack & KX_ARB_SCR_TXDIS) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_CHIP, "[%s %d]ARB_SCR=KX_ARB_SCR_TXDIS\n", __func__, __LINE__);
    }
    HW_IO_WRITE32(pAd, KX_MAC_TXQ_ENABLE_REG, txq);
    HW_IO_WRITE32(pAd, KX_MAC_RX_PATH_REG, rx);
    return TRUE;
}

// The field holds the stream count less one, so 2 streams store 1 in bits 16-17. Streams must be
// at least 1, because 0 would wrap in the subtraction.
BOOLEAN KxAsicSetTxStream(PADAPTER pAd, UCHAR Streams) {
    const NTSTATUS status =
        KxAsicRegUpdate(pAd, KX_MAC_TX_STREAM_REG, KxFieldMask(16, 2), KxField(static_cast<ULONG>(Streams - 1), 16, 2));
    return NT_SUCCESS(status) ? TRUE : FALSE;
}

BOOLEAN KxAsicSetRxStream(PADAPTER pAd, UCHAR Streams) {
    if (Streams < 1 || Streams > 3) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "illegal StreamNums(%d\n", Streams);
        return FALSE;
    }
    // Here the count becomes a mask with one bit per stream, unlike the transmit side: 2 streams
    // give binary 011 in bits 22-24. Bits 20-21 are set for every count, so 2 streams set
    // 0x00F00000 in total.
    const NTSTATUS status = KxAsicRegUpdate(pAd, KX_MAC_RX_STREAM_REG, KxFieldMask(22, 3),
                                            KxField((1u << Streams) - 1, 22, 3) | KxFieldMask(20, 2));
    return NT_SUCCESS(status) ? TRUE : FALSE;
}

BOOLEAN KxAsicSetChannelMode(PADAPTER pAd, UCHAR Bandwidth) {
    // Bandwidth 1 selects bit 2 and 2 selects bit 3; any other value clears both.
    ULONG bits = Bandwidth == 1 ? 1u << 2 : Bandwidth == 2 ? 1u << 3 : 0;
    return NT_SUCCESS(KxAsicRegUpdate(pAd, KX_MAC_BW_REG, KxFieldMask(2, 2), bits)) ? TRUE : FALSE;
}

// The two ports differ in how B is stored: port 1 has one bit for it, set for any non-zero B,
// while port 0 keeps a two-bit value. With B 2, C 3 and D 5, port 0 gets 0x8305 and port 1 gets
// 0x4305.
void KxAsicSetTxSClassifyFilter(PADAPTER pAd, UCHAR Port, UCHAR B, ULONG C, ULONG D) {
    if (Port == 1) {
        KxAsicRegUpdate(pAd, kTxSFilterPort1, KxFieldMask(0, 7) | KxFieldMask(8, 5) | (1u << 14),
                        KxField(D, 0, 7) | KxField(C, 8, 5) | (B != 0 ? 1u << 14 : 0));
    } else if (Port == 0) {
        KxAsicRegUpdate(pAd, kTxSFilterPort0, KxFieldMask(0, 7) | KxFieldMask(8, 5) | KxFieldMask(14, 2),
                        KxField(D, 0, 7) | KxField(C, 8, 5) | KxField(B, 14, 2));
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: Unknow Port(%d)\n", __func__, Port);
    }
}

void KxAsicSetPortCtrlBits(PADAPTER pAd, UCHAR Port, UCHAR Mask, UCHAR Set) {
    ULONG reg, shift;
    if (Port == 1) {
        reg = kPortCtrl1Reg;
        shift = 0;
    } else if (Port == 2) {
        reg = kPortCtrl2Reg;
        shift = 11;
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "illegal port (%d\n", Port);
        return;
    }
    // The same selection is the clear mask and the set value, so control bits not named in Mask
    // keep their state whether Set is on or off.
    ULONG selected = KxField(Mask, shift, 3);
    KxAsicRegUpdate(pAd, reg, selected, Set != 0 ? selected : 0);
}

// With Enable 0 the four-bit field is zeroed and Value is ignored.
void KxAsicSet212F4Field(PADAPTER pAd, UCHAR Enable, UCHAR Value) {
    KxAsicRegUpdate(pAd, kReg212F4, KxFieldMask(12, 4), Enable != 0 ? KxField(Value, 12, 4) : 0);
}

BOOLEAN AsicInitPseQuota(PADAPTER pAd, UCHAR Mode) {
    // The sense is inverted: a BMVOQueue setting of 0 asks for the split quota.
    return KxAsicInitPseQuota(pAd, Mode, pAd->RegistryCfg.BMVOQueue == 0 ? 1 : 0);
}

// Modes 0 and 2 program the full quota set, and mode 1 just a few registers. Any other mode gets
// only the writes common to all modes, at the start and the end. Quotas are counted in 128-byte
// pages.
BOOLEAN KxAsicInitPseQuota(PADAPTER pAd, UCHAR Mode, UCHAR Split) {
    constexpr ULONG kSmall = 0x700 / kPsePageSize;   // 14 pages
    constexpr ULONG kLarge = 0x1000 / kPsePageSize;  // 32 pages
    constexpr ULONG kMedium = 0x600 / kPsePageSize;  // 12 pages
    ULONG totalReg = 0;
    const NTSTATUS totalStatus = HW_IO_READ32(pAd, KX_PSE_TOTAL_PAGES_REG, &totalReg);
    // Checked before the first write, so a refusal leaves the quotas as they were. Mode 1 does not
    // use the total and goes on even when this read failed.
    if ((Mode == 0 || Mode == 2) && !KxRegReadHasData(totalStatus)) {
        // The quotas are shares of the total: without it nothing is programmed.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: total page count unreadable, quotas left\n", __func__);
        return FALSE;
    }
    const ULONG total = KxGetField(totalReg, 16, 12);
    HW_IO_WRITE32(pAd, kPseReg8138, 0x4037);
    if (Mode == 1) {
        HW_IO_WRITE32(pAd, kPseMode, 0x20);
        KxAsicRegUpdate(pAd, kPseReg212B4, 0, 1u << 31);
        KxAsicRegUpdate(pAd, kPortCtrl2Reg, KxFieldMask(8, 3), KxField(1, 8, 3));
    } else if (Mode == 0 || Mode == 2) {
        HW_IO_WRITE32(pAd, 0x45BC, 0x55555553);
        HW_IO_WRITE32(pAd, 0x45C0, 0x78555555);
        HW_IO_WRITE32(pAd, 0x4580, 0x2B1A096E);
        HW_IO_WRITE32(pAd, 0x4584, 0x785F4D3C);
        HW_IO_WRITE32(pAd, 0x45C4, 0xFFFFFFFF);
        HW_IO_WRITE32(pAd, 0x4588, total | 0x20000000);
        HW_IO_WRITE32(pAd, 0x458C, kSmall);
        for (ULONG reg : kPseSmallQuotaRegs) HW_IO_WRITE32(pAd, reg, kSmall);
        HW_IO_WRITE32(pAd, 0x4554, kLarge);
        // Three medium quotas and a small one: 3 * 12 + 14 = 50 pages.
        HW_IO_WRITE32(pAd, 0x4560, 3 * kMedium + kSmall);
        HW_IO_WRITE32(pAd, 0x45C8, total);
        if (Split == 0) {
            HW_IO_WRITE32(pAd, 0x4598, total);
            HW_IO_WRITE32(pAd, 0x45B0, 0xFFFF);
        } else {
            // The split takes 14 and 32 pages out of the total and gives them to 0x459C and
            // 0x45A0, so the three shares still add up to the total: 512 pages would leave 466
            // here. The total must be at least 46, as the subtraction is unsigned.
            HW_IO_WRITE32(pAd, 0x4598, total - kSmall - kLarge);
            HW_IO_WRITE32(pAd, 0x459C, kSmall);
            HW_IO_WRITE32(pAd, 0x45B0, 0x0080FF5F);
            HW_IO_WRITE32(pAd, 0x45A0, kLarge);
            HW_IO_WRITE32(pAd, 0x45B4, 0x20);
        }
        if (Mode == 0) {
            HW_IO_WRITE32(pAd, kPseMode, 0);
        } else {
            HW_IO_WRITE32(pAd, kPseMode, 0x40);
            KxAsicRegUpdate(pAd, kPortCtrl2Reg, KxFieldMask(8, 3), 0);
        }
    }
    for (ULONG reg = 0x4500; reg <= 0x453C; reg += 4) HW_IO_WRITE32(pAd, reg, 0xFFFFF);
    // Has to follow the mode writes above, which replace the whole register and would drop bit 6.
    // It turns mode 1's 0x20 into 0x60 and mode 0's 0 into 0x40.
    KxAsicRegUpdate(pAd, kPseMode, 0, 1u << 6);
    return TRUE;
}

// A promiscuous request writes a filter value of 0 and ignores Flags and bBit12.
BOOLEAN KxAsicSetRxFilter(PADAPTER pAd, const RX_FILTER_REQUEST* pRequest) {
    ULONG value = 0;
    if (pRequest->bPromiscuous == 0) {
        KxAsicMapRxFilterFlags(pRequest->Flags, &value);
        // KxAsicMapRxFilterFlags leaves filter bit 12 free, so this request field is the one way
        // to set it here.
        if (pRequest->bBit12 != 0) value |= 1u << 12;
    }
    HW_IO_WRITE32(pAd, KX_MAC_RX_FILTER_REG, value);
    HW_IO_WRITE32(pAd, KX_MAC_RX_FILTER_CLR_REG, 0);
    return TRUE;
}

BOOLEAN AsicSetDefaultRxFilter(PADAPTER pAd) {
    RX_FILTER_REQUEST req{};
    // The monitor type takes precedence over OpMode, here and in AsicSetRxFilter.
    if (pAd->StaCfg.BssType == KX_NETWORK_MONITOR_BSS_TYPE) {
        req.bPromiscuous = 1;
    } else {
        req.Flags = pAd->OpMode == 1 ? KX_RX_FILTER_FLAGS_AP : KX_RX_FILTER_FLAGS_STA;
    }
    return KxAsicSetRxFilter(pAd, &req);
}

BOOLEAN AsicSetRxFilter(PADAPTER pAd, ULONG Flags) {
    RX_FILTER_REQUEST req{};
    if (pAd->StaCfg.BssType == KX_NETWORK_MONITOR_BSS_TYPE) {
        req.bPromiscuous = 1;
    } else {
        // Flag bit 16, which would map to filter bit 18, is removed whatever the caller asks for.
        // In OpMode 1 flag bit 6, filter bit 7, is always added.
        req.Flags = Flags & ~(1u << 16);
        if (pAd->OpMode == 1) req.Flags |= 1u << 6;
    }
    return KxAsicSetRxFilter(pAd, &req);
}

BOOLEAN KxAsicSetOwnMacAddr(PADAPTER pAd, const UCHAR* pAddress, UCHAR Slot) {
    // Each slot takes two 32-bit registers, hence the stride of 8 below; a larger Slot would write
    // to registers beyond the slots. TRUE means that the slot exists, not that the address writes
    // succeeded.
    if (Slot >= KX_OWN_ADDR_SLOTS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: no own-address slot %d\n", __func__, Slot);
        return FALSE;
    }
    KxAsicWriteAddressPair(pAd, KX_MAC_OWN_ADDR_REG + 8 * Slot, pAddress);
    return TRUE;
}

// Mode 1 returns the raw sensor field and mode 0 the converted temperature; a higher mode returns
// 0 with a success status. Since 0 is also what a failure returns, a caller that must tell them
// apart passes pStatus, which may be null. A negative temperature comes back as a ULONG, so cast
// the result to LONG.
ULONG KxAsicReadTemperature(PADAPTER pAd, UCHAR Mode, NTSTATUS* pStatus) {
    NTSTATUS unused = STATUS_SUCCESS;
    NTSTATUS& status = pStatus != nullptr ? *pStatus : unused;
    status = STATUS_SUCCESS;
    if (Mode > 1) return 0;
    ULONG sensor = 0;
    if (const NTSTATUS s = HW_IO_READ32(pAd, KX_MAC_TEMPERATURE_REG, &sensor); !KxRegReadHasData(s)) {
        status = KxRegReadFailure(s);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: sensor not read (0x%x)\n", __func__, static_cast<unsigned>(s));
        return 0;
    }
    const ULONG raw = KxGetField(sensor, 8, 7);
    if (Mode == 1) return raw;
    // An unprogrammed block ("no data") keeps the defaults; a failed one gives no temperature.
    UCHAR low[16] = {};
    // Blocks left at zero have the valid bits clear, which gives reference 52, slope 0 and offset
    // 28 in the conversion.
    UCHAR high[16] = {};
    const struct {
        ULONG address;
        PUCHAR pBlock;
    } blocks[] = {{0x50, low}, {0xF0, high}};
    for (const auto& [address, pBlock] : blocks) {
        const NTSTATUS s = EFUSE_IO_READ128(pAd, address, pBlock);
        if (!NT_SUCCESS(s)) {
            status = s;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_CHIP, "%s: efuse 0x%x not read (0x%x)\n", __func__, address,
                     static_cast<unsigned>(s));
            return 0;
        }
    }
    // The indexes are offsets from the block addresses: 0x50 + 3 is efuse byte 0x53, and 0xF0 + 8
    // is 0xF8.
    return static_cast<ULONG>(KxAsicTemperatureFromRaw(raw, low[0x3], low[0x4], low[0x5], high[0x8]));
}

// Spreads the flags over the filter register around two gaps: flag bits 0-1 stay in place, bits
// 2-10 move to 3-11 and bits 11-18 to 13-20. Filter bits 2 and 12 are never produced, and flags
// above bit 18 are dropped. Flag bit 6, for example, becomes filter bit 7.
BOOLEAN KxAsicMapRxFilterFlags(ULONG Flags, ULONG* pValue) {
    *pValue = KxField(Flags, 0, 2) | KxField(Flags >> 2, 3, 9) | KxField(Flags >> 11, 13, 8);
    return TRUE;
}

LONG KxAsicTemperatureFromRaw(ULONG Raw, UCHAR Efuse53, UCHAR Efuse54, UCHAR Efuse55, UCHAR EfuseF8) {
    // Bit 7 marks the byte as programmed and the low seven bits are the reference: 0xB4 gives 52,
    // the same as the default.
    const LONG reference = (Efuse55 & 0x80) ? static_cast<LONG>(Efuse55 & 0x7F) : 52;
    LONG slope = 0;
    if (Efuse53 & 0x80) {
        slope = Efuse54 & 0x1F;
        // Sign-extends by hand, with 16 staying positive: 31 becomes -1. The slope is thus -15 to
        // 16 and the multiplier below 41 to 72, so a higher raw reading never gives a lower
        // temperature.
        if (slope > 16) slope -= 32;  // 17-31 are -15..-1
    }
    const LONG offset = static_cast<LONG>(EfuseF8) + 28;
    // Multiplying before dividing keeps the precision, and the division truncates toward zero.
    // With an unprogrammed efuse a raw value of 60 gives 8 * 56 / 30 = 14, plus 28, so 42.
    return (static_cast<LONG>(Raw) - reference) * (slope + 56) / 30 + offset;
}
