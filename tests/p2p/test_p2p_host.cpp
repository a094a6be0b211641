// Wi-Fi Direct on an adapter that the host initialised over the emulated chip, whose radio sits on a
// simulated medium with a listening radio: port 0 designated by the registry; the chip's transmit status of
// an ACK-required action frame (packet id 7) clearing the pending acknowledgement; the P2P command thread
// returning every record; and the group owner's notice of absence on the chip's TSF under the virtual clock,
// seen on the air: no frame (beacons included) starts inside an absence it announced, the frames held
// meanwhile leave when the group is present again, across the TSF's 32-bit wrap as well, and its beacons
// carry the schedule (tshark reads it from the medium's capture); a client follows its group owner's schedule.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/usb/mgmt_ring.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/tsf_model.h"
#include "sim/device/tx_device.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/trace_probe.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_host {

using kxtest::Bytes;

constexpr ULONG kTu = 1024;
constexpr ULONG kDuration = 50 * kTu;   // 51,200 us
constexpr ULONG kInterval = 100 * kTu;  // 102,400 us

class P2pHost : public kxtest::HostFixture {
  protected:
    P2pHost() : HostFixture(61) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(61);
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        const unsigned ch = air_->Channel(chipRadio_);
        listener_ = air_->AddRadio("listener", ch, [this](const kxsim::AirFrame& f) {
            if (f.from != chipRadio_ || f.bytes.empty()) return;
            sent_.push_back(f.tsfUs);
            if (f.bytes[0] == 0x40) heard_.push_back(f.tsfUs);
        });
        pPort->Channel = static_cast<UCHAR>(ch);
        pAd->HwCfg.LatchRfRegs.Channel = static_cast<UCHAR>(ch);  // the chip's radio is on the air's channel
        cfg = &pPort->P2PCfg;
    }
    void TearDown() override {
        if (pAd != nullptr) {
            pAd->Flags &= ~fZPMP_ADAPTER_HALT_IN_PROGRESS;
            P2pStopNoA(pAd, nullptr);
            host_.Run(kxsim::Ms(20));
        }
        HostFixture::TearDown();
        host_.DetachAir();
        air_.reset();
    }
    kxdev::TsfModel& Tsf() { return host_.Chip()->Tsf(); }
    // The chip's TSF minus virtual microseconds.
    int64_t TsfOffset() { return static_cast<int64_t>(Tsf().Tsf()) - static_cast<int64_t>(kxsim::Now() / 10); }
    void Send(uint16_t seq, ULONG packetId = 0) {
        Bytes f = kxtest::ProbeRequest(seq);
        NdisCommonUsbMiniportMMRequest(pAd, f.data(), static_cast<ULONG>(f.size()), packetId);
    }
    // One probe request every 4 ms for `span`; the count sent.
    uint16_t SendFor(uint64_t spanMs) {
        uint16_t n = 0;
        for (uint64_t t = 0; t < spanMs; t += 4) {
            Send(seq_++);
            ++n;
            host_.Run(kxsim::Ms(4));
        }
        return n;
    }
    // The port as a group owner in operation whose management frames the absence holds.
    void GroupOwner() {
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        cfg->GroupOpChannel = pPort->Channel;
        cfg->P2PConnectState = P2P_I_AM_GO_OP;
        pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_SW_NOA;
    }
    // The virtual time (us) at which the TSF's low word is `tsf32`, the first such time after `afterV`.
    uint64_t VirtualOf(uint32_t tsf32, uint64_t afterV) {
        const uint32_t nowLow = static_cast<uint32_t>(afterV + TsfOffset());
        return afterV + static_cast<uint32_t>(tsf32 - nowLow);
    }
    // Air times (virtual us) of the probe requests heard in [from, to).
    std::vector<uint64_t> HeardIn(uint64_t from, uint64_t to) const {
        std::vector<uint64_t> v;
        for (uint64_t t : heard_)
            if (t >= from && t < to) v.push_back(t);
        return v;
    }
    // Start times (virtual us) of every frame the chip sent in [from, to), beacons and answers included.
    std::vector<uint64_t> SentIn(uint64_t from, uint64_t to) const {
        std::vector<uint64_t> v;
        for (uint64_t t : sent_)
            if (t >= from && t < to) v.push_back(t);
        return v;
    }
    // Checks the air against absences [start + k x interval + lateness, start + k x interval + duration) for
    // k < absences: no frame of the chip starts inside one (`slackUs` after its start excepted: a client
    // follows its group owner's switches on its millisecond timer), a frame soon after each, and
    // frames throughout each presence.
    void ExpectAbsences(uint64_t startV, ULONG duration, ULONG interval, int absences, ULONG lateAfterFirst,
                        ULONG slackUs = 0) {
        for (int k = 0; k < absences; ++k) {
            SCOPED_TRACE("absence " + std::to_string(k));
            const uint64_t a = startV + static_cast<uint64_t>(k) * interval + (k > 0 ? lateAfterFirst : 0);
            const uint64_t b = startV + static_cast<uint64_t>(k) * interval + duration;
            const std::vector<uint64_t> inside = SentIn(a + slackUs, b);
            EXPECT_TRUE(inside.empty()) << "a frame starts " << (inside.empty() ? 0 : inside[0] - a)
                                        << " us into the absence";
            // The held frames go on the air within 3 ms, behind a beacon when a TBTT falls there (a beacon
            // with its P2P elements is about 3 ms on the air at 1 Mb/s).
            EXPECT_FALSE(HeardIn(b, b + 6000).empty());
            // Frames throughout the presence, up to the pre-absence hold 10 ms ahead of the next absence.
            if (k + 1 < absences) {
                const uint64_t end = a + interval - 11000;
                EXPECT_GE(HeardIn(b + 3000, end).size(), (end - b - 3000) / 8000);
            }
        }
    }

    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    kxsim::Medium::RadioId listener_ = 0;
    std::vector<uint64_t> heard_;
    std::vector<uint64_t> sent_;
    P2P_CFG* cfg = nullptr;
    uint16_t seq_ = 0;
};

