// Channel switch, EDCA, slot time, protection and the chip's power states over the emulated firmware and
// MAC: each test reads back what the chip was told (firmware state, command payloads, registers).
#include <algorithm>
#include <array>
#include <cstring>

#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/edca.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/p2p/p2p_ctrl.h"
#include "sim/device/mac_regs.h"
#include "tests/support/fw_fixture.h"

namespace test_radio_channel {

using kxtest::FwFixture;

constexpr uint8_t kEdca = 0x27;
constexpr uint8_t kPmState = 0x07;

class RadioChannel : public FwFixture {
  protected:
    void SetUp() override {
        FwFixture::SetUp();
        Boot();
        pPort->CommonCfg.TxStream = 1;
        pPort->CommonCfg.RxStream = 1;
        NdisAllocateSpinLock(&pAd->RadioSwitchLock);
        ASSERT_EQ(PlatformInitWorkitem(pPort, &pPort->AsicSwitchChannelWorkitem, &AsicSwitchChannelWorkitemCallback,
                                       "AsicSwitchChannelWorkitem"),
                  NDIS_STATUS_SUCCESS);
    }
    void TearDown() override {
        ExpectNoViolations();
        PlatformFreeWorkitem(&pPort->AsicSwitchChannelWorkitem);
        FwFixture::TearDown();
    }
    uint32_t Reg(ULONG logical) { return chip->Register(KxRemapCrAddress(logical)); }
    void SetReg(ULONG logical, uint32_t v) { chip->SetRegister(KxRemapCrAddress(logical), v); }
    // Payloads of the command messages of one extended command, in order.
    std::vector<std::vector<uint8_t>> Payloads(uint8_t ext) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& p : fw->Packets(kxdev::kFwCommandEndpoint))
            if (p.extCommand == ext) out.push_back(p.payload);
        return out;
    }
};

TEST_F(RadioChannel, SwitchRequestsAsTheChipTakesThem) {
    struct Case {
        UCHAR ch, central, bw;
        BOOLEAN scan;
        uint8_t wantCh, wantCentral, wantBw;
    } cases[] = {
        {0, 0, 1, FALSE, 1, 1, 1},      // channel 0 becomes 1 with central 1
        {6, 8, 1, TRUE, 6, 6, 0},       // a scan switches at 20 MHz on the channel itself
        {36, 42, 2, FALSE, 36, 42, 2},  // 80 MHz as asked
        {11, 9, 0, FALSE, 11, 11, 0},   // 20 MHz: the central channel is the channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ch));
        SetReg(KX_CH_SWITCH_DONE_REG, 0);
        const uint32_t before = fw->State().channelSwitches;
        AsicSwitchChannel(pPort, c.ch, c.central, c.bw, c.scan);
        const kxdev::FirmwareState s = fw->State();
        EXPECT_EQ(s.channelSwitches, before + 1);
        EXPECT_EQ(s.controlChannel, c.wantCh);
        EXPECT_EQ(s.centralChannel, c.wantCentral);
        EXPECT_EQ(s.bandwidth, c.wantBw);
        EXPECT_EQ(s.txStreams, 1);
        EXPECT_EQ(Reg(KX_CH_SWITCH_DONE_REG), 1u);
        EXPECT_EQ((Reg(KX_MAC_BW_REG) >> 2) & 0x3, c.wantBw);
        for (ULONG i = 12; i <= 32; ++i) EXPECT_EQ(pPort->ChSwitchReq.Bytes[i], 0xFF) << i;
        EXPECT_EQ(pAd->LastChSwitch.BW, c.wantBw);
    }
}

