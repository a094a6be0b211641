// The station's control and null frames over the emulated chip: the PS-Poll and the null / QoS-null frames
// from their single-buffer contexts (transfer lengths, descriptor bits, the bytes on the air), the block-ack
// request through the management ring (and its resend through the command thread's dequeue when the ring is
// busy), the null frame to a direct-link peer under the peer's own entry, and the conditions that keep a
// null frame back. Air times are computed here from the PHY formulas of IEEE 802.11-2020 (15.3.6 DSSS
// long preamble, 17.3.2.4 OFDM); tshark dissects what went on the air.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/datapath.h"
#include "driver/datapath/tx_cfg.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "sim/air/medium.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tx_path_fixture.h"

namespace test_ctrl_frames {

using kxtest::Bytes;
using kxtest::Mac;

const Mac kDirectPeer = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
const Mac kBaPeer = {0x02, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
Bytes Slice(const std::vector<uint8_t>& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// The BSS's basic rates in these tests (legacy indexes): 1, 2, 6, 12 and 24 Mb/s.
constexpr unsigned kBasicRates[] = {0, 1, 4, 6, 8};

// The control response rate of a frame at rateIdx (IEEE 802.11 10.6.6.5): the highest basic rate not above
// it, of the same modulation (DSSS/CCK or OFDM).
unsigned ResponseRate(unsigned rateIdx) {
    unsigned r = rateIdx < 4 ? 0 : 4;
    for (unsigned b : kBasicRates)
        if (b <= rateIdx && (b < 4) == (rateIdx < 4)) r = b;
    return r;
}

// Microseconds of a response of `bytes` bytes after SIFS (10 us), at the control response rate of a frame
// sent at rateIdx (IEEE 802.11 9.2.5): DSSS/CCK with the long preamble (192 us) at 1, 2, 5.5 or 11 Mb/s;
// OFDM (20 us preamble and SIGNAL, 4-us symbols of 16 service + 8 per byte + 6 tail bits, 6 us signal
// extension on 2.4 GHz).
unsigned ResponseAfterSifs(unsigned rateIdx, unsigned bytes) {
    static const unsigned kCckHalfMbps[4] = {2, 4, 11, 22};
    static const unsigned kOfdmMbps[8] = {6, 9, 12, 18, 24, 36, 48, 54};
    const unsigned at = ResponseRate(rateIdx);
    const unsigned bits = bytes * 8;
    if (at < 4) return 10 + 192 + (bits * 2 + kCckHalfMbps[at] - 1) / kCckHalfMbps[at];
    const unsigned perSymbol = 4 * kOfdmMbps[at - 4];
    return 10 + 20 + 4 * ((16 + bits + 6 + perSymbol - 1) / perSymbol) + 6;
}
unsigned AckAfterSifs(unsigned rateIdx) { return ResponseAfterSifs(rateIdx, 14); }

class CtrlFrames : public kxtest::TxPathFixture {
  protected:
    void SetUp() override {
        Start(false);
        keepBytes_ = true;
        std::memcpy(pPort->CurrentAddress, kxtest::kStation.data(), 6);
        std::memcpy(pAd->CurrentAddress, kxtest::kStation.data(), 6);
        pAd->chipCap.TXWISize = 16;
        NdisAllocateSpinLock(&pAd->InternalCmdPool.Lock);
        KxInitInternalCmdPool(pAd);
        KxInitCmdQueue(&pHif->CmdQ);
        NdisAllocateSpinLock(&pHif->CmdQLock);
        ASSERT_EQ(MlmeInitMemory(pAd, MLME_INIT_BUFFER_COUNT, MLME_BUFFER_SIZE), NDIS_STATUS_SUCCESS);
        cmds_ = true;
        // The basic rates the association left, and for each rate the highest of them not above it.
        pPort->CommonCfg.BasicRateBitmap = 0;
        for (unsigned b : kBasicRates) pPort->CommonCfg.BasicRateBitmap |= 1u << b;
        for (unsigned i = 0; i < 12; ++i) {
            UCHAR below = 0;
            for (unsigned b : kBasicRates)
                if (b <= i) below = static_cast<UCHAR>(b);
            pPort->CommonCfg.ExpectedAckRate[i] = below;
        }
    }
    void TearDown() override {
        if (air_ != nullptr) device_->AttachRadio(nullptr, 0);
        if (cmds_) {
            MlmeFreeMemoryHandler(pAd);
            KxFlushInternalCmdQueue(pAd, &pHif->CmdQ, &pHif->CmdQLock);
            KxFreeInternalCmdPool(pAd);
        }
        TxPathFixture::TearDown();
        delete air_;
    }
    void OpenAir(const std::string& name) {
        air_ = new kxsim::Medium(5);
        air_->SetStandInAcks(true);  // the capture stands for the receiver
        pcap_ = ::testing::TempDir() + "kx_ctrl_" + name + "_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        device_->AttachRadio(air_, 6);
    }
    void Settle() { kxsim::RunFor(kxsim::Ms(5)); }
    // The frames the chip sent from the management endpoint (management ring and single-buffer contexts).
    const std::vector<kxdev::TxFrameRecord>& Sent() { return frames_[kxdev::kEndpointMgmtAndData0]; }
    // The transfers that came from no data ring: the single-buffer and management contexts.
    std::vector<Transfer> SingleTransfers() const {
        std::vector<Transfer> out;
        for (const Transfer& t : transfers_)
            if (t.pipe < 0) out.push_back(t);
        return out;
    }
    PINTERNAL_CMD PopCommand() {
        PINTERNAL_CMD p = nullptr;
        NdisAcquireSpinLock(&pHif->CmdQLock);
        KxPopInternalCmd(&pHif->CmdQ, &p);
        NdisReleaseSpinLock(&pHif->CmdQLock);
        return p;
    }

    kxsim::Medium* air_ = nullptr;
    std::string pcap_;
    bool cmds_ = false;
};

// A PS-Poll for AID 5: a 52-byte transfer whose descriptor carries the PS-Poll profile, the frame with the
// AID field 0xC005 on the air at the fixed rate, and the context free again after its completion.
TEST_F(CtrlFrames, PsPollCarriesAidC005InA52ByteTransfer) {
    OpenAir("pspoll");
    pPort->MlmeAux.Aid = 5;
    XmitSendPsPollFrame(pAd, pPort);
    Settle();
    air_->ClosePcap();

    const auto single = SingleTransfers();
    ASSERT_EQ(single.size(), 1u);
    const auto& b = single[0].bytes;
    ASSERT_EQ(single[0].length, 52u);
    EXPECT_EQ(Le32(b, 0) & 0xFFFF, 48u) << "descriptor plus frame";
    EXPECT_EQ((Le32(b, 0) >> 27) & 0xF, 4u) << "queue";
    EXPECT_EQ(Le32(b, 4) & 0xFF, 1u) << "WLAN index";
    EXPECT_EQ((Le32(b, 4) >> 8) & 0x1F, 8u) << "header length in 2-byte units";
    EXPECT_EQ((Le32(b, 4) >> 15) & 1, 1u) << "long descriptor";
    EXPECT_EQ(Le32(b, 8), (1u << 12) | (1u << 29) | (1u << 31));
    EXPECT_EQ((Le32(b, 12) >> 11) & 0x1F, 15u);
    EXPECT_EQ(Le32(b, 20), 1u << 12) << "no transmit status";
    EXPECT_EQ((Le32(b, 24) >> 18) & 0xFFF, 0u) << "CCK 1 Mb/s";
    EXPECT_EQ(Le32(b, 48), 0u) << "zero end";

    ASSERT_EQ(Sent().size(), 1u);
    const Bytes& f = Sent()[0].frame;
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(Le16(f, 0), 0x10A4);
    EXPECT_EQ(Le16(f, 2), 0xC005);
    EXPECT_EQ(Slice(f, 4, 6), Bytes(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end()));
    EXPECT_EQ(Slice(f, 10, 6), Bytes(kxtest::kStation.begin(), kxtest::kStation.end()));
    EXPECT_TRUE(Sent()[0].fixedRate);
    EXPECT_EQ(pHif->PsPollContext.InUse, 0);
    EXPECT_TRUE(Violations().empty()) << Violations()[0];

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string aid =
        kxtest::RunCommand("tshark -n -r " + pcap_ + " -T fields -e wlan.fc.type_subtype -e wlan.aid");
    EXPECT_NE(aid.find("5"), std::string::npos) << aid;
    const auto d = kxtest::Dissect(pcap_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].malformed);
    EXPECT_FALSE(d[0].expertError);
    EXPECT_EQ(d[0].bytes, f);
}

// A second PS-Poll asked for while the first is still on its way is dropped; once the first completed, the
// next one goes.
TEST_F(CtrlFrames, SecondPsPollWhileTheFirstIsBusyIsDropped) {
    pPort->MlmeAux.Aid = 7;
    XmitSendPsPollFrame(pAd, pPort);
    EXPECT_EQ(pHif->PsPollContext.InUse, 1) << "the first is on its way";
    pPort->MlmeAux.Aid = 8;
    XmitSendPsPollFrame(pAd, pPort);
    Settle();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Le16(Sent()[0].frame, 2), 0xC007) << "the frame on the air is the first one";
    XmitSendPsPollFrame(pAd, pPort);
    Settle();
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Le16(Sent()[1].frame, 2), 0xC008);
}