TEST_F(P2pHost, TheRegistryDesignatesPortZeroAndTheChipsTxStatusClearsThePendingAck) {
    EXPECT_EQ(pAd->pP2pCtrll->pP2pDevicePort, pPort);
    EXPECT_EQ(pAd->pP2pCtrll->pInfraPort, pPort);
    EXPECT_EQ(cfg->SsidLength, 7);
    struct Case {
        const char* name;
        UCHAR pending;
        bool acked;
        ULONG packetId;
        ULONG steps;  // P2pAckReceivedHandle: a confirmation waiting for its acknowledgement is acknowledged
        UCHAR pendingAfter;
    } const cases[] = {
        {"acknowledged", 1, true, 7, 1, 0},
        {"not acknowledged: still pending", 1, false, 7, 0, 1},
        {"acknowledged while nothing is pending", 0, true, 7, 0, 0},
        {"another packet id", 1, true, 9, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.TxSide()->SetTxStatusAcked(c.acked);
        cfg->P2pAckPending = c.pending;
        P2pGroupTabInit(pAd);
        const UCHAR peer[6] = {0x02, 0x50, 0x6F, 0, 0, 0x31};
        const UCHAR i = P2pGroupTabInsert(pAd, peer, P2PSTATE_WAIT_GO_COMFIRM_ACK, nullptr, 0);
        ASSERT_LT(i, MAX_P2P_GROUP_SIZE);
        P2P_CLIENT_ENTRY& e = pAd->pP2pCtrll->P2PTable.Client[i];
        e.P2pClientState = P2PSTATE_WAIT_GO_COMFIRM_ACK;
        const size_t before = heard_.size();
        Send(seq_++, c.packetId);
        host_.Run(kxsim::Ms(30));
        EXPECT_EQ(heard_.size(), before + 1);  // the frame went on the air
        EXPECT_EQ(e.P2pClientState, c.steps != 0 ? P2PSTATE_GO_COMFIRM_ACK_SUCCESS : P2PSTATE_WAIT_GO_COMFIRM_ACK);
        EXPECT_EQ(cfg->P2pAckPending, c.pendingAfter);
    }
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
}

TEST_F(P2pHost, CommandRecordsGoBackToThePoolForUnknownIdsAndWhileHalting) {
    host_.Run(kxsim::Ms(10));
    const size_t mark = kxtest::TraceMark();
    const ULONG periods = pPort->P2PCfg.P2pCounter.Counter100ms;
    const UCHAR payload[4] = {7, 1, 0, 0};
    for (ULONG id : {0x20000008u, 0x2000000Cu, 0x2000000Fu, 0x200000FFu, 0x20000007u}) {
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, id, payload, sizeof(payload)), NDIS_STATUS_SUCCESS);
    }
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    EXPECT_EQ(pAd->pP2pCtrll->CmdQ.Count, 0);
    // Commands queued before the adapter began to halt are drained without running.
    for (ULONG id : {0x20000001u, 0x20000002u, 0x20000003u}) {
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, id, nullptr, 0), NDIS_STATUS_SUCCESS);
    }
    pAd->Flags |= fZPMP_ADAPTER_HALT_IN_PROGRESS;
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "P2pDown", "-->"), 0u);
    EXPECT_EQ(pPort->P2PCfg.P2pCounter.Counter100ms, periods);
    pAd->Flags &= ~fZPMP_ADAPTER_HALT_IN_PROGRESS;
}