TEST_F(RadioChannel, AtDispatchLevelTheWorkItemSendsTheLatestRequest) {
    const uint32_t before = fw->State().channelSwitches;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AsicSwitchChannel(pPort, 1, 3, 1, FALSE);
    AsicSwitchChannel(pPort, 11, 9, 1, FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(fw->State().channelSwitches, before);  // nothing was sent in place
    kxsim::RunFor(kxsim::Ms(200));
    const kxdev::FirmwareState s = fw->State();
    EXPECT_EQ(s.channelSwitches, before + 1);
    EXPECT_EQ(s.controlChannel, 11);
    EXPECT_EQ(s.centralChannel, 9);
    EXPECT_EQ((Reg(KX_MAC_BW_REG) >> 2) & 0x3, 1u);
}

TEST_F(RadioChannel, EdcaRecordsOfFourOneAndNoEntries) {
    EDCA_PARM edca{};
    edca.bValid = TRUE;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    std::copy(aifsn, aifsn + 4, edca.Aifsn);
    std::copy(cwmin, cwmin + 4, edca.Cwmin);
    std::copy(cwmax, cwmax + 4, edca.Cwmax);
    std::copy(txop, txop + 4, edca.Txop);
    AsicSetEdcaParm(pAd, pPort, &edca, TRUE);
    auto p = Payloads(kEdca);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].size(), 36u);
    EXPECT_EQ(p[0][0], 4);
    // Queue 0 takes the caller's entry 1 and sits in record entry 1; queue 1 the other way round.
    const kxdev::FirmwareState s = fw->State();
    EXPECT_EQ(s.edcaEntries, 4u);
    EXPECT_EQ(s.edca[0].aifsn, 7);
    EXPECT_EQ(s.edca[1].aifsn, 3);
    EXPECT_EQ(s.edca[2].cwMin, 7);  // 2^3 - 1
    EXPECT_EQ(s.edca[2].cwMax, 15);
    EXPECT_EQ(s.edca[2].txop, 94);
    EXPECT_EQ(s.edca[3].txop, 47);
    EXPECT_EQ(p[0][4 + 8 * 1], 0);  // record entry 1 is queue 0
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED);
    EXPECT_EQ(pPort->EdcaParm.Aifsn[1], 7);

    // Without a set: WMM off, the copy zeroed, a record of no entries (4 bytes).
    AsicSetEdcaParm(pAd, pPort, nullptr, TRUE);
    p = Payloads(kEdca);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[1].size(), 4u);
    EXPECT_EQ(p[1][0], 0);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_WMM_INUSED);
    EXPECT_EQ(pPort->EdcaParm.Aifsn[1], 0);

    // One parameter of one queue: one entry (12 bytes); TXOP only while transmit burst is on.
    pPort->CommonCfg.bEnableTxBurst = FALSE;
    AsicSetTxOP(pAd, pPort, 0x60);
    EXPECT_EQ(Payloads(kEdca).size(), 2u);
    pPort->CommonCfg.bEnableTxBurst = TRUE;
    AsicSetTxOP(pAd, pPort, 0x60);
    p = Payloads(kEdca);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[2].size(), 12u);
    EXPECT_EQ(p[2][4], 1);    // queue 1
    EXPECT_EQ(p[2][5], 0x8);  // TXOP valid
    EXPECT_EQ(fw->State().edca[1].txop, 0x60);
    struct Kind {
        UCHAR kind;
        uint8_t mask;
    } kinds[] = {{WMM_PARAM_AIFSN, 0x1}, {WMM_PARAM_CWMIN, 0x2}, {WMM_PARAM_CWMAX, 0x4}, {9, 0x0}};
    for (const Kind& k : kinds) {
        KxAsicSetWmmParam(pAd, 2, k.kind, 5);
        p = Payloads(kEdca);
        EXPECT_EQ(p.back()[5], k.mask) << int(k.kind);
    }
    EXPECT_EQ(fw->State().edca[2].aifsn, 5);
    EXPECT_EQ(fw->State().edca[2].cwMax, 5);
}

