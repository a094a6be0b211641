// BSS synchronisation, TBTT, BSSID registers, the beacon layout and the PM4 guards over the emulated chip;
// and the port to BSS-slot mapping.
#include <gtest/gtest.h>

#include "driver/chip/bss_sync.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/bss_slot.h"
#include "driver/p2p/p2p_ctrl.h"
#include "tests/support/chip_fixture.h"

namespace test_bss_sync {

class BssSync : public kxtest::ChipFixture {};

TEST_F(BssSync, EachModeWritesOnlyItsRegisters) {
    struct Case {
        const char* name;
        BSS_SYNC_INFO info;
        std::set<uint32_t> written;
    };
    // Written in every mode except infrastructure station, whose case lists its single register
    // without going through `with`.
    const std::set<uint32_t> common = Bus({0x24458, KX_ARB_SCR, 0x21518});
    auto with = [&](std::initializer_list<ULONG> extra) {
        std::set<uint32_t> s = common;
        for (uint32_t a : Bus(extra)) s.insert(a);
        return s;
    };
    // The slot picks the registers. BSS 0 and 1 have their own interval words (0x24034, 0x24038)
    // but share 0x2405C; BSS 2 and 3 have 0x24108 and 0x2410C and share 0x24110. 0x24030 holds the
    // pre-TBTT of all slots and is left alone when that value is 0, as in the BSS 2 case. The last
    // three registers belong to ad hoc mode alone.
    const Case cases[] = {
        {"infrastructure station", {0, 0x50, 100, 1, BSS_SYNC_MODE_INFRA_STA}, Bus({0x24034})},
        {"access point, BSS 0", {0, 0x50, 100, 0, BSS_SYNC_MODE_AP}, with({0x24034, 0x2405C, 0x24030})},
        {"access point, BSS 2, no pre-TBTT", {2, 0, 200, 0, BSS_SYNC_MODE_AP}, with({0x24108, 0x24110})},
        {"ad hoc, BSS 1",
         {1, 0x50, 100, 0, BSS_SYNC_MODE_ADHOC},
         with({0x24038, 0x2405C, 0x24030, 0x24010, 0x21420, 0x21444})},
        {"ad hoc, BSS 3",
         {3, 0x50, 100, 0, BSS_SYNC_MODE_ADHOC},
         with({0x2410C, 0x24110, 0x24030, 0x24010, 0x21420, 0x21444})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the set would still hold the registers of the previous case.
        chip->ClearControlLog();
        EXPECT_TRUE(KxAsicEnableBssSync(pAd, &c.info));
        EXPECT_EQ(WrittenSet(), c.written);
    }
    chip->ClearControlLog();
    // Slot 4 is one past the last, so the call has to refuse before it touches any register.
    BSS_SYNC_INFO bad{4, 0x50, 100, 0, BSS_SYNC_MODE_AP};
    EXPECT_FALSE(KxAsicEnableBssSync(pAd, &bad));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(BssSync, TheValuesOfEachMode) {
    // Infrastructure station: interval, station field and enable in one word; nothing else changes.
    SetReg(KX_ARB_SCR, 0xC0000000);
    // The period differs from the 999 passed below, and the register shows 102: in station mode
    // the interval comes from the port's configuration and the argument is ignored. The word
    // expected is 0x80010066.
    pPort->CommonCfg.BeaconPeriod = 102;
    pAd->OpMode = OPMODE_STA;
    AsicEnableBssSync(pAd, 999);
    EXPECT_EQ(Reg(0x24034), 102u | (1u << 16) | 0x80000000u);
    EXPECT_EQ(Reg(KX_ARB_SCR), 0xC0000000u);
    EXPECT_FALSE(Mac().SyncOf(0).tsfSyncOn);

    // Access point on BSS 0.
    pAd->OpMode = 1;
    // Both words are seeded to show how much of each is rewritten. In 0x24030 only BSS 0's low
    // byte changes (0x44 to 0x50), while 0x2405C is replaced whole, so 0xAB00 becomes 0x99.
    SetReg(0x24030, 0x11223344);
    SetReg(0x2405C, 0x0000AB00);
    AsicEnableBssSync(pAd, 200);
    auto s = Mac().SyncOf(0);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.interval, 200);
    EXPECT_EQ(s.preTbtt, 0x50);
    EXPECT_EQ(Reg(0x24030), 0x11223350u);
    EXPECT_EQ(Reg(0x2405C), 0x99u) << "the other BSS of the pair loses its byte";
    EXPECT_EQ(s.tsfMode, 1u);
    EXPECT_TRUE(s.tsfSyncOn);
    EXPECT_TRUE(s.bssEnabled);
    // BSS 0 sets bit 0 and keeps bits 30-31; the ad hoc case below clears those two and sets bit 1
    // for BSS 1, giving 2.
    EXPECT_EQ(Reg(KX_ARB_SCR), 0xC0000001u);

    // Ad hoc on BSS 1: TSF mode 2, ARB_SCR bits 30-31 cleared, the ad hoc bits set.
    BSS_SYNC_INFO adhoc{1, 0x50, 100, 0, BSS_SYNC_MODE_ADHOC};
    SetReg(KX_ARB_SCR, 0xC0000000);
    KxAsicEnableBssSync(pAd, &adhoc);
    // BSS 1 uses the second byte, and the 0x99 written for BSS 0 above is gone because the word is
    // written whole.
    EXPECT_EQ(Reg(0x2405C), 0x9900u);
    EXPECT_EQ(Reg(KX_ARB_SCR), 2u);
    EXPECT_EQ(Reg(0x24010) & 0xC, 0xCu);
    EXPECT_EQ(Reg(0x21420) >> 25 & 1, 1u);
    EXPECT_EQ(Reg(0x21444) >> 16 & 0x1F, 0x1Fu);
    EXPECT_EQ(Mac().SyncOf(1).preTbtt, 0x50);

    // Runs on the state the ad hoc step left, so the zeros below show bits that were really set
    // being cleared.
    KxAsicDisableSync(pAd);
    EXPECT_EQ(Reg(0x24034), 0u);
    EXPECT_EQ(Reg(0x24060), 0x99u);
    EXPECT_EQ(Reg(0x24458), 0u);
    EXPECT_EQ(Reg(0x24010) & 0xC, 0u);
    EXPECT_EQ(Reg(KX_ARB_SCR) & 3, 0u);
    EXPECT_EQ(Reg(0x2151C), 1u);

    // All ones make a change to a neighbouring byte visible. Slot 2 owns bits 16-23: a flag of 0
    // writes 0x00 there, a flag of 1 writes 0x50, and the other three bytes stay 0xFF.
    SetReg(0x24030, 0xFFFFFFFF);
    KxAsicSetPreTbtt(pAd, 0, 2);
    EXPECT_EQ(Reg(0x24030), 0xFF00FFFFu);
    KxAsicSetPreTbtt(pAd, 1, 2);
    EXPECT_EQ(Reg(0x24030), 0xFF50FFFFu);
}

TEST_F(BssSync, BssidRegistersOfSlotsZeroToTwo) {
    const UCHAR b[6] = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    for (UCHAR i = 0; i < 3; ++i) {
        AsicSetBssid(pAd, b, i);
        EXPECT_EQ(Mac().Bssid(i), (std::array<uint8_t, 6>{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
    }
    // Slot 3 can be synchronised, as the first test shows, but has no BSSID register; the limits
    // of the two calls differ.
    chip->ClearControlLog();
    AsicSetBssid(pAd, b, 3);
    EXPECT_TRUE(Writes().empty()) << "index 3 writes no register";
}

TEST_F(BssSync, ABeaconLayoutWithoutABeaconingPortDisablesSynchronisation) {
    // A stale count: the update has to recount the ports from zero, not adjust the old number.
    pAd->HwCfg.BeaconNum = 3;
    pPort->bActive = TRUE;
    pPort->bBeaconing = FALSE;
    SetReg(0x24458, 0x80008000);
    MlmeUpdateBeacon(pAd);
    EXPECT_EQ(pAd->HwCfg.BeaconNum, 0);
    EXPECT_EQ(Reg(0x24458), 0u);

    // The same active port now counts because it beacons. This path only fills in the software
    // layout, the count and the buffer offset, and leaves the registers as they are.
    pPort->bBeaconing = TRUE;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    chip->ClearControlLog();
    MlmeUpdateBeacon(pAd);
    EXPECT_EQ(pAd->HwCfg.BeaconNum, 1);
    EXPECT_EQ(pPort->BeaconBufOffset, 0x7800u);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(BssSync, Pm4GuardsSendNothing) {
    pAd->TrackInfo.CountDowntoPsm = 5;
    AsicSleepThenAutoWakeup(pAd, 0);
    EXPECT_EQ(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u) << "the hold-off postpones PM4";
    // Set by hand, so that a wake-up that went ahead would show as the flag being cleared.
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AsicForceWakeup(pAd);
    // Back to the old level before the next step, so that the outstanding PM4 alone is what stops
    // the second wake-up.
    KeLowerIrql(old);
    EXPECT_NE(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u) << "no wake-up above PASSIVE_LEVEL";
    pAd->PM4InProgress = 1;
    AsicForceWakeup(pAd);
    EXPECT_NE(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u) << "nor while one is outstanding";
    EXPECT_TRUE(kxsim::TraceContains("PM4 ing"));
}

// Port to BSS-slot mapping.
class BssSlot : public kxtest::ChipFixture {
  protected:
    // Allocates a port through the driver and fills in by hand what the mapping reads. It starts
    // without a slot, and the last address octet tells the ports apart in the chip's registers.
    PPORT NewPort(ULONG number, ULONG type, UCHAR last) {
        PPORT p = nullptr;
        EXPECT_EQ(NdisInitAllocPort(handle_, type, 0, &p), NDIS_STATUS_SUCCESS);
        p->pAd = pAd;
        p->PortNumber = number;
        p->OwnMACAddressIdx = BSS_SLOT_NONE;
        const UCHAR a[6] = {0x02, 0, 0, 0, 0, last};
        std::memcpy(p->CurrentAddress, a, 6);
        pAd->PortList[number] = p;
        extra_.push_back(p);
        return p;
    }
    void TearDown() override {
        for (PPORT p : extra_) {
            // The list entry goes before the port is freed, so that the base teardown finds no
            // pointer to freed memory.
            pAd->PortList[p->PortNumber] = nullptr;
            N6FreePort(p);
        }
        kxtest::ChipFixture::TearDown();
    }
    std::vector<PPORT> extra_;
};

TEST_F(BssSlot, PortZeroTakesSlotZeroAndOthersTakeOneAndTwoButNeverThree) {
    const UCHAR a0[6] = {0x02, 0, 0, 0, 0, 0x10};
    std::memcpy(pPort->CurrentAddress, a0, 6);
    // The second argument acts on the slot and the port's own address, the third on the BSSID;
    // BSS_SLOT_KEEP leaves that half untouched.
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    EXPECT_EQ(pPort->OwnMACAddressIdx, 0);
    EXPECT_EQ(Mac().OwnAddress(0), (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0x10}));
    // Assigning port 0 again keeps slot 0 and rewrites the same registers.
    chip->ClearControlLog();
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    EXPECT_EQ(pPort->OwnMACAddressIdx, 0);
    // Each slot has two address registers, 8 bytes apart from the next slot's: 0x21824 and 0x21828
    // here, 0x2182C and 0x21830 for slot 1.
    EXPECT_EQ(WrittenSet(), Bus({0x21824, 0x21828}));

    PPORT p1 = NewPort(1, PORT_TYPE_EXT_AP, 0x11);
    PPORT p2 = NewPort(2, PORT_TYPE_EXT_AP, 0x12);
    PPORT p3 = NewPort(3, PORT_TYPE_EXT_AP, 0x13);
    NdisCommonMappingPortToBssIdx(p1, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    NdisCommonMappingPortToBssIdx(p2, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    EXPECT_EQ(p1->OwnMACAddressIdx, 1);
    EXPECT_EQ(p2->OwnMACAddressIdx, 2);
    EXPECT_EQ(Mac().OwnAddress(2), (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0x12}));
    chip->ClearControlLog();
    // Both halves are requested, yet nothing may be written: without a slot there is no index for
    // the address or the BSSID.
    NdisCommonMappingPortToBssIdx(p3, BSS_SLOT_ASSIGN, BSS_SLOT_ASSIGN);
    EXPECT_EQ(p3->OwnMACAddressIdx, BSS_SLOT_NONE) << "a third extra port gets no slot";
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(Mac().OwnAddress(3).has_value());
    EXPECT_EQ(NdisCmmonMoreBSSID(pAd), BSS_SLOT_NONE);
    EXPECT_TRUE(kxsim::TraceContains("There is no more BSSID Index for using"));

    // A release frees the slot and clears its own address; the BSSID step finds no slot any more.
    const UCHAR bssid[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    // Gives slot 1 a BSSID first, so that the check after the release can tell whether it was
    // cleared. It survives, because the address half gives up the slot before the BSSID half looks
    // for it.
    AsicSetBssid(pAd, bssid, 1);
    chip->ClearControlLog();
    NdisCommonMappingPortToBssIdx(p1, BSS_SLOT_RELEASE, BSS_SLOT_RELEASE);
    EXPECT_EQ(p1->OwnMACAddressIdx, BSS_SLOT_NONE);
    EXPECT_EQ(pAd->MBssidTable[1], 0);
    EXPECT_EQ(WrittenSet(), Bus({0x2182C, 0x21830}));
    EXPECT_EQ(Reg(0x2182C), 0u);
    EXPECT_EQ(Reg(0x21830), 0x10000u) << "the all-zero address, marked valid as the chip expects";
    EXPECT_EQ(Mac().Bssid(1), (std::array<uint8_t, 6>{0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}));
    // Port 0 is never released.
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_RELEASE, BSS_SLOT_KEEP);
    EXPECT_EQ(pPort->OwnMACAddressIdx, 0);
    // Slot 1 is offered again although port 2 still holds slot 2, so the search takes the lowest
    // free slot.
    EXPECT_EQ(NdisCmmonMoreBSSID(pAd), 1);
}

TEST_F(BssSlot, LinkUpAndDownWriteTheBssidOfThePortsSlot) {
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    const UCHAR bssid[6] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    // The mapping reads the BSSID from the port's configuration, so it must be there before the
    // link-up call. The slot must be assigned already too, since BSS_SLOT_KEEP does not take one.
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_KEEP, BSS_SLOT_ASSIGN);
    EXPECT_EQ(Mac().Bssid(0), (std::array<uint8_t, 6>{0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_KEEP, BSS_SLOT_RELEASE);
    EXPECT_EQ(Mac().Bssid(0), (std::array<uint8_t, 6>{}));
}

TEST_F(BssSlot, AWifiDirectRolePortTakesOverTheDevicePortsSlot) {
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    PPORT device = NewPort(1, PORT_TYPE_P2P_DEVICE, 0x21);
    // The mapping finds the port to move through this pointer.
    pAd->pP2pCtrll->pP2pDevicePort = device;
    NdisCommonMappingPortToBssIdx(device, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    // Fatal, because the swap below means nothing unless the device port holds slot 1 first.
    ASSERT_EQ(device->OwnMACAddressIdx, 1);
    PPORT go = NewPort(2, PORT_TYPE_P2P_GO, 0x22);
    NdisCommonMappingPortToBssIdx(go, BSS_SLOT_ASSIGN, BSS_SLOT_KEEP);
    EXPECT_EQ(go->OwnMACAddressIdx, 1);
    EXPECT_EQ(device->OwnMACAddressIdx, 2);
    // Both address registers must follow the swap: octet 0x22 of the group owner moves into slot 1
    // and 0x21 of the device port into slot 2.
    EXPECT_EQ(Mac().OwnAddress(1), (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0x22}));
    EXPECT_EQ(Mac().OwnAddress(2), (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0x21}));
    // The group owner stops: its slot is free again; the device port keeps its own.
    NdisCommonMappingPortToBssIdx(go, BSS_SLOT_RELEASE, BSS_SLOT_RELEASE);
    EXPECT_EQ(pAd->MBssidTable[1], 0);
    EXPECT_EQ(device->OwnMACAddressIdx, 2);
    // TearDown frees the device port, so the controller must not keep pointing to it.
    pAd->pP2pCtrll->pP2pDevicePort = nullptr;
}

}  // namespace test_bss_sync