// Three threads change the peer and discovery tables while the P2P command thread stops clients, under
// seeded switch points: the counts always agree with the slots and no peer or device holds two slots.
struct TableRace {
    PADAPTER pAd;
    PPORT pPort;
    uint32_t seed;
    LONG running;
};

void TableWorker(PVOID context) {
    auto* r = static_cast<TableRace*>(context);
    uint32_t x = r->seed;
    for (int step = 0; step < 400; ++step) {
        x = x * 1103515245u + 12345u;
        const UCHAR n = static_cast<UCHAR>((x >> 16) % 40);
        const UCHAR a[6] = {0x02, 0x00, 0x00, 0x00, 0x02, n};
        switch ((x >> 8) % 6) {
            case 0:
                P2pGroupTabInsert(r->pAd, a, 1 + n % 20, a, 6);
                break;
            case 1:
                P2pGroupTabDelete(r->pAd, P2P_NO_ENTRY, a);
                break;
            case 2:
                P2pGroupTabSearch(r->pAd, a);
                break;
            case 3:
                P2pDiscoTabInsert(r->pAd, a, a, nullptr, 0);
                break;
            case 4:
                KXEnqueueInternalCmd(r->pAd, r->pPort, KX_CMD_P2P_STOP_CLIENT, nullptr, 0);
                break;
            default:
                P2pDiscoTabSearch(r->pAd, nullptr, a, nullptr);
                break;
        }
        if (step % 16 == 0) PlatformSleep(100);
    }
    InterlockedDecrement(&r->running);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

TEST_F(P2pHost, TablesStayConsistentUnderThreadsAndTheCommandThread) {
    kxsim::SetSwitchPoints(3);
    TableRace races[3] = {{pAd, pPort, 1, 1}, {pAd, pPort, 2, 1}, {pAd, pPort, 3, 1}};
    std::vector<PVOID> threads;
    for (TableRace& r : races) {
        HANDLE h = nullptr;
        ASSERT_EQ(PsCreateSystemThread(&h, 0, nullptr, nullptr, nullptr, &TableWorker, &r), STATUS_SUCCESS);
        PVOID t = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, nullptr, KernelMode, &t, nullptr), STATUS_SUCCESS);
        ZwClose(h);
        threads.push_back(t);
    }
    ASSERT_TRUE(
        host_.RunUntil([&] { return races[0].running + races[1].running + races[2].running == 0; }, kxsim::Sec(60)));
    for (PVOID t : threads) {
        KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(t);
    }
    host_.Run(kxsim::Ms(20));
    kxsim::SetSwitchPoints(0);
    const P2P_CTRL* c = pAd->pP2pCtrll;
    int occupied = 0;
    for (int i = 0; i < MAX_P2P_GROUP_SIZE; ++i) {
        const P2P_CLIENT_ENTRY& e = c->P2PTable.Client[i];
        if (e.P2pClientState == P2PSTATE_NONE) continue;
        ++occupied;
        for (int j = i + 1; j < MAX_P2P_GROUP_SIZE; ++j) {
            const P2P_CLIENT_ENTRY& f = c->P2PTable.Client[j];
            EXPECT_FALSE(f.P2pClientState != P2PSTATE_NONE && std::memcmp(e.DevAddr, f.DevAddr, 6) == 0) << i << j;
        }
    }
    EXPECT_EQ(occupied, c->ClientNumber);
    int taken = 0;
    for (int i = 0; i < MAX_P2P_DISCOVERY_SIZE; ++i) {
        const P2P_DISCO_ENTRY& e = c->P2PTable.DiscoEntry[i];
        if (P2pIsZeroAddr(e.DevAddr)) continue;
        ++taken;
        for (int j = i + 1; j < MAX_P2P_DISCOVERY_SIZE; ++j)
            EXPECT_NE(std::memcmp(e.DevAddr, c->P2PTable.DiscoEntry[j].DevAddr, 6), 0) << i << j;
    }
    EXPECT_EQ(taken, c->DiscoNumber);
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
}