TEST_F(RadioChannel, SlotTimeBySlotRequestChannelBurstAndAdHoc) {
    struct Case {
        const char* name;
        BOOLEAN shortSlot;
        UCHAR channel;
        ULONG flagsBefore;
        BOOLEAN burst;
        bool sent;
        uint8_t slot, sifs;
        bool shortAfter;
    } cases[] = {
        {"5 GHz forces the short slot", FALSE, 36, 0, FALSE, true, 9, 16, true},
        {"already short: nothing sent", TRUE, 6, fOP_STATUS_SHORT_SLOT_INUSED, FALSE, false, 0, 0, true},
        {"long on 2.4 GHz", FALSE, 6, fOP_STATUS_SHORT_SLOT_INUSED, FALSE, true, 20, 10, false},
        {"burst makes it short", FALSE, 6, fOP_STATUS_SHORT_SLOT_INUSED, TRUE, true, 9, 10, true},
        {"ad hoc keeps the long slot", TRUE, 6, fOP_STATUS_ADHOC_ON, TRUE, true, 20, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->OpStatusFlags = c.flagsBefore;
        pPort->CommonCfg.bEnableTxBurst = c.burst;
        fw->ClearLog();
        AsicSetSlotTime(pAd, pPort, c.shortSlot, c.channel);
        const auto p = Payloads(0x28);
        ASSERT_EQ(p.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            const kxdev::FirmwareState s = fw->State();
            EXPECT_EQ(s.slotTime, c.slot);
            EXPECT_EQ(s.sifs, c.sifs);
            EXPECT_EQ(s.rifs, 2);
            EXPECT_EQ(s.eifs, 360);
        }
        EXPECT_EQ((pPort->OpStatusFlags & fOP_STATUS_SHORT_SLOT_INUSED) != 0, c.shortAfter);
    }
}

TEST_F(RadioChannel, ProtectionRegistersByModeAndMask) {
    struct Case {
        USHORT mode;
        UCHAR mask;
        bool flag;
        uint32_t want;  // 0x21250 from 0xFFFFFFFF
    } cases[] = {
        {0, KX_PROTECT_ALL, false, 0xE00CFFFF | (1u << 19)},
        {1, KX_PROTECT_ALL, false, 0xE00CFFFF | (1u << 19) | 0x130000},
        {3, 0x04, false, 0xE00CFFFF | (1u << 19) | 0x130000},
        {2, KX_PROTECT_ALL, true, (0xE00CFFFF & ~(1u << 19)) | 0x100000},
        {8, KX_PROTECT_ALL, false, 0xE00CFFFF | (1u << 19)},
        {1, 0, false, 0xE00CFFFF | (1u << 19)},  // mask 0: the kinds are cleared whatever the mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SetReg(KX_PROT_CTRL_REG, 0xFFFFFFFF);
        if (c.flag) pAd->Flags |= fZPMP_ADAPTER_PROTECT_BIT19_OFF;
        AsicUpdateProtect(pAd, c.mode, c.mask, 1, 0);
        pAd->Flags &= ~fZPMP_ADAPTER_PROTECT_BIT19_OFF;
        EXPECT_EQ(Reg(KX_PROT_CTRL_REG), c.want);
    }
    EXPECT_EQ(pPort->bProtectMode3, 1);
    // An unknown mode writes the thresholds but leaves 0x21250.
    pPort->RtsThreshold = 500;
    SetReg(KX_PROT_CTRL_REG, 0x12345678);
    SetReg(KX_RTS_THRESH_REG, 0x01F00000);
    AsicUpdateProtect(pAd, 5, KX_PROTECT_ALL, 0, 0);
    EXPECT_EQ(Reg(KX_PROT_CTRL_REG), 0x12345678u);
    EXPECT_EQ(Reg(KX_RTS_THRESH_REG), 0x01F00000u | 500u | (2u << 25));
    // RTS off (2347) at high rates: no RTS by length, packet threshold 127.
    pPort->RtsThreshold = 2347;
    pAd->bRateHighRate = 1;
    AsicUpdateProtect(pAd, 0, KX_PROTECT_ALL, 0, 0);
    EXPECT_EQ(Reg(KX_RTS_THRESH_REG), 0x01FFFFFFu | (0x7Fu << 25));
}

TEST_F(RadioChannel, AFailedRegisterReadWritesNoProtection) {
    SetReg(KX_PROT_CTRL_REG, 0x5);
    chip->InjectControlFault(kxdev::UsbFault::NoData, 20);
    AsicUpdateProtect(pAd, 1, KX_PROTECT_ALL, 0, 0);
    chip->ClearFaults();
    EXPECT_EQ(Reg(KX_PROT_CTRL_REG), 0x5u);
}

struct RadioOnCall {
    PADAPTER pAd;
    bool done;
};

void RadioOnThread(PVOID Context) {
    auto* call = static_cast<RadioOnCall*>(Context);
    AsicRadioOn(call->pAd);
    call->done = true;
}

// A radio-on while another radio switch runs waits its turn (the waiting context lets the other run on)
// and then goes ahead: nothing reaches the firmware before the other switch is over, one command after.
TEST_F(RadioChannel, RadioOnWaitsWhileAnotherSwitchRunsAndThenGoesAhead) {
    pAd->bRadioSwitchBusy = 1;
    const uint32_t before = fw->State().pmCommands;
    RadioOnCall call{pAd, false};
    HANDLE h = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &RadioOnThread, &call), STATUS_SUCCESS);
    ZwClose(h);
    kxsim::RunFor(kxsim::Ms(20));
    EXPECT_FALSE(call.done);
    EXPECT_EQ(fw->State().pmCommands, before);
    NdisAcquireSpinLock(&pAd->RadioSwitchLock);
    pAd->bRadioSwitchBusy = 0;
    NdisReleaseSpinLock(&pAd->RadioSwitchLock);
    ASSERT_TRUE(kxsim::RunUntil([&] { return call.done; }, kxsim::Ms(200)));
    EXPECT_EQ(fw->State().pmCommands, before + 1);
    EXPECT_EQ(fw->State().pmNumber, 5);
    EXPECT_EQ(fw->State().pmState, 2);  // leave PM5
    EXPECT_EQ(pAd->bRadioSwitchBusy, 0);
}