struct NullCase {
    const char* name;
    bool qos;
    bool powerSave;
    UCHAR txRate;
    ULONG transfer;               // bytes on the bus
    bool forcePowerSave = false;  // U-APSD forces the power-management bit
};

class NullFrames : public CtrlFrames, public ::testing::WithParamInterface<NullCase> {};

// Null and QoS-null: transfer length, descriptor (byte count, 24-byte header length, DW5 bits 12-13, the
// PID-11 status request only in power save, OFDM 6 Mb/s fixed rate) and the frame on the air (To-DS, the
// power-management bit, the acknowledgement's air time at the given rate after SIFS, the sequence number of
// its counter, addresses).
TEST_P(NullFrames, TransferDescriptorAndFrame) {
    const NullCase& c = GetParam();
    OpenAir(c.name);
    pAd->StaCfg.Psm = c.powerSave ? PWR_SAVE : 0;
    pPort->CommonCfg.bAPSDForcePowerSave = c.forcePowerSave;
    pAd->pTxCfg->MgmtSequence = 0x123;
    PMAC_TAB_ENTRY pAp = MacTableLookup(pAd, pPort, kxtest::kAccessPoint.data());
    ASSERT_NE(pAp, nullptr);
    pAp->TxSeq[0] = 0x456;
    XmitSendNullFrame(pAd, pPort, c.txRate, c.qos);
    Settle();
    air_->ClosePcap();

    const auto single = SingleTransfers();
    ASSERT_EQ(single.size(), 1u);
    const auto& b = single[0].bytes;
    EXPECT_EQ(single[0].length, c.transfer);
    const ULONG frameLen = c.qos ? 26 : 24;
    EXPECT_EQ(Le32(b, 0) & 0xFFFF, 32 + frameLen);
    EXPECT_EQ((Le32(b, 0) >> 27) & 0xF, 4u);
    EXPECT_EQ((Le32(b, 4) >> 8) & 0x1F, 12u) << "header length in 2-byte units";
    EXPECT_EQ(Le32(b, 8), (1u << 29) | (1u << 31));
    const uint32_t dw5 = Le32(b, 20);
    EXPECT_EQ(dw5 & (3u << 12), 3u << 12);
    EXPECT_EQ(dw5 & 0xFF, c.powerSave ? 11u : 0u);
    EXPECT_EQ((dw5 >> 10) & 1, c.powerSave ? 1u : 0u);
    EXPECT_EQ((Le32(b, 24) >> 18) & 0xFFF, 0x4Bu) << "OFDM 6 Mb/s";

    ASSERT_EQ(Sent().size(), 1u);
    const Bytes& f = Sent()[0].frame;
    ASSERT_EQ(f.size(), frameLen);
    EXPECT_EQ(f[0], c.qos ? 0xC8 : 0x48);
    EXPECT_EQ(f[1], c.powerSave || c.forcePowerSave ? 0x11 : 0x01);
    EXPECT_EQ(Le16(f, 2), AckAfterSifs(c.txRate));
    EXPECT_EQ(Slice(f, 4, 6), Bytes(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end()));
    EXPECT_EQ(Slice(f, 10, 6), Bytes(kxtest::kStation.begin(), kxtest::kStation.end()));
    EXPECT_EQ(Slice(f, 16, 6), Bytes(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end()));
    // A null frame takes the shared counter's next number; a QoS-null (QoS data, TID 0) the access point's
    // counter of TID 0.
    EXPECT_EQ(Le16(f, 22), (c.qos ? 0x456 : 0x124) << 4);
    EXPECT_EQ(pAd->pTxCfg->MgmtSequence, c.qos ? 0x123 : 0x124);
    EXPECT_EQ(pAp->TxSeq[0], c.qos ? 0x457 : 0x456);
    if (c.qos) {
        EXPECT_EQ(Le16(f, 24), 0) << "TID 0";
    }
    EXPECT_EQ(Sent()[0].statusReport, c.powerSave);
    EXPECT_EQ(pHif->NullContext.InUse, 0);
    EXPECT_TRUE(Violations().empty()) << Violations()[0];

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto d = kxtest::Dissect(pcap_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].malformed);
    EXPECT_EQ(d[0].typeSubtype, c.qos ? "0x002c" : "0x0024");
    EXPECT_EQ(d[0].bytes, f);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NullFrames,
                         ::testing::Values(NullCase{"null_1mbps_awake", false, false, 0, 60},
                                           NullCase{"null_6mbps_ps", false, true, 4, 60},
                                           NullCase{"qosnull_6mbps_ps", true, true, 4, 64},
                                           NullCase{"qosnull_11mbps_awake", true, false, 3, 64},
                                           NullCase{"null_forced_pm_awake", false, false, 4, 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What keeps a null frame back, and what lets the next one go: a running scan until the transmission is
// resumed; key negotiation on a WPA2-PSK port until the port is secured; a port that keeps silent while
// Wi-Fi Direct runs; a frame already in the context.
TEST_F(CtrlFrames, NullFrameHeldBackByScanKeysSilenceAndBusyContext) {
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
    XmitSendNullFrame(pAd, pPort, 4, FALSE);
    Settle();
    EXPECT_TRUE(Sent().empty()) << "scanning";
    ZPMPResumeMsduTransmission(pAd);
    EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
    XmitSendNullFrame(pAd, pPort, 4, FALSE);
    Settle();
    EXPECT_EQ(Sent().size(), 1u) << "after the resumption";

    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    pAd->StaCfg.PortSecured = 2;
    XmitSendNullFrame(pAd, pPort, 4, TRUE);
    Settle();
    EXPECT_EQ(Sent().size(), 1u) << "keys being negotiated";
    pAd->StaCfg.PortSecured = WPA_802_1X_PORT_SECURED;
    XmitSendNullFrame(pAd, pPort, 4, TRUE);
    Settle();
    EXPECT_EQ(Sent().size(), 2u) << "secured";

    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    pPort->P2PCfg.P2PDiscoProvState = P2P_DISABLE + 1;
    pPort->bKeepSlient = 1;
    XmitSendNullFrame(pAd, pPort, 4, FALSE);
    Settle();
    EXPECT_EQ(Sent().size(), 2u) << "silent";
    pPort->bKeepSlient = 0;
    pAd->pP2pCtrll->pP2pDevicePort = nullptr;

    XmitSendNullFrame(pAd, pPort, 4, FALSE);
    XmitSendNullFrame(pAd, pPort, 4, TRUE);  // the context still carries the first
    Settle();
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[2].frame.size(), 24u) << "the null frame, not the QoS-null";
}

// A block-ack request for TID 5: control frame 0x0084, duration SIFS and the 32-byte compressed BlockAck that
// answers it at 1 Mb/s (the management rate's response rate),
// compressed bitmap, starting sequence 0 (the peer has no entry, so no counter), to the peer from the
// station; tshark reads the TID.
TEST_F(CtrlFrames, BlockAckRequestBytesOnTheAir) {
    OpenAir("bar");
    EXPECT_EQ(XmitSendBAR(pAd, pPort, 5, kBaPeer.data()), NDIS_STATUS_SUCCESS);
    Settle();
    air_->ClosePcap();
    ASSERT_EQ(Sent().size(), 1u);
    const Bytes& f = Sent()[0].frame;
    ASSERT_EQ(f.size(), 20u);
    EXPECT_EQ(Le16(f, 0), 0x0084);
    EXPECT_EQ(Le16(f, 2), ResponseAfterSifs(0, 32));
    EXPECT_EQ(Slice(f, 4, 6), Bytes(kBaPeer.begin(), kBaPeer.end()));
    EXPECT_EQ(Slice(f, 10, 6), Bytes(kxtest::kStation.begin(), kxtest::kStation.end()));
    EXPECT_EQ(Le16(f, 16), 0x5004) << "TID 5, compressed bitmap, normal acknowledgement, single TID";
    EXPECT_EQ(Le16(f, 18), 0) << "starting sequence 0 without a counter of the peer";
    EXPECT_TRUE(Violations().empty()) << Violations()[0];

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto d = kxtest::Dissect(pcap_);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_FALSE(d[0].malformed);
    EXPECT_EQ(d[0].typeSubtype, "0x0018");
    EXPECT_EQ(d[0].bytes, f);
    const std::string tid = kxtest::RunCommand(
        "tshark -n -r " + pcap_ + " -T fields -e wlan.ba.basic.tidinfo -e wlan.ba.control.ba_type -e wlan.ta");
    // TID 5, compressed block ack (type 2), sent by the station.
    EXPECT_EQ(tid, "0x0005\t0x0002\t02:11:22:33:44:55\n") << tid;
}

// To a peer with a MAC-table entry the request starts the recipient's window at the number the next frame
// of the TID carries (the entry's counter); tshark reads the starting sequence number.
TEST_F(CtrlFrames, BlockAckRequestStartsAtTheNextNumberOfItsTid) {
    PMAC_TAB_ENTRY pAp = MacTableLookup(pAd, pPort, kxtest::kAccessPoint.data());
    ASSERT_NE(pAp, nullptr);
    pAp->TxSeq[5] = 0x321;
    OpenAir("bar_ssn");
    EXPECT_EQ(XmitSendBAR(pAd, pPort, 5, kxtest::kAccessPoint.data()), NDIS_STATUS_SUCCESS);
    Settle();
    air_->ClosePcap();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Le16(Sent()[0].frame, 18), 0x321 << 4);
    EXPECT_EQ(pAp->TxSeq[5], 0x321) << "a request takes no number";
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string ssn = kxtest::RunCommand("tshark -n -r " + pcap_ + " -T fields -e wlan.fixed.ssc.sequence");
    EXPECT_EQ(ssn, "801\n") << ssn;
}

