// MAC initialisation and MAC transmit/receive control over the emulated chip.
#include <gtest/gtest.h>

#include "driver/chip/bss_sync.h"
#include "driver/chip/chip_ops.h"
#include "driver/chip/key_install.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/mac_reg.h"
#include "driver/chip/wtbl.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/frame/port.h"
#include "tests/support/chip_fixture.h"

namespace test_mac_ctrl {

// Loads registers of the emulated chip with chosen values, calls a MAC control helper and reads
// the registers back, so that both the changed bits and the ones that must survive are checked.
// Start values are often mixed or all-ones patterns, because a helper that rewrote a whole
// register would pass from zero. Where writes are counted, or none are allowed, the control log is
// cleared just before the call. The later tests cover the whole start-up sequence and what happens
// when the read half of an update fails.
class MacCtrl : public kxtest::ChipFixture {};

TEST_F(MacCtrl, TransmitAndReceiveEnablesByPath) {
    // Bit 8 of kArb is set and bit 9 clear, so across the cases each is seen both changing and
    // staying put. In kRx, bits 0 and 8 are set and bits 4 and 7 clear: enabling 0x191 gives
    // 0xFFFF and disabling it gives 0xFE6E.
    constexpr uint32_t kArb = 0x5A5A01F0, kTxq = 0x12345678, kRx = 0x0000FF6F;  // mixed bits
    struct Case {
        UCHAR path;
        UCHAR enable;
        // The arbiter bits work in reverse: enabling clears bit 8 (transmit) or bit 9 (receive)
        // and disabling sets it. The queue register goes to all ones or zero only on paths that
        // include transmit (1, 3 and 4). Path 5 is uneven, as enabling clears bit 9 but disabling
        // leaves the arbiter alone. Paths 0 and 7 select nothing, yet still succeed and write the
        // values back.
        uint32_t arb, txq, rx;
    };
    const Case cases[] = {
        {1, 1, kArb & ~0x100u, 0xFFFFFFFF, kRx},
        {1, 0, kArb | 0x100u, 0, kRx},
        {2, 1, kArb & ~0x200u, kTxq, kRx | 1u},
        {2, 0, kArb | 0x200u, kTxq, kRx & ~1u},
        {3, 1, kArb & ~0x300u, 0xFFFFFFFF, kRx | 1u},
        {3, 0, kArb | 0x300u, 0, kRx & ~1u},
        {4, 1, kArb & ~0x300u, 0xFFFFFFFF, kRx | 0x191u},
        {4, 0, kArb | 0x300u, 0, kRx & ~0x191u},
        {5, 1, kArb & ~0x200u, kTxq, kRx | 0x190u},
        {5, 0, kArb, kTxq, kRx & ~0x190u},
        {6, 1, kArb & ~0x200u, kTxq, kRx | 0x191u},
        {6, 0, kArb | 0x200u, kTxq, kRx & ~0x191u},
        {0, 1, kArb, kTxq, kRx},
        {7, 0, kArb, kTxq, kRx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path " << int(c.path) << " enable " << int(c.enable));
        SetReg(KX_ARB_SCR, kArb);
        SetReg(KX_MAC_TXQ_ENABLE_REG, kTxq);
        SetReg(KX_MAC_RX_PATH_REG, kRx);
        chip->ClearControlLog();
        EXPECT_TRUE(KxAsicSetMacTxRx(pAd, c.path, c.enable));
        EXPECT_EQ(Reg(KX_ARB_SCR), c.arb);
        EXPECT_EQ(Reg(KX_MAC_TXQ_ENABLE_REG), c.txq);
        EXPECT_EQ(Reg(KX_MAC_RX_PATH_REG), c.rx);
        EXPECT_EQ(Writes().size(), 3u) << "all three registers are written in every case";
    }
    KxAsicSetMacTxRx(pAd, 3, TRUE);
    EXPECT_TRUE(Mac().TxEnabled());
    EXPECT_TRUE(Mac().RxEnabled());
    // Turning off receive alone after enabling both must leave transmit running.
    KxAsicSetMacTxRx(pAd, 2, FALSE);
    EXPECT_TRUE(Mac().TxEnabled());
    EXPECT_FALSE(Mac().RxEnabled());
}

TEST_F(MacCtrl, StreamsAndBandwidth) {
    SetReg(KX_MAC_TX_STREAM_REG, 0xFFFFFFFF);
    for (UCHAR n : {1, 2, 3, 4}) {
        EXPECT_TRUE(KxAsicSetTxStream(pAd, n));
        // The count is stored as n - 1 in bits 16-17, so 3 streams give 0xFFFEFFFF and 4 still
        // fit.
        EXPECT_EQ(Reg(KX_MAC_TX_STREAM_REG), 0xFFFCFFFFu | ((n - 1u) & 3) << 16) << int(n);
    }
    SetReg(KX_MAC_RX_STREAM_REG, 0x01C00000);
    for (UCHAR n : {1, 2, 3}) {
        EXPECT_TRUE(KxAsicSetRxStream(pAd, n));
        // Receive takes a bit mask, not a count: n low bits starting at bit 22, together with bits
        // 20-21. Two streams give 0x00F00000. The start value has all three mask bits set, so one
        // stream also proves that the others are cleared.
        EXPECT_EQ(Reg(KX_MAC_RX_STREAM_REG), 0x00300000u | ((1u << n) - 1) << 22) << int(n);
    }
    chip->ClearControlLog();
    // The mask has three bits, so 4 is refused here although transmit accepts it. Both bad counts
    // are turned down before any write.
    EXPECT_FALSE(KxAsicSetRxStream(pAd, 4));
    EXPECT_FALSE(KxAsicSetRxStream(pAd, 0));
    EXPECT_TRUE(Writes().empty());
    SetReg(KX_MAC_BW_REG, 0xFFFFFFFF);
    // The width goes into bits 2-3 as 0, 1 or 2; the value 3 is treated like 0 and clears the
    // field.
    const uint32_t expected[4] = {0xFFFFFFF3, 0xFFFFFFF7, 0xFFFFFFFB, 0xFFFFFFF3};
    for (UCHAR bw = 0; bw < 4; ++bw) {
        KxAsicSetChannelMode(pAd, bw);
        EXPECT_EQ(Reg(KX_MAC_BW_REG), expected[bw]) << int(bw);
    }
}

TEST_F(MacCtrl, ReceiveFilter) {
    struct Case {
        const char* name;
        ULONG opMode;
        ULONG bssType;
        // The access point value is the station value with 0x80 added. Network monitor mode
        // (BssType 3) programs 0, so the filter drops nothing.
        uint32_t reg;
    };
    const Case cases[] = {
        {"station", 0, 1, 0x1CE70A},
        {"access point", 1, 1, 0x1CE78A},
        {"network monitor", 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->OpMode = c.opMode;
        pAd->StaCfg.BssType = c.bssType;
        // A non-zero start value makes the expected write of 0 to this register visible.
        SetReg(KX_MAC_RX_FILTER_CLR_REG, 0x55);
        EXPECT_TRUE(AsicSetDefaultRxFilter(pAd));
        EXPECT_EQ(Mac().RxFilter(), c.reg);
        EXPECT_EQ(Reg(KX_MAC_RX_FILTER_CLR_REG), 0u);
    }
    pAd->StaCfg.BssType = 1;
    pAd->OpMode = 0;
    AsicSetRxFilter(pAd, 0x77836);
    const uint32_t drop = Mac().RxFilter();
    AsicSetRxFilter(pAd, 0x77806);
    // The two flag words differ by 0x30 and the registers by 0x60, so these flags move up by one
    // bit on their way to the register.
    EXPECT_EQ(drop ^ Mac().RxFilter(), 0x60u) << "flag bits 4-5 are register bits 5-6";
    AsicSetRxFilter(pAd, 0x10000);
    EXPECT_EQ(Mac().RxFilter(), 0u) << "flag bit 16 is cleared";
    pAd->OpMode = 1;
    AsicSetRxFilter(pAd, 0);
    EXPECT_EQ(Mac().RxFilter(), 0x80u) << "an access point adds flag bit 6";
    // The flags are all ones so that any flag leaking through in promiscuous mode would show.
    RX_FILTER_REQUEST req{0xFFFFFFFF, 1, 1};
    KxAsicSetRxFilter(pAd, &req);
    EXPECT_EQ(Mac().RxFilter(), 0u) << "promiscuous: 0 whatever the flags";
    req.bPromiscuous = 0;
    req.Flags = 0;
    KxAsicSetRxFilter(pAd, &req);
    // OpMode is still access point, but 0x80 is absent: AsicSetRxFilter adds that flag, not this
    // lower call. With the flags at 0, only bit 12 remains.
    EXPECT_EQ(Mac().RxFilter(), 0x1000u);
}

TEST_F(MacCtrl, OwnAddressSlots) {
    const UCHAR a[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (UCHAR slot = 0; slot < 4; ++slot) {
        EXPECT_TRUE(KxAsicSetOwnMacAddr(pAd, a, slot));
        // Slots are 8 bytes apart. The first word takes address bytes 0-3, lowest first; the
        // second takes bytes 4-5 as 0x5544 and sets bit 16 above them.
        EXPECT_EQ(Reg(KX_MAC_OWN_ADDR_REG + 8 * slot), 0x33221102u);
        EXPECT_EQ(Reg(KX_MAC_OWN_ADDR_REG + 4 + 8 * slot), 0x15544u);
        EXPECT_EQ(Mac().OwnAddress(slot), (std::array<uint8_t, 6>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    }
    chip->ClearControlLog();
    // Slot 4 is the first past the end. It must be refused, since its computed address would hit
    // registers behind the last slot.
    EXPECT_FALSE(KxAsicSetOwnMacAddr(pAd, a, 4));
    EXPECT_FALSE(KxAsicSetOwnMacAddr(pAd, a, 255));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(MacCtrl, PseQuotas) {
    struct Case {
        const char* name;
        UCHAR mode;
        USHORT bmvo;
        // An expected 0xDEAD means the register was not written, because that value is loaded
        // before each case. Without the split, 0x459C stays untouched and 0x4598 takes 430 instead
        // of 384.
        uint32_t r4598, r459C, r45B0, r4594;
        uint32_t c04;  // bits 8-10 of 0x21C04
    };
    const Case cases[] = {
        {"mode 0, split", 0, 0, 384, 14, 0x0080FF5F, 0x40, 7},
        {"mode 0, no split", 0, 1, 430, 0xDEAD, 0xFFFF, 0x40, 7},
        {"mode 2, split", 2, 0, 384, 14, 0x0080FF5F, 0x40 | 0x40, 0},
        {"mode 1", 1, 0, 0xDEAD, 0xDEAD, 0xDEAD, 0x20 | 0x40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (ULONG r : {0x4598u, 0x459Cu, 0x45B0u, 0x4554u, 0x4560u, 0x45C8u}) SetReg(r, 0xDEAD);
        // All three bits of the field start set, so the 0 of mode 2 and the 1 of mode 1 prove that
        // old bits are cleared.
        SetReg(0x21C04, 0x700);
        pAd->RegistryCfg.BMVOQueue = c.bmvo;
        EXPECT_TRUE(AsicInitPseQuota(pAd, c.mode));
        EXPECT_EQ(Reg(0x4598), c.r4598);
        EXPECT_EQ(Reg(0x459C), c.r459C);
        EXPECT_EQ(Reg(0x45B0), c.r45B0);
        EXPECT_EQ(Reg(0x4594), c.r4594);
        EXPECT_EQ((Reg(0x21C04) >> 8) & 7, c.c04);
        EXPECT_EQ(Reg(0x8138), 0x4037u);
        // The loop covers sixteen registers, which get the same value in every mode.
        for (ULONG r = 0x4500; r <= 0x453C; r += 4) EXPECT_EQ(Reg(r), 0xFFFFFu) << std::hex << r;
        // Mode 1 does not take these limits, so they are checked for the other modes only.
        if (c.mode != 1) {
            EXPECT_EQ(Reg(0x4554), 32u);
            EXPECT_EQ(Reg(0x4560), 50u);
            EXPECT_EQ(Reg(0x45C8), 430u);
            EXPECT_EQ(Reg(0x4588), 430u | 0x20000000u);
        }
    }
}

TEST_F(MacCtrl, TemperatureReading) {
    // The reading sits in bits 8-14. All other bits are set to ones, so the raw result is 70 only
    // if both sides are masked off.
    chip->SetRegister(kxdev::MacRegsModel::kTemperature, 0xFFFF80FF | (70u << 8));
    EXPECT_EQ(KxAsicReadTemperature(pAd, 1), 70u);
    // Unprogrammed efuse: reference 0x7F (bit 7 of 0xFF set), slope -1, offset 0xFF + 28.
    EXPECT_EQ(static_cast<LONG>(KxAsicReadTemperature(pAd, 0)), (70 - 127) * 55 / 30 + 283);
    chip->ProgramEfuse(0x50, std::vector<uint8_t>(16, 0));
    chip->ProgramEfuse(0xF0, std::vector<uint8_t>(16, 0));
    // Offset 0xF8 lies inside the block zeroed just before, so it has to be programmed afterwards.
    // The expected result is then 12 + 28 = 40.
    chip->ProgramEfuse(0xF8, {12});
    chip->SetRegister(kxdev::MacRegsModel::kTemperature, 52u << 8);
    EXPECT_EQ(KxAsicReadTemperature(pAd, 0), 40u) << "raw = reference gives the offset";
    chip->ClearControlLog();
    // An unknown reading type returns 0 without any transfer, not even a read.
    EXPECT_EQ(KxAsicReadTemperature(pAd, 2), 0u);
    EXPECT_TRUE(chip->ControlLog().empty());
}

TEST_F(MacCtrl, StartUpProgramming) {
    // Bits that the start-up leaves alone are set beforehand.
    for (ULONG r : {0x21240u, 0x21244u, 0x21248u, 0x2124Cu, 0x21214u, 0x21218u, 0x21C00u}) SetReg(r, 0xFFFFFFFF);
    // This fills chipOps, including the InitMacCr hook that kx_mac_init relies on for the two
    // filter registers checked at the end.
    kx4418_init(pAd);
    ASSERT_NE(pAd->chipOps.InitMacCr, nullptr);
    // One filter register starts as all ones and the other as zero, so bits that must be cleared
    // and bits that must be set both show.
    SetReg(0x21C80, 0xFFFFFFFF);
    SetReg(0x21C84, 0);
    EXPECT_TRUE(kx_mac_init(pAd));
    EXPECT_EQ(Reg(0x2500), 0xA5000000u);
    EXPECT_EQ(Reg(0x21248), 0xCAC8C5C4u);
    EXPECT_EQ(Reg(0x2124C), 0xEAD5D4D0u);
    EXPECT_EQ(Reg(0x21240), 0xD5D5D5D5u);
    // Each four-bit field takes a three-bit value below its kept top bit: from all ones, 1 gives 9
    // and 2 gives A.
    EXPECT_EQ(Reg(0x21214), 0x9999AAAAu) << "bit 3 of each field kept";
    EXPECT_EQ(Reg(0x21218), 0x888888AAu);
    EXPECT_EQ(Reg(0x21210), 0x00490001u);
    // The length limit occupies bits 2-15. From all ones, 1024 gives 0xFFFF1003, with both sides
    // of the field unchanged.
    EXPECT_EQ(Reg(0x21C00), (0xFFFFFFFFu & ~(0x3FFFu << 2)) | (1024u << 2));
    EXPECT_EQ(Reg(0xC0044), 0x7800u);
    EXPECT_EQ(Reg(0xC004C), 5u);
    EXPECT_EQ(Reg(0x800C0068) & 7, 4u);
    EXPECT_EQ((Reg(0x21C04) >> 11) & 7, 4u);
    EXPECT_EQ((Reg(0x212F4) >> 12) & 0xF, 1u);
    EXPECT_EQ(Reg(0x21C70), 0xC0210000u);
    EXPECT_EQ(Reg(0x21898), 0x0E019000u);
    EXPECT_EQ(Reg(0x2169C), 0x80000000u);
    EXPECT_EQ(Reg(0x21690), 0x003000E7u);
    EXPECT_EQ(Reg(0x2C000), 0x7FFFFFFFu);
    // The chip's MAC control-register hook sets the two transmit-status filters.
    EXPECT_EQ(Reg(0x21C84), (31u << 8) | (1u << 14));
    // Bits 0-6, 8-12 and 14-15 are replaced; bit 7, bit 13 and the upper half survive, which gives
    // 0xFFFF3F80.
    EXPECT_EQ(Reg(0x21C80), (0xFFFFFFFFu & ~(0x7Fu | (0x1Fu << 8) | (3u << 14))) | (31u << 8));
    EXPECT_TRUE(kxsim::TraceContains("Set the Max RxPktLen=1024!"));
}

TEST_F(MacCtrl, ClassifyFilterAndPortControlBits) {
    SetReg(0x21C84, 0);
    // Oversized arguments are cut to their field: 0x1FF to seven bits, 0xFF to five bits, and 5 to
    // two bits, which leaves 1. The register becomes 0x5F7F.
    KxAsicSetTxSClassifyFilter(pAd, 1, 5, 0xFF, 0x1FF);
    EXPECT_EQ(Reg(0x21C84), 0x7Fu | (0x1Fu << 8) | (1u << 14));
    SetReg(0x21C80, 0);
    KxAsicSetTxSClassifyFilter(pAd, 0, 2, 3, 4);
    EXPECT_EQ(Reg(0x21C80), 4u | (3u << 8) | (2u << 14));
    chip->ClearControlLog();
    // Filter 2 and port 3 do not exist for these helpers, so neither may cause any transfer, reads
    // included.
    KxAsicSetTxSClassifyFilter(pAd, 2, 0, 0, 0);
    KxAsicSetPortCtrlBits(pAd, 3, 7, 1);
    EXPECT_TRUE(chip->ControlLog().empty());
    SetReg(0x800C0068, 0xFF);
    // The value 5 is a mask: bits 0 and 2 are cleared (0xFF becomes 0xFA) and bit 1 stays. With a
    // last argument of 1, the masked bits are set instead.
    KxAsicSetPortCtrlBits(pAd, 1, 5, 0);
    EXPECT_EQ(Reg(0x800C0068), 0xFAu);
    SetReg(0x21C04, 0);
    KxAsicSetPortCtrlBits(pAd, 2, 3, 1);
    EXPECT_EQ(Reg(0x21C04), 3u << 11);
    KxAsicSet212F4Field(pAd, 0, 9);
    EXPECT_EQ((Reg(0x212F4) >> 12) & 0xF, 0u);
}

// A read-modify-write whose read failed (every try of the control transfer) writes nothing: the all-ones
// a failed read returns is never written back with bits changed, and a caller with a result reports it.
TEST_F(MacCtrl, AReadModifyWriteWhoseReadFailedWritesNothing) {
    struct Case {
        const char* name;
        bool (*run)(PADAPTER pAd);  // true when the caller reported success
        // For the two helpers without a result the lambda returns a fixed false, so only the
        // absence of writes is checked.
        bool reportsFailure;        // the caller has a result to report it in
    };
    const Case cases[] = {
        {"KxAsicRegUpdate", [](PADAPTER a) { return NT_SUCCESS(KxAsicRegUpdate(a, KX_MAC_BW_REG, 0xC, 0x4)); }, true},
        {"KxAsicSetMacTxRx", [](PADAPTER a) { return KxAsicSetMacTxRx(a, KX_MAC_PATH_TXRX, TRUE) != FALSE; }, true},
        {"KxAsicSetChannelMode", [](PADAPTER a) { return KxAsicSetChannelMode(a, 1) != FALSE; }, true},
        {"KxAsicSetTxStream", [](PADAPTER a) { return KxAsicSetTxStream(a, 2) != FALSE; }, true},
        {"KxAsicSetRxStream", [](PADAPTER a) { return KxAsicSetRxStream(a, 2) != FALSE; }, true},
        {"KxAsicInitPseQuota", [](PADAPTER a) { return KxAsicInitPseQuota(a, 0, 1) != FALSE; }, true},
        {"KxAsicSetPortCtrlBits",
         [](PADAPTER a) {
             KxAsicSetPortCtrlBits(a, 1, 7, 1);
             return false;
         },
         false},
        {"KxAsicSetPreTbtt",
         [](PADAPTER a) {
             KxAsicSetPreTbtt(a, 1, 0);
             return false;
         },
         false},
        {"AsicUpdateBASession (originator, remove)",
         [](PADAPTER a) { return AsicUpdateBASession(a, 4, 3, 0, 0, FALSE, 1) != FALSE; }, true},
        {"SecurityRemoveKey",
         [](PADAPTER a) {
             WTBL_KEY_INFO info{};
             info.Wcid = 4;
             return SecurityRemoveKey(a, 0, &info) != FALSE;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip->ClearControlLog();
        // Five faults use up every retry of the first read. Code that carried on regardless would
        // find its next write accepted, and that write would appear in the log.
        chip->InjectControlFault(kxdev::UsbFault::NoData, 5);  // every try of the first read
        const bool ok = c.run(pAd);
        // Faults that were not consumed must not reach the next case.
        chip->ClearFaults();
        EXPECT_TRUE(Writes().empty());
        if (c.reportsFailure) {
            EXPECT_FALSE(ok) << "the failure is reported";
        }
    }
    // With the read answered, the update goes through.
    SetReg(KX_MAC_BW_REG, 0xFFFFFFFF);
    // The third argument is the mask and the fourth the new value: bits 2-3 are cleared, then bit
    // 2 is set.
    EXPECT_TRUE(NT_SUCCESS(KxAsicRegUpdate(pAd, KX_MAC_BW_REG, 0xC, 0x4)));
    EXPECT_EQ(Reg(KX_MAC_BW_REG), 0xFFFFFFF7u);
}

TEST_F(MacCtrl, TheWtblWindowBaseComesFromTheChipCapability) {
    SetReg(0x2500, 0);
    const ULONG saved = pAd->chipCap.WtblWindowBase;
    // This differs from the 0xA5000000 seen after start-up, so a base fixed in the code would
    // fail.
    pAd->chipCap.WtblWindowBase = 0xA5010000;
    EXPECT_EQ(kx_wtbl_set_base(pAd), 1);
    EXPECT_EQ(Reg(0x2500), 0xA5010000u);
    pAd->chipCap.WtblWindowBase = saved;
}

}  // namespace test_mac_ctrl