TEST_F(RadioChannel, PowerStateCommandsReachTheFirmwareWithTheirFields) {
    // Every power-state request names the adapter's own address, never the joined BSS.
    const std::array<uint8_t, 6> own = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(pAd->CurrentAddress, own.data(), 6);
    std::memcpy(pPort->PortCfg.Bssid, "\x00\x11\x22\x33\x44\x55", 6);
    pPort->OwnMACAddressIdx = 1;
    SetReg(KX_MAC_RX_FILTER_REG, 0x000A0800 | 0x3);
    // PM4: doze until the third TBTT. The acknowledged power-save null frame that allowed it is used up:
    // the next doze waits for a new one.
    pAd->TrackInfo.CountDowntoPsm = 0;
    pAd->bCanEnterPM4 = 1;
    EnterPM4(pAd, 3);
    kxdev::FirmwareState s = fw->State();
    EXPECT_EQ(s.pmCommands, 1u);
    EXPECT_EQ(s.pmNumber, 4);
    EXPECT_EQ(s.pmState, 1);
    EXPECT_EQ(s.pmBssid, own);
    EXPECT_EQ(pAd->bCanEnterPM4, 0);
    EXPECT_EQ(s.pmDtim, 3);
    EXPECT_EQ(s.pmAid, 1u);
    EXPECT_EQ(s.pmBssIndex, 1);
    EXPECT_EQ(s.pmWakeValue, 30);
    EXPECT_EQ(s.pmWord24, 7u);
    EXPECT_EQ(s.pmRxFilter, 0x3u | (1u << 19));  // the filter without bits 11 and 17
    EXPECT_TRUE(pAd->OpStatusFlags & fOP_STATUS_DOZE);
    EnterPM4(pAd, 3);  // already dozing: nothing more
    EXPECT_EQ(fw->State().pmCommands, 1u);
    // Leaving PM4: the wake-up and the 1.2 s hold-off.
    LeavePM4(pAd);
    s = fw->State();
    EXPECT_EQ(s.pmCommands, 2u);
    EXPECT_EQ(s.pmNumber, 4);
    EXPECT_EQ(s.pmState, 2);
    EXPECT_EQ(s.pmWord24, 0u) << "a leave request carries nothing past the filter word";
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, KX_PM4_HOLD_OFF);
    EXPECT_FALSE(pAd->OpStatusFlags & fOP_STATUS_DOZE);
    LeavePM4(pAd);  // awake: the hold-off stays
    EXPECT_EQ(fw->State().pmCommands, 2u);

    // PM5: radio off for idleness, then back on; a second entry does nothing.
    EnterPM5(pAd);
    s = fw->State();
    EXPECT_EQ(s.pmCommands, 3u);
    EXPECT_EQ(s.pmNumber, 5);
    EXPECT_EQ(s.pmState, 1);
    EXPECT_EQ(s.pmBssid, own);
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF));
    EnterPM5(pAd);
    EXPECT_EQ(fw->State().pmCommands, 3u);
    LeavePM5(pAd);
    s = fw->State();
    EXPECT_EQ(s.pmCommands, 4u);
    EXPECT_EQ(s.pmNumber, 5);
    EXPECT_EQ(s.pmState, 2);
    EXPECT_EQ(s.pmBssid, own);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF));
    LeavePM5(pAd);
    EXPECT_EQ(fw->State().pmCommands, 4u);
    // From a DPC the radio switch only traces.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    AsicRadioOff(pAd);
    KeLowerIrql(old);
    EXPECT_EQ(fw->State().pmCommands, 4u);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_IDLE_RADIO_OFF));
}