TEST_F(P2pHost, GroupOwnerAbsencesAlternateOnTheAirAndHeldFramesLeaveAtEachPresence) {
    struct Case {
        const char* name;
        UCHAR count;
        uint64_t tsfAtStart;  // 0: as the chip runs
        int absences;
        ULONG duration;
        ULONG state = P2P_I_AM_GO_OP;
    } const cases[] = {
        {"continuous", 255, 0, 10, kDuration},
        {"three absences", 3, 0, 3, kDuration},
        {"continuous across the TSF's 32-bit wrap", 255, 0x1FFFFFFFFull - 900000, 10, kDuration},
        // Announced from the beacon on (a duration above 70 TU): silent from the announced start.
        {"continuous, 80 TU absences", 255, 0, 10, 80 * kTu},
        {"continuous, 120 absences with the TSF's 32-bit wrap at the 60th", 255, 0x1FFFFFFFFull - 6700000, 120,
         kDuration},
        // An owner serving a device that joins its group, by WPS and then the four-way handshake, keeps them.
        {"three absences while a device enrolls by WPS", 3, 0, 3, kDuration, P2P_WPS_REGISTRA},
        {"three absences during a joining device's handshake", 3, 0, 3, kDuration, P2P_GO_ASSOC_AUTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupOwner();
        cfg->P2PConnectState = c.state;
        if (c.tsfAtStart != 0) Tsf().SetTsf(c.tsfAtStart);
        cfg->GONoASchedule.Count = c.count;
        cfg->GONoASchedule.Duration = c.duration;
        cfg->GONoASchedule.Interval = kInterval;
        cfg->bNoAResume = 0;
        heard_.clear();
        sent_.clear();
        const uint64_t t0 = kxsim::Now() / 10;
        P2pGOStartNoA(pAd, pPort, FALSE);
        ASSERT_EQ(cfg->GONoASchedule.Count, c.count);
        // The schedule as a peer reads it from the Notice of Absence attribute.
        UCHAR attr[18];
        P2pCalcNoATime(pAd, pPort, cfg->GONoASchedule.StartTime, attr);
        auto le32 = [&](int at) {
            return static_cast<ULONG>(attr[at] | (attr[at + 1] << 8) | (attr[at + 2] << 16) |
                                      (static_cast<ULONG>(attr[at + 3]) << 24));
        };
        ASSERT_EQ(attr[0], 12);
        ASSERT_EQ(le32(6), c.duration);
        ASSERT_EQ(le32(10), kInterval);
        const uint64_t startV = VirtualOf(le32(14), t0);
        EXPECT_GT(startV, t0 + 500000);  // after the coming beacon and 500 TU
        const uint16_t sent = SendFor((startV - t0) / 1000 + c.absences * 103 + 300);
        ExpectAbsences(startV, c.duration, kInterval, c.absences, 0);
        if (c.tsfAtStart != 0) {
            // The TSF's low word wrapped during the run, inside the schedule.
            const uint64_t wrapV = VirtualOf(0, t0);
            EXPECT_GT(wrapV, startV);
            EXPECT_LT(wrapV, startV + static_cast<uint64_t>(c.absences - 1) * kInterval);
        }
        if (c.count != 255) {
            EXPECT_EQ(cfg->GONoAScheduleValid, 0);  // the count ran out: the schedule ended
            EXPECT_GE(HeardIn(startV + c.absences * kInterval, startV + (c.absences + 2) * kInterval).size(), 40u);
        }
        P2pStopNoA(pAd, nullptr);
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(heard_.size(), sent);  // nothing lost: every held frame left
        EXPECT_EQ(pAd->pP2pCtrll->TxSwNoAMgmtQueue.Number, 0u);
    }
}

// The group owner beaconing while it runs a continuous schedule across the TSF's 32-bit wrap: its beacons
// carry the Notice of Absence attribute on the air (tshark dissects it from the medium's capture), and
// against the schedule read there no frame of the chip, beacons included, starts inside any of 120
// absences, and every beacon sent meanwhile carries the same schedule.
TEST_F(P2pHost, BeaconsCarryTheNoticeOfAbsenceOnTheAirAndNothingStartsInsideAnAnnouncedAbsence) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = ::testing::TempDir() + "p2p_noa_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(air_->OpenPcap(path));
    GroupOwner();
    std::memcpy(cfg->SSID, "DIRECT-kx", 9);
    cfg->SsidLength = 9;
    // A WPA2 group with the WMM parameters a group owner announces.
    const UCHAR rsn[20] = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0x0C, 0};
    pPort->SoftAP.ApCfg.RSNIE_Len[0] = sizeof(rsn);
    std::memcpy(pPort->SoftAP.ApCfg.RSN_IE[0], rsn, sizeof(rsn));
    EDCA_PARM& edca = pPort->SoftAP.ApCfg.EdcaParm;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {6, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int k = 0; k < 4; ++k) {
        edca.Aifsn[k] = aifsn[k];
        edca.Cwmin[k] = cwmin[k];
        edca.Cwmax[k] = cwmax[k];
        edca.Txop[k] = txop[k];
    }
    edca.bValid = TRUE;
    pPort->bActive = TRUE;
    pAd->BeaconPort.pApGoPort = pPort;
    NdisSetEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);  // the first beacon; each re-arms the next
    Tsf().SetTsf(0x1FFFFFFFFull - 6700000);
    cfg->GONoASchedule.Count = 255;
    cfg->GONoASchedule.Duration = kDuration;
    cfg->GONoASchedule.Interval = kInterval;
    cfg->bNoAResume = 0;
    heard_.clear();
    sent_.clear();
    const uint64_t t0 = kxsim::Now() / 10;
    P2pGOStartNoA(pAd, pPort, FALSE);
    constexpr int kAbsences = 120;
    SendFor(700 + kAbsences * 103);
    P2pStopNoA(pAd, nullptr);
    pAd->BeaconPort.pApGoPort = nullptr;
    host_.Run(kxsim::Ms(300));
    air_->ClosePcap();

    // The schedule as the air carries it: every beacon with the attribute, one schedule.
    std::istringstream rows(
        kxtest::RunCommand("tshark -n -r " + path +
                           " -Y 'wlan.fc.type_subtype == 0x0008 && wifi_p2p.noa.index' -T fields "
                           "-E separator=/s -e wifi_p2p.noa.index -e wifi_p2p.noa.count_type "
                           "-e wifi_p2p.noa.duration -e wifi_p2p.noa.interval -e wifi_p2p.noa.start_time "
                           "2>/dev/null"));
    std::string first;
    std::string row;
    size_t beacons = 0;
    while (std::getline(rows, row)) {
        if (first.empty()) first = row;
        EXPECT_EQ(row, first);
        ++beacons;
    }
    ASSERT_GT(beacons, static_cast<size_t>(kAbsences / 2));
    unsigned index = 0, count = 0;
    unsigned long duration = 0, interval = 0, start = 0;
    std::istringstream fields(first);
    fields >> index >> count >> duration >> interval >> start;
    EXPECT_EQ(index, cfg->NoAIndex);
    EXPECT_EQ(count, 255u);
    EXPECT_EQ(duration, kDuration);
    EXPECT_EQ(interval, kInterval);
    EXPECT_EQ(kxtest::RunCommand("tshark -n -r " + path +
                                 " -Y '_ws.malformed || _ws.expert.severity >= 0x00600000' 2>/dev/null"),
              "");
    if (!HasFailure()) std::remove(path.c_str());

    const uint64_t startV = VirtualOf(static_cast<uint32_t>(start), t0);
    ExpectAbsences(startV, duration, interval, kAbsences, 0);
    const uint64_t wrapV = VirtualOf(0, t0);
    EXPECT_GT(wrapV, startV + 10 * interval);
    EXPECT_LT(wrapV, startV + (kAbsences - 10) * interval);
}