// A block-ack request that finds the management dequeue busy waits in the ring: the send reports the
// failure and queues the dequeue command, whose run on the command thread puts the frame on the air.
TEST_F(CtrlFrames, BlockAckRequestResentThroughTheDequeueCommand) {
    pHif->DeMGMTQueueRunning = 1;  // another context runs the dequeue
    EXPECT_EQ(XmitSendBAR(pAd, pPort, 3, kBaPeer.data()), NDIS_STATUS_FAILURE);
    Settle();
    EXPECT_TRUE(Sent().empty());
    pHif->DeMGMTQueueRunning = 0;
    PINTERNAL_CMD cmd = PopCommand();
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->CmdId, 0x10000031u);
    EXPECT_EQ(cmd->BufferLen, 0u);
    KXUSBCmdHander(pAd, pPort, cmd->CmdId, cmd->pBuffer, cmd->BufferLen);
    KxReturnInternalCmdBuffer(pAd, cmd);
    Settle();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Le16(Sent()[0].frame, 16), 0x3004);
}

// The null frame to a direct-link peer goes behind the chip's long descriptor under the peer's own entry
// (the chip takes a data frame only under the entry of its Address 1), acknowledged, at the fixed rate of
// its word, then the header without To-DS to the peer. A CCK word is used as given; another mode falls
// back to the management word, and the duration follows the word used. A peer without an entry gets no
// null frame.
TEST_F(CtrlFrames, DirectLinkNullGoesUnderThePeersEntryAtTheRateOfItsWord) {
    OpenAir("direct_null");
    ULONG cck11 = 0;
    WRITE_PHY_CFG_MODE(pAd, &cck11, MODE_CCK);
    WRITE_PHY_CFG_MCS(pAd, &cck11, 3);
    ULONG ht = 0;
    WRITE_PHY_CFG_MODE(pAd, &ht, MODE_HTMIX);
    WRITE_PHY_CFG_MCS(pAd, &ht, 7);
    pPort->CommonCfg.MgmtPhyCfg = 0;
    WRITE_PHY_CFG_MODE(pAd, &pPort->CommonCfg.MgmtPhyCfg, MODE_OFDM);
    WRITE_PHY_CFG_MCS(pAd, &pPort->CommonCfg.MgmtPhyCfg, 1);  // 9 Mb/s, acknowledged at 6 Mb/s

    XmitSendNullFrameForDirect(pAd, pPort, cck11, FALSE, kDirectPeer.data());
    Settle();
    EXPECT_TRUE(SingleTransfers().empty()) << "no entry, no null frame";
    EXPECT_EQ(pHif->NullContext.InUse, 0);

    PMAC_TAB_ENTRY pPeer = MacTableInsertEntryWithRole(pAd, pPort, kDirectPeer.data(), FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(pPeer, nullptr);
    ASSERT_NE(pPeer->wcid, 1u) << "an entry apart from the access point's";
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, pPeer->wcid, kDirectPeer.data()));

    struct Case {
        ULONG word;
        BOOLEAN qos;
        unsigned duration;
        ULONG rateCode;
        ULONG transfer;
    };
    const Case cases[] = {{cck11, FALSE, AckAfterSifs(3), 0x03, 60}, {ht, TRUE, AckAfterSifs(5), 0x4F, 64}};
    for (const Case& c : cases) {
        transfers_.clear();
        frames_.clear();
        XmitSendNullFrameForDirect(pAd, pPort, c.word, c.qos, kDirectPeer.data());
        Settle();
        const auto single = SingleTransfers();
        ASSERT_EQ(single.size(), 1u);
        const auto& b = single[0].bytes;
        EXPECT_EQ(single[0].length, c.transfer);
        const ULONG frameLen = c.qos ? 26 : 24;
        EXPECT_EQ(Le32(b, 0) & 0xFFFF, 32 + frameLen) << "descriptor plus frame";
        EXPECT_EQ(Le32(b, 4) & 0xFF, pPeer->wcid) << "the peer's WLAN index";
        EXPECT_EQ((Le32(b, 4) >> 19) & 1, 0u) << "acknowledged";
        EXPECT_EQ(Le32(b, 8), (1u << 29) | (1u << 31)) << "at the fixed rate";
        EXPECT_EQ(Le32(b, 20), 3u << 12) << "DW5 bits 12 and 13, no transmit status";
        EXPECT_EQ((Le32(b, 24) >> 18) & 0xFFF, c.rateCode);

        ASSERT_EQ(Sent().size(), 1u);
        const Bytes& f = Sent()[0].frame;
        ASSERT_EQ(f.size(), frameLen);
        EXPECT_EQ(Sent()[0].wcid, pPeer->wcid);
        EXPECT_EQ(f[0], c.qos ? 0xC8 : 0x48);
        EXPECT_EQ(f[1] & 0x03, 0) << "no To-DS";
        EXPECT_EQ(Le16(f, 2), c.duration);
        EXPECT_EQ(Slice(f, 4, 6), Bytes(kDirectPeer.begin(), kDirectPeer.end()));
        EXPECT_EQ(Slice(f, 10, 6), Bytes(kxtest::kStation.begin(), kxtest::kStation.end()));
        EXPECT_EQ(Slice(f, 16, 6), Bytes(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end()));
        EXPECT_EQ(pHif->NullContext.InUse, 0);
    }
    EXPECT_TRUE(Violations().empty()) << Violations()[0];
}

}  // namespace test_ctrl_frames