TEST_F(RadioChannel, APowerStateCommandAfterAFailedFilterReadIsNotSent) {
    pAd->TrackInfo.CountDowntoPsm = 0;
    chip->InjectControlFault(kxdev::UsbFault::NoData, 20);
    const NTSTATUS r = KxCmdSetPmState(pAd, pPort, 4, 1, pAd->CurrentAddress, 1, 100);
    chip->ClearFaults();
    EXPECT_FALSE(NT_SUCCESS(r));
    EXPECT_NE(r, 1);
    EXPECT_EQ(fw->State().pmCommands, 0u);
    EXPECT_TRUE(Payloads(kPmState).empty());
}

TEST_F(RadioChannel, ReceiveFilterWordsForBroadcastAndMulticast) {
    DropBroadMultiCast(pAd);
    const uint32_t drop = chip->Mac().RxFilter();
    DoNotDropBroadMultiCast(pAd);
    const uint32_t keep = chip->Mac().RxFilter();
    ULONG wantDrop = 0, wantKeep = 0;
    KxAsicMapRxFilterFlags(KX_RX_FILTER_DROP_BMCAST, &wantDrop);
    KxAsicMapRxFilterFlags(KX_RX_FILTER_ACCEPT_BMCAST, &wantKeep);
    // The two words differ in the register bits of flag bits 4 and 5 only.
    EXPECT_NE(drop, keep);
    EXPECT_EQ(drop ^ keep, wantDrop ^ wantKeep);
}