TEST_F(P2pHost, ZeroCountDurationOrIntervalIsRefusedAndATsfJumpPastTheWrapThresholdStopsForAResume) {
    GroupOwner();
    struct Case {
        const char* name;
        UCHAR count;
        ULONG duration, interval;
    } const refused[] = {
        {"count 0", 0, kDuration, kInterval},
        {"duration 0", 255, 0, kInterval},
        {"interval 0", 255, kDuration, 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        cfg->GONoASchedule.Count = c.count;
        cfg->GONoASchedule.Duration = c.duration;
        cfg->GONoASchedule.Interval = c.interval;
        const UCHAR index = cfg->NoAIndex;
        heard_.clear();
        sent_.clear();
        P2pGOStartNoA(pAd, pPort, FALSE);
        EXPECT_EQ(cfg->NoAIndex, index);
        EXPECT_EQ(cfg->GONoAScheduleValid, 0);
        SendFor(1200);
        // Frames flow without a gap.
        for (size_t i = 1; i < heard_.size(); ++i) EXPECT_LT(heard_[i] - heard_[i - 1], 10000u) << i;
    }
    // A continuous schedule whose TSF jumps beyond start + 2^31 us stops and asks to be resumed.
    cfg->GONoASchedule = P2P_NOA_SCHEDULE{255, kDuration, kInterval, 0, 0, 0, 0};
    P2pGOStartNoA(pAd, pPort, FALSE);
    host_.Run(kxsim::Ms(800));
    ASSERT_EQ(cfg->GONoAScheduleValid, 1);
    Tsf().SetTsf(Tsf().Tsf() + 0x80000000ull);
    host_.Run(kxsim::Ms(150));
    EXPECT_EQ(cfg->GONoAScheduleValid, 0);
    EXPECT_EQ(cfg->bNoAResume, 1);
    heard_.clear();
    sent_.clear();
    SendFor(400);
    for (size_t i = 1; i < heard_.size(); ++i) EXPECT_LT(heard_[i] - heard_[i - 1], 10000u) << i;
}

TEST_F(P2pHost, AClientAdoptsItsGroupOwnersScheduleAsAnnounced) {
    PMAC_TAB_ENTRY go = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(go, nullptr);
    pPort->PortSubtype = 1;
    cfg->GroupOpChannel = pPort->Channel;
    cfg->P2PConnectState = P2P_I_AM_CLIENT_OP;
    cfg->ApWcid = static_cast<UCHAR>(go->wcid);
    pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_SW_NOA;
    auto attr = [](UCHAR index, UCHAR ct, UCHAR count, ULONG d, ULONG i, ULONG start) {
        std::vector<UCHAR> a = {12, 15, 0, index, ct, count};
        for (ULONG w : {d, i, start})
            for (int b = 0; b < 4; ++b) a.push_back(static_cast<UCHAR>(w >> (8 * b)));
        return a;
    };
    const ULONG now = static_cast<ULONG>(Tsf().Tsf());
    struct Case {
        const char* name;
        std::vector<UCHAR> a;
        bool adopted;
        UCHAR ctWindows;
        UCHAR valid;  // the entry follows a schedule afterwards
    } const cases[] = {
        {"too short a duration", attr(1, 0, 255, 64, kInterval, now + 300000), false, 0, 0},
        {"a duration of the interval, more than one absence", attr(2, 0, 2, kInterval, kInterval, now + 300000), false,
         0, 0},
        {"a duration of the interval, one absence", attr(3, 0, 1, kInterval, kInterval, now + 300000), true, 0, 1},
        {"the same index again: only the CT window", attr(3, 0x0A, 255, kDuration, kInterval, now + 300000), false,
         0x0A, 1},
        {"a length past the bytes given", {12, 15, 0, 4, 0x22, 255, 0, 0xC8}, false, 0x0A, 1},
        {"no descriptor: the adopted schedule stops", {12, 2, 0, 4, 0x0A}, false, 0x0A, 0},
        {"a schedule that started already", attr(5, 0, 255, kDuration, kInterval, now - 250000), true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P2pUpdateNoASchedule(pAd, pPort, go, c.a.data(), static_cast<ULONG>(c.a.size())) == TRUE, c.adopted);
        EXPECT_EQ(cfg->CTWindows, c.ctWindows);
        EXPECT_EQ(go->P2pInfo.bNoAValid, c.valid);
    }
    // The last one: its next absence starts on the announced grid, more than 128 us ahead (the entry's next
    // switch ends that absence).
    EXPECT_EQ(go->P2pInfo.NoADesc[0].Duration, kDuration);
    const ULONG next = go->P2pInfo.NextTargetTime - kDuration;
    EXPECT_EQ(static_cast<ULONG>(next - (now - 250000)) % kInterval, 0u);
    EXPECT_GT(static_cast<LONG>(next - static_cast<ULONG>(Tsf().Tsf())), 128);
    // A schedule announced to start 300 ms ahead, followed on the air: absences after the first begin 512 us
    // late and end on time.
    P2pStopNoA(pAd, go);
    host_.Run(kxsim::Ms(5));
    const uint64_t t0 = kxsim::Now() / 10;
    const ULONG start = static_cast<ULONG>(Tsf().Tsf()) + 300000;
    const auto a = attr(9, 0, 255, kDuration, kInterval, start);
    ASSERT_TRUE(P2pUpdateNoASchedule(pAd, pPort, go, a.data(), static_cast<ULONG>(a.size())));
    heard_.clear();
    sent_.clear();
    const uint64_t startV = VirtualOf(start, t0);
    SendFor(300 + 8 * 103 + 100);
    ExpectAbsences(startV, kDuration, kInterval, 8, 0x200, 1500);
}

}  // namespace test_p2p_host