TEST_F(RadioChannel, WhckCpuUtilisationDecision) {
    PlatformInitTimer(pPort, &pPort->WhckCPUCheckTimer, &WhckCPUCheckTimerCallback, FALSE, "WhckCPUCheckTimer");
    auto& cfg = pAd->LogoTestCfg;
    auto step = [&] { WhckCPUCheckTimerCallback(nullptr, pPort, &pPort->WhckCPUCheckTimer, nullptr); };
    // The first period only moves the count along.
    cfg.bWhckFirstPeriod = 1;
    cfg.WhckDataCntForPast60Sec = 42;
    step();
    EXPECT_EQ(cfg.bWhckFirstPeriod, 0);
    EXPECT_EQ(cfg.WhckDataCntForPast40Sec, 42u);
    struct Case {
        ULONG past40, past60, cpuUtil;
        UCHAR want;
    } cases[] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {151, 220, 0, 1}, {150, 220, 0, 0}, {151, 221, 0, 0}, {151, 221, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.past40) + "/" + std::to_string(c.past60) + "/" + std::to_string(c.cpuUtil));
        cfg.WhckCpuUtilTestRunning = 0;
        cfg.WhckDataCntForPast40Sec = c.past40;
        cfg.WhckDataCntForPast60Sec = c.past60;
        pAd->OnTestingCPUUtil = c.cpuUtil;
        step();
        EXPECT_EQ(cfg.WhckCpuUtilTestRunning, c.want);
    }
    // A Wi-Fi Direct group owner that serves a client, on port 0 (the group-owner subtype) or on a port of
    // the group-owner type: the test is judged not running, and the chip's receive filter stays as it was.
    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    const UCHAR savedType = pPort->PortType;
    struct GoForm {
        UCHAR subtype, type;
    };
    for (const GoForm go : {GoForm{PORTSUBTYPE_P2PGO, savedType}, GoForm{PORTSUBTYPE_STA, PORT_TYPE_P2P_GO}}) {
        SCOPED_TRACE("group owner subtype " + std::to_string(go.subtype) + ", type " + std::to_string(go.type));
        pAd->pP2pCtrll->pP2pDevicePort = pPort;
        pPort->PortSubtype = go.subtype;
        pPort->PortType = go.type;
        MAC_TAB_ENTRY& client = pAd->MacTabPool.Entry[2];
        const MAC_TAB_ENTRY saved = client;
        client.pPort = pPort;
        client.WlanIdxRole = ROLE_WLANIDX_CLIENT;
        pAd->OnTestingWHQL = 1;
        pAd->OnTestingCPUUtil = 1;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        const uint32_t filterBefore = chip->Mac().RxFilter();
        cfg.WhckCpuUtilTestRunning = 0;
        cfg.WhckDataCntForPast40Sec = cfg.WhckDataCntForPast60Sec = 0;
        step();
        EXPECT_EQ(cfg.WhckCpuUtilTestRunning, 0);
        EXPECT_EQ(chip->Mac().RxFilter(), filterBefore);
        client.pPort = saved.pPort;
        client.WlanIdxRole = saved.WlanIdxRole;
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->PortType = savedType;
        pAd->pP2pCtrll->pP2pDevicePort = nullptr;
        pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    }
    // While the test runs on a station link the filter takes everything; when it ends, the normal filter.
    AsicSetRxFilter(pAd, KX_RX_FILTER_WHCK);
    const uint32_t whck = chip->Mac().RxFilter();
    AsicSetRxFilter(pAd, KX_RX_FILTER_AFTER_WHCK);
    const uint32_t normal = chip->Mac().RxFilter();
    ASSERT_NE(whck, normal);
    AsicSetDefaultRxFilter(pAd);
    pAd->OnTestingWHQL = 1;
    pAd->OnTestingCPUUtil = 1;
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    cfg.WhckCpuUtilTestRunning = 0;
    step();
    EXPECT_EQ(cfg.WhckCpuUtilTestRunning, 1);
    EXPECT_EQ(chip->Mac().RxFilter(), whck);
    // The test's run is checked again after 765 s.
    EXPECT_TRUE(pPort->WhckCPUCheckTimer.bTimerSet);
    EXPECT_EQ(pPort->WhckCPUCheckTimer.Period, 765000u);
    step();
    EXPECT_EQ(cfg.WhckCpuUtilTestRunning, 0);
    EXPECT_EQ(chip->Mac().RxFilter(), normal);
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->WhckCPUCheckTimer, &cancelled);
    PlatformFreeTimer(&pPort->WhckCPUCheckTimer);
}

// A group owner's beacons stop while the radio is away from its channel and go again once it is back, unless
// an absence the owner announced holds them: then they stay held until the absence ends. Read from the chip's
// beacon interval register (bit 31 enables the beacons).
TEST_F(RadioChannel, BeaconsHeldAwayFromTheOwnersChannel) {
    constexpr uint32_t kBeaconsOn = 0x80000000u;
    struct Case {
        UCHAR absenceHolds;
        bool beaconsBack;
    } cases[] = {{0, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.absenceHolds));
        pPort->Channel = 6;
        pAd->BeaconPort.pApGoPort = pPort;
        pAd->BeaconPort.bHeldAway = 0;
        pPort->P2PCfg.bNoABeaconHeld = 0;
        SetReg(KX_BCN_INTERVAL_BSS0_REG, Reg(KX_BCN_INTERVAL_BSS0_REG) | kBeaconsOn);
        AsicSwitchChannel(pPort, 6, 6, 0, FALSE);  // on its own channel: nothing held
        EXPECT_NE(Reg(KX_BCN_INTERVAL_BSS0_REG) & kBeaconsOn, 0u);
        AsicSwitchChannel(pPort, 1, 1, 0, TRUE);
        EXPECT_EQ(Reg(KX_BCN_INTERVAL_BSS0_REG) & kBeaconsOn, 0u);
        pPort->P2PCfg.bNoABeaconHeld = c.absenceHolds;
        AsicSwitchChannel(pPort, 6, 6, 0, FALSE);
        EXPECT_EQ((Reg(KX_BCN_INTERVAL_BSS0_REG) & kBeaconsOn) != 0, c.beaconsBack);
        EXPECT_EQ(pAd->BeaconPort.bHeldAway, 0);
    }
    pAd->BeaconPort.pApGoPort = nullptr;
}

}  // namespace test_radio_channel
