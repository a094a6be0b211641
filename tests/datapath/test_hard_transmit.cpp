// The station hard transmit over the emulated chip: what a queued frame looks like in its ring entry and on
// the air. Fragments (types, More Fragments, burst bits, durations from the OFDM air-time formula of IEEE
// 802.11-2020 17.3.2.4, reassembled by tshark), QoS control and its pad, the protection decisions with the
// chip encrypting by its client-table keys (tshark decrypts with the temporal keys), host CCMP under
// 802.11w against the CCMP test vector of IEEE 802.11 Annex J, block-ack start, and the ring's refusals:
// a full ring keeps the unit at the head of its queue, a fragmented frame is written whole or not at all,
// a unit with a missing buffer is dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/chip/key_install.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/xmit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/linkext/tdls_link.h"
#include "driver/softap/mac_table.h"
#include "sim/air/medium.h"
#include "sim/device/tx_protect.h"
#include "sim/peers/peer_crypto.h"
#include "tests/support/tshark_oracle.h"
#include "tests/support/tx_path_fixture.h"

namespace test_hard_transmit {

using kxtest::Bytes;
using kxtest::Mac;

// OFDM air time in microseconds of a frame of `bytes` at `mbps` on 2.4 GHz: preamble and SIGNAL (20 us),
// 4-us symbols of 16 service + 8 per byte + 6 tail bits at 4 x mbps bits per symbol, signal extension 6 us.
unsigned OfdmAirTime(unsigned bytes, unsigned mbps) {
    const unsigned bits = 16 + 8 * bytes + 6;
    const unsigned perSymbol = 4 * mbps;
    return 20 + 4 * ((bits + perSymbol - 1) / perSymbol) + 6;
}

// A data frame from the station to the access point (ToDS) for destination `da`, with LLC/SNAP and a
// payload of `payload` bytes after it (the 802.11 frame the operating system hands down).
Bytes ToAp(const Mac& da, size_t payload, uint32_t seed, uint16_t seq = 1) {
    Bytes b = kxtest::Header(0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, da, seq);
    b.insert(b.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < payload; ++i) {
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<uint8_t>(x >> 16));
    }
    return b;
}

const Mac kPeer = {0x02, 0x50, 0x60, 0x70, 0x80, 0x90};

Bytes Body(const Bytes& f) { return Bytes(f.begin() + 24, f.end()); }
unsigned SeqOf(const Bytes& f) { return static_cast<unsigned>((f[22] | (f[23] << 8)) >> 4); }

std::string Hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

class HardTransmit : public kxtest::TxPathFixture {
  protected:
    void SetUp() override {
        Start(false);
        keepBytes_ = true;
        ap_ = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(ap_, nullptr);
    }
    void TearDown() override {
        if (air_ != nullptr) device_->AttachRadio(nullptr, 0);
        TxPathFixture::TearDown();
        delete air_;
    }
    // The air with a pcap file that tshark reads afterwards.
    void OpenAir(const std::string& name, unsigned channel) {
        air_ = new kxsim::Medium(3);
        air_->SetStandInAcks(true);  // the capture stands for the receiver
        pcap_ = ::testing::TempDir() + "kx_hard_" + name + "_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        device_->AttachRadio(air_, channel);
    }
    void CloseAir() { air_->ClosePcap(); }
    // OFDM at 6 Mb/s for data and acknowledgements.
    void Ofdm6() {
        pPort->CommonCfg.TxRate = 4;
        for (UCHAR i = 0; i < 12; ++i) pPort->CommonCfg.ExpectedAckRate[i] = i < 4 ? i : 4;
        WRITE_PHY_CFG_MODE(pAd, &pPort->CommonCfg.TxPhyCfg, MODE_OFDM);
    }
    void Wmm() {
        pPort->OpStatusFlags |= fOP_STATUS_WMM_INUSED;
        pPort->CommonCfg.bWmmCapable = TRUE;
        pPort->EdcaParm.bValid = TRUE;
    }
    // Installs a key as port key `index` and in the access point's client-table entry.
    void InstallKey(UCHAR alg, UCHAR index, UCHAR len, UCHAR seed) {
        CIPHER_KEY k{};
        k.CipherAlg = alg;
        k.KeyLen = len;
        for (int i = 0; i < 16; ++i) k.Key[i] = static_cast<UCHAR>(seed + 3 * i);
        for (int i = 0; i < 8; ++i) {
            k.TxMic[i] = static_cast<UCHAR>(seed + 0x40 + i);
            k.RxMic[i] = static_cast<UCHAR>(seed + 0x80 + i);
        }
        pPort->SharedKey[index] = k;
        ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, index, ap_->wcid, 1, &k, kxtest::kAccessPoint.data()),
                  NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(device_->Chip().Wtbl().KeyOf(ap_->wcid).has_value()) << "the key is in the chip";
    }
    // Writes one frame into ring `pipe` through the hard transmit; `adjust` edits the unit first.
    NDIS_STATUS Send(const Bytes& frame, UCHAR pipe = 0, const std::function<void(PXCU)>& adjust = {}) {
        PXCU u = TakeUnit();
        EXPECT_NE(u, nullptr);
        if (u == nullptr) return STATUS_UNSUCCESSFUL;
        Fill(u, frame, pipe);
        u->BulkOutPipeId = pipe;
        if (adjust) adjust(u);
        const NDIS_STATUS s = XmitHardTransmit(pAd, u);
        if (s != NDIS_STATUS_SUCCESS) PlatformCompleteTxPacket(pAd, u, s);
        return s;
    }
    void Drain(UCHAR pipe) { DrainPipe(pipe); }
    // kPeer as a connected TDLS link's peer, in the link table and the MAC table.
    PMAC_TAB_ENTRY TdlsPeerConnected() {
        TdlsLinkEntry& link = pAd->StaCfg.TDLSEntry[0];
        link.Valid = 1;
        link.Status = TDLS_MODE_CONNECTED;
        std::memcpy(link.MacAddr, kPeer.data(), 6);
        PMAC_TAB_ENTRY peer = MacTableInsertEntry(pAd, pPort, kPeer.data(), FALSE);
        if (peer != nullptr) peer->ValidAsCLI = 1;
        return peer;
    }
    std::vector<kxdev::TxFrameRecord>& Air(UCHAR pipe = 0) { return frames_[kxtest::EndpointOfPipe(pipe)]; }

    PMAC_TAB_ENTRY ap_ = nullptr;
    kxsim::Medium* air_ = nullptr;
    std::string pcap_;
};

// The dequeue's cut of a run off its queue: at most Limit units from the head, in order, onto the run's
// tail; an empty queue and a limit of 0 move nothing (and touch no unit).
TEST(XmitQueueMoveHead, CutsAtMostTheLimitInOrderAndNothingFromAnEmptyQueueOrAtZero) {
    struct Case {
        ULONG queued;
        ULONG limit;
        ULONG moved;
    };
    const Case cases[] = {{0, 64, 0}, {3, 0, 0}, {3, 2, 2}, {3, 3, 3}, {3, 64, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " queued, limit " << c.limit);
        std::vector<XCU> units(4);
        TX_SW_QUEUE queue{};
        TX_SW_QUEUE run{};
        XmitQueueInsertTail(&run, &units[3]);  // the run holds one unit already: the cut goes behind it
        for (ULONG i = 0; i < c.queued; ++i) XmitQueueInsertTail(&queue, &units[i]);
        XmitQueueMoveHead(&queue, c.limit, &run);
        EXPECT_EQ(queue.Number, c.queued - c.moved);
        EXPECT_EQ(run.Number, 1 + c.moved);
        EXPECT_EQ(queue.Head, c.moved < c.queued ? &units[c.moved] : nullptr);
        EXPECT_EQ(queue.Tail, c.moved < c.queued ? &units[c.queued - 1] : nullptr);
        PXCU p = XmitQueueRemoveHead(&run);
        EXPECT_EQ(p, &units[3]);
        for (ULONG i = 0; i < c.moved; ++i) EXPECT_EQ(XmitQueueRemoveHead(&run), &units[i]);
        EXPECT_EQ(XmitQueueRemoveHead(&run), nullptr);
    }
}

TEST_F(HardTransmit, FifteenHundredBytesAtThreshold500GoAsFourFragmentsThatTsharkReassembles) {
    Ofdm6();
    pPort->CommonCfg.FragmentThreshold = 500;
    OpenAir("fragments", 1);
    const Bytes frame = ToAp(kPeer, 1500 - 8, 11, 0x123);
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    ASSERT_EQ(Send(frame), NDIS_STATUS_SUCCESS);
    // The ring holds four entries; look at their descriptors before the bulk-out side clears the ring bits.
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[0];
    std::vector<ULONG> fragPos, burst;
    for (ULONG at = 8; at < c->CurWritePosition;) {
        const PUCHAR e = c->TransferBuffer + at;
        fragPos.push_back(TxdField(TxdGetDw(e, 2), TXD_DW2_FRAG_LOW, TXD_DW2_FRAG_WIDTH));
        burst.push_back((TxdGetDw(e, 0) & TXD_DW0_USB_TX_BURST) != 0);
        at += ((TxdGetDw(e, 0) & 0xFFFF) + 3) & ~3u;
    }
    EXPECT_EQ(fragPos, (std::vector<ULONG>{1, 2, 2, 3}));
    EXPECT_EQ(burst, (std::vector<ULONG>{1, 1, 1, 0}));
    Drain(0);
    CloseAir();
    EXPECT_TRUE(Violations().empty()) << Violations().front();
    ASSERT_EQ(Air().size(), 4u);
    // 472 payload bytes per fragment (threshold - 28), the LLC header counting as payload.
    const unsigned ack = OfdmAirTime(14, 6);
    const unsigned middle = 3 * 10 + 2 * ack + OfdmAirTime(500, 6);
    const unsigned third = 3 * 10 + 2 * ack + OfdmAirTime(1500 - 3 * 472 + 28, 6);
    const unsigned durations[4] = {middle, middle, third, 10 + ack};
    Bytes body;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("fragment " + std::to_string(i));
        const Bytes& f = Air()[i].frame;
        EXPECT_EQ((f[1] & 0x04) != 0, i < 3) << "More Fragments";
        EXPECT_EQ(f[22] & 0x0F, i) << "fragment number";
        EXPECT_EQ((f[22] >> 4) | (f[23] << 4), (shared + 1) & 0xFFF)
            << "one number for the MSDU, the next of the shared counter (non-QoS data), not the operating system's";
        EXPECT_EQ(unsigned(f[2] | (f[3] << 8)), durations[i]);
        EXPECT_EQ(f.size() - 24, i < 3 ? 472u : 1500u - 3 * 472);
        body.insert(body.end(), f.begin() + 24, f.end());
    }
    EXPECT_EQ(body, Bytes(frame.begin() + 24, frame.end()));
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    // tshark's reassembly: one frame with the whole payload behind the LLC header.
    const std::string out =
        kxtest::RunCommand("tshark -n -r " + pcap_ +
                           " -o wlan.defragment:TRUE -Y 'llc' -T fields -e frame.number -e data.data"
                           " 2>/dev/null");
    const std::string expected = "4\t" + Hex(frame.data() + 32, frame.size() - 32) + "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(HardTransmit, QosHeaderIsPaddedAndCarriesTheTid) {
    Wmm();
    ap_->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
    const Bytes frame = ToAp(kPeer, 100 - 8, 2);
    ASSERT_EQ(Send(frame, 2, [](PXCU u) { u->UserPriority = 5; }), NDIS_STATUS_SUCCESS);
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[2];
    const PUCHAR e = c->TransferBuffer + 8;
    EXPECT_EQ(c->CurWritePosition, 8u + 160u) << "32 + 26 + 2 + 100 bytes, no pad";
    EXPECT_EQ(TxdGetDw(e, 0) & 0xFFFF, 160u);
    EXPECT_EQ(TxdField(TxdGetDw(e, 1), TXD_DW1_HDR_LEN_LOW, TXD_DW1_HDR_LEN_WIDTH), 13u);
    EXPECT_EQ(TxdField(TxdGetDw(e, 1), TXD_DW1_HDR_PAD_LOW, TXD_DW1_HDR_PAD_WIDTH), 2u);
    EXPECT_EQ(TxdGetDw(e, 7) & TX_RING_CW_SW_FLAG, 0u) << "SwUseNonQoS clear";
    EXPECT_EQ(Bytes(e + 32 + 24, e + 32 + 28), (Bytes{5, 0, 0, 0}));
    Drain(2);
    EXPECT_TRUE(Violations().empty()) << Violations().front();
    ASSERT_EQ(Air(2).size(), 1u);
    const Bytes f = Air(2)[0].frame;
    EXPECT_EQ(f[0], 0x88) << "QoS data";
    EXPECT_EQ(f[1] & 0x80, 0) << "no Order bit without an HT Control field";
    EXPECT_EQ(f[24], 5);
    EXPECT_EQ(Bytes(f.begin() + 26, f.end()), Bytes(frame.begin() + 24, frame.end()));
    // A reverse-direction peer changes nothing on the air: the Order bit stays clear.
    ap_->ClientStatusFlags |= fCLIENT_STATUS_RDG_CAPABLE;
    ASSERT_EQ(Send(frame, 2, [](PXCU u) { u->UserPriority = 5; }), NDIS_STATUS_SUCCESS);
    Drain(2);
    ASSERT_EQ(Air(2).size(), 2u);
    EXPECT_EQ(Air(2)[1].frame[1] & 0x80, 0);
    EXPECT_EQ(Air(2)[1].frame.size(), f.size());
}

TEST_F(HardTransmit, BlockAckStartsOnlyAtRatesThatAggregate) {
    struct Case {
        UCHAR bw;
        ULONG mcs;
        bool starts;
    } const cases[] = {{BW_20, 0, false}, {BW_20, 1, false}, {BW_20, 2, true},
                       {BW_40, 0, false}, {BW_40, 1, true},  {BW_80, 0, true}};
    constexpr UCHAR kTid = 3, kSlot = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE("bandwidth " + std::to_string(c.bw) + ", MCS " + std::to_string(c.mcs));
        pPort->BBPCurrentBW = c.bw;
        ap_->TxPhyCfg = 0;
        WRITE_PHY_CFG_MODE(pAd, &ap_->TxPhyCfg, MODE_HTMIX);
        WRITE_PHY_CFG_MCS(pAd, &ap_->TxPhyCfg, c.mcs);
        ap_->TXAutoBAbitmap = 1u << kTid;
        ap_->BAOriWcidArray[kTid] = kSlot;
        pPort->BATable.BAOriEntry[kSlot].ORI_BA_Status = Originator_Free;
        ASSERT_EQ(Send(ToAp(kPeer, 40, 3), 0, [](PXCU u) { u->UserPriority = kTid; }), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->BATable.BAOriEntry[kSlot].ORI_BA_Status, c.starts ? Originator_WaitAdd : Originator_Free);
        EXPECT_EQ(ap_->TXAutoBAbitmap, c.starts ? 0u : (1u << kTid));
    }
    // A group-addressed frame while no infrastructure link is up starts nothing.
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    pPort->BBPCurrentBW = BW_40;
    ap_->TXAutoBAbitmap = 1u << kTid;
    pPort->BATable.BAOriEntry[kSlot].ORI_BA_Status = Originator_Free;
    ASSERT_EQ(Send(ToAp(kxtest::kBroadcast, 40, 4), 0, [](PXCU u) { u->UserPriority = kTid; }), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->BATable.BAOriEntry[kSlot].ORI_BA_Status, Originator_Free);
    Drain(0);
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

// An established originator is torn down by a frame of its own TID at a rate that does not aggregate, and
// left alone by a frame of another TID without block ack at that rate.
TEST_F(HardTransmit, BlockAckTornDownOnlyByItsOwnTidAtARateThatDoesNotAggregate) {
    constexpr UCHAR kBaTid = 5, kOtherTid = 3, kSlot = 6;
    pPort->BBPCurrentBW = BW_20;
    ap_->TxPhyCfg = 0;
    WRITE_PHY_CFG_MODE(pAd, &ap_->TxPhyCfg, MODE_HTMIX);
    WRITE_PHY_CFG_MCS(pAd, &ap_->TxPhyCfg, 0);
    ap_->TXAutoBAbitmap = 0;
    ap_->TXBAbitmap = 1u << kBaTid;
    ap_->BAOriWcidArray[kBaTid] = kSlot;
    BA_ORI_ENTRY& ba = pPort->BATable.BAOriEntry[kSlot];
    ba.TID = kBaTid;
    ba.Wcid = ap_->wcid;
    ba.ORI_BA_Status = Originator_Established;
    const struct {
        UCHAR tid;
        bool torn;
    } cases[] = {{kOtherTid, false}, {kBaTid, true}};
    USHORT seq = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tid));
        ASSERT_EQ(Send(ToAp(kPeer, 40, seq++), 0, [&c](PXCU u) { u->UserPriority = c.tid; }), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(ba.ORI_BA_Status != Originator_Established, c.torn);
    }
}

// Protection decisions, with the chip encrypting by the key of the access point's client-table entry.
TEST_F(HardTransmit, ProtectionByCipherKeyAndExemption) {
    struct Case {
        const char* name;
        ULONG cipher;  // pairwise = group = WepStatus
        UCHAR keyAlg;  // 0: no key installed
        UCHAR keyLen;
        bool groupA1;  // the frame goes to a group Address 1 (no ToDS)
        USHORT exemption;
        NDIS_STATUS status;
        bool protectedOnAir;
    } const cases[] = {
        {"WEP-104 without a key, unicast: refused", DOT11_CIPHER_ALGO_WEP104, 0, 0, false, 0, NDIS_STATUS_NOT_ACCEPTED,
         false},
        {"WEP-104 without a key, broadcast: sent in the clear", DOT11_CIPHER_ALGO_WEP104, 0, 0, true, 0,
         NDIS_STATUS_SUCCESS, false},
        {"WEP-104 key, exemption 0: protected", DOT11_CIPHER_ALGO_WEP104, CIPHER_WEP128, 13, false, 0,
         NDIS_STATUS_SUCCESS, true},
        {"WEP-104 key, exemption 1: always exempt", DOT11_CIPHER_ALGO_WEP104, CIPHER_WEP128, 13, false, 1,
         NDIS_STATUS_SUCCESS, false},
        {"WEP-104 key, exemption 2 without a key-mapping key: exempt", DOT11_CIPHER_ALGO_WEP104, CIPHER_WEP128, 13,
         false, 2, NDIS_STATUS_SUCCESS, false},
        {"no cipher: clear", DOT11_CIPHER_ALGO_NONE, 0, 0, false, 0, NDIS_STATUS_SUCCESS, false},
    };
    DOT11_EXTSTA_SEND_CONTEXT context{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = c.cipher;
        pPort->PortCfg.DefaultKeyId = 1;
        pPort->SharedKey[1] = CIPHER_KEY{};
        if (c.keyAlg != 0) InstallKey(c.keyAlg, 1, c.keyLen, 0x21);
        context.usExemptionActionType = c.exemption;
        const Bytes frame =
            c.groupA1 ? kxtest::Header(0x08, 0x00, kxtest::kBroadcast, kxtest::kStation, kxtest::kAccessPoint, 9)
                      : ToAp(kPeer, 64, 5);
        Bytes f = frame;
        if (c.groupA1) f.insert(f.end(), 64, 0x5C);
        const size_t before = Air().size();
        EXPECT_EQ(Send(f, 0, [&](PXCU u) { u->pSendContext = &context; }), c.status);
        Drain(0);
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(Air().size(), before);
            continue;
        }
        ASSERT_EQ(Air().size(), before + 1);
        const Bytes& air = Air().back().frame;
        EXPECT_EQ((air[1] & 0x40) != 0, c.protectedOnAir);
        EXPECT_EQ(air.size(), f.size() + (c.protectedOnAir ? 8u : 0u));
    }
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

// Data to a CCMP and a TKIP peer leaves the air protected by the chip. tshark decrypts the CCMP frame with the
// temporal key; the TKIP frame (whose temporal key tshark does not take) is opened with the simulator's TKIP
// (IEEE 802.11 12.5.2, checked against the standard's vectors in tests/sim) and its Michael MIC checked.
TEST_F(HardTransmit, CcmpAndTkipPeersGetFramesProtectedWithTheirKeys) {
    OpenAir("protected", 1);
    pAd->StaCfg.PortSecured = 1;
    // CCMP.
    pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    InstallKey(CIPHER_AES, 0, 16, 0x30);
    const std::string ccmpKey = Hex(pPort->SharedKey[0].Key, 16);
    const Bytes first = ToAp(kPeer, 200, 1, 1);
    ASSERT_EQ(Send(first), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 1u) << (Violations().empty() ? "" : Violations().front());
    EXPECT_EQ(Air()[0].frame[1] & 0x40, 0x40);
    EXPECT_EQ(Air()[0].frame.size(), first.size() + 16);
    // TKIP.
    pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_TKIP;
    InstallKey(CIPHER_TKIP, 0, 16, 0x50);
    const CIPHER_KEY tkip = pPort->SharedKey[0];
    const Bytes second = ToAp(kPeer, 300, 2, 2);
    ASSERT_EQ(Send(second), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 2u) << (Violations().empty() ? "" : Violations().front());
    CloseAir();
    EXPECT_TRUE(Violations().empty()) << Violations().front();
    const Bytes& air = Air()[1].frame;
    EXPECT_EQ(air[1] & 0x40, 0x40);
    EXPECT_EQ(air.size(), second.size() + 20) << "IV and extended IV, Michael MIC, ICV";
    uint64_t tsc = 0;
    const auto opened = kxpeer::TkipDecrypt(Bytes(tkip.Key, tkip.Key + 16), air, &tsc);
    ASSERT_TRUE(opened.has_value()) << "the ICV checks out";
    const Bytes body(second.begin() + 24, second.end());
    ASSERT_EQ(opened->size(), body.size() + 8);
    EXPECT_EQ(Bytes(opened->begin(), opened->end() - 8), body);
    Mac sa, da;
    std::memcpy(sa.data(), kxtest::kStation.data(), 6);
    std::memcpy(da.data(), kPeer.data(), 6);
    EXPECT_EQ(Bytes(opened->end() - 8, opened->end()),
              kxpeer::Michael(Bytes(tkip.TxMic, tkip.TxMic + 8), kxpeer::MichaelInput(da, sa, 0, body)));
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string out =
        kxtest::RunCommand("tshark -n -r " + pcap_ + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"tk\",\"" +
                           ccmpKey + "\"' -Y 'frame.number == 1' -T fields -e data.data 2>/dev/null");
    EXPECT_EQ(out, Hex(first.data() + 32, first.size() - 32) + "\n");
}

// Host CCMP under 802.11w. The oracle is the simulator's CCMP (OpenSSL's AES-CCM), first checked against
// the CCMP test vector of IEEE 802.11-2020 Annex J.6.4; the driver's frame must then be the oracle's
// encapsulation of the same frame with the same key and packet number, and the chip sends it as it is.
TEST_F(HardTransmit, HostCcmpUnder80211wMatchesTheCcmpOracle) {
    const Bytes tk = {0xc9, 0x7c, 0x1f, 0x67, 0xce, 0x37, 0x11, 0x85, 0x51, 0x4a, 0x8a, 0x19, 0xf2, 0xbd, 0xd5, 0x2f};
    const uint64_t pn = 0xB5039776E70Cull;
    const Bytes header = {0x08, 0x48, 0xc3, 0x2c, 0x0f, 0xd2, 0xe1, 0x28, 0xa5, 0x7c, 0x50, 0x30,
                          0xf1, 0x84, 0x44, 0x08, 0xab, 0xae, 0xa5, 0xb8, 0xfc, 0xba, 0x80, 0x33};
    const Bytes plain = {0xf8, 0xba, 0x1a, 0x55, 0xd0, 0x2f, 0x85, 0xae, 0x96, 0x7b,
                         0xb6, 0x2f, 0xb6, 0xcd, 0xa8, 0xeb, 0x7e, 0x78, 0xa0, 0x50};
    const Bytes vectorBody = {0x0c, 0xe7, 0x00, 0x20, 0x76, 0x97, 0x03, 0xb5, 0xf3, 0xd0, 0xa2, 0xfe,
                              0x9a, 0x3d, 0xbf, 0x23, 0x42, 0xa6, 0x43, 0xe4, 0x32, 0x46, 0xe8, 0x0c,
                              0x3c, 0x04, 0xd0, 0x19, 0x78, 0x45, 0xce, 0x0b, 0x16, 0xf9, 0x76, 0x23};
    const Bytes vector = kxpeer::CcmpEncrypt(tk, header, plain, pn, 0);
    ASSERT_EQ(Bytes(vector.begin() + 24, vector.end()), vectorBody) << "the oracle reproduces the test vector";

    pAd->PmfCfg.RSNCapability = 0x80;
    pPort->PortCfg.ApRsnCapability = 0x80;
    pAd->StaCfg.PortSecured = 1;
    pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    CIPHER_KEY& k = pPort->SharedKey[0];
    k = CIPHER_KEY{};
    k.CipherAlg = CIPHER_AES;
    k.KeyLen = 16;
    std::memcpy(k.Key, tk.data(), 16);
    for (int i = 0; i < 6; ++i) k.TxTsc[i] = static_cast<UCHAR>(pn >> (8 * i));
    // The same key in the chip's entry: the chip opens what the host protected.
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, ap_->wcid, 1, &k, kxtest::kAccessPoint.data()),
              NDIS_STATUS_SUCCESS);
    struct Case {
        const char* name;
        bool qos;
        size_t payload;
    } const cases[] = {{"plain data", false, 20}, {"QoS data", true, 333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.qos) Wmm();
        const Bytes frame = ToAp(kPeer, c.payload, 9);
        const size_t before = Air().size();
        const uint64_t usedPn = pn + before;
        ASSERT_EQ(Send(frame, 0, [](PXCU u) { u->UserPriority = 6; }), NDIS_STATUS_SUCCESS);
        Drain(0);
        ASSERT_EQ(Air().size(), before + 1);
        const Bytes& air = Air().back().frame;
        EXPECT_FALSE(Air().back().protectedFrame) << "the chip is not asked to protect it again";
        const size_t hl = c.qos ? 26 : 24;
        ASSERT_GT(air.size(), hl);
        const Bytes airHeader(air.begin(), air.begin() + hl);
        const Bytes expected = kxpeer::CcmpEncrypt(tk, airHeader, Bytes(frame.begin() + 24, frame.end()), usedPn, 0);
        EXPECT_EQ(air, expected);
        EXPECT_EQ(air[1] & 0x40, 0x40);
    }
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

// Under 802.11w the host protects: an exempt frame (exemption action 1) goes in the clear, whole and without
// the Protected bit; a frame whose key slot is empty is refused, never sent in the clear with the bit set; a
// frame the OS marked protected on an open link goes without the bit. What the access point's side sees is
// read from the air (opened with the simulator's CCMP), and the chip reports any frame it did not encrypt
// whose Protected bit is set and that does not open under its entry's key.
TEST_F(HardTransmit, HostCcmpUnder80211wSendsExemptFramesWholeAndNeverAClearFrameMarkedProtected) {
    pAd->PmfCfg.RSNCapability = 0x80;
    pPort->PortCfg.ApRsnCapability = 0x80;
    pAd->StaCfg.PortSecured = 1;
    InstallKey(CIPHER_AES, 0, 16, 0x61);
    const Bytes tk(pPort->SharedKey[0].Key, pPort->SharedKey[0].Key + 16);
    DOT11_EXTSTA_SEND_CONTEXT context{};
    struct Case {
        const char* name;
        ULONG cipher;  // pairwise = group = WepStatus
        USHORT exemption;
        bool emptySlot;    // the port's key slot 0 emptied (the chip keeps its key)
        bool osProtected;  // the operating system's header has the Protected bit set
        NDIS_STATUS status;
        bool protectedOnAir;
    } const cases[] = {
        {"exemption 0: protected by the host", DOT11_CIPHER_ALGO_CCMP, 0, false, false, NDIS_STATUS_SUCCESS, true},
        {"exemption 1: in the clear, every byte", DOT11_CIPHER_ALGO_CCMP, 1, false, false, NDIS_STATUS_SUCCESS, false},
        {"exemption 1, the OS's Protected bit set: in the clear without it", DOT11_CIPHER_ALGO_CCMP, 1, false, true,
         NDIS_STATUS_SUCCESS, false},
        {"key slot empty: refused", DOT11_CIPHER_ALGO_CCMP, 0, true, false, NDIS_STATUS_NOT_ACCEPTED, false},
        {"open link, the OS's Protected bit set: in the clear without it", DOT11_CIPHER_ALGO_NONE, 0, false, true,
         NDIS_STATUS_SUCCESS, false},
    };
    const CIPHER_KEY key = pPort->SharedKey[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = c.cipher;
        pPort->SharedKey[0] = c.emptySlot ? CIPHER_KEY{} : key;
        context.usExemptionActionType = c.exemption;
        Bytes frame = ToAp(kPeer, 100, 11);
        if (c.osProtected) frame[1] |= 0x40;
        const Bytes body(frame.begin() + 24, frame.end());
        const size_t before = Air().size();
        EXPECT_EQ(Send(frame, 0, [&](PXCU u) { u->pSendContext = &context; }), c.status);
        Drain(0);
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(Air().size(), before) << "nothing on the air";
            continue;
        }
        ASSERT_EQ(Air().size(), before + 1);
        const Bytes& air = Air().back().frame;
        EXPECT_FALSE(Air().back().protectedFrame) << "the chip is not asked to protect";
        EXPECT_EQ((air[1] & 0x40) != 0, c.protectedOnAir);
        if (c.protectedOnAir) {
            const auto opened = kxpeer::CcmpDecrypt(tk, air);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(*opened, body);
        } else {
            EXPECT_EQ(Bytes(air.begin() + 24, air.end()), body) << "the whole payload, in the clear";
        }
    }
    pPort->SharedKey[0] = key;
    EXPECT_TRUE(Violations().empty()) << Violations().front();

    // The chip's own check, on records it is handed: a host-protected frame must open under the entry's key.
    Bytes clear = ToAp(kPeer, 40, 12);
    clear[1] |= 0x40;
    const Bytes header(clear.begin(), clear.begin() + 24);
    const Bytes plain(clear.begin() + 24, clear.end());
    Bytes otherKey = tk;
    otherKey[0] ^= 1;
    struct Record {
        const char* name;
        Bytes frame;
        uint8_t wcid;
        bool flagged;
    } const records[] = {
        {"CCMP under the entry's key", kxpeer::CcmpEncrypt(tk, header, plain, 77, 0), ap_->wcid, false},
        {"the clear frame with the Protected bit", clear, ap_->wcid, true},
        {"CCMP under another key", kxpeer::CcmpEncrypt(otherKey, header, plain, 77, 0), ap_->wcid, true},
        {"an entry without a key", kxpeer::CcmpEncrypt(tk, header, plain, 77, 0), 9, true},
    };
    for (const Record& r : records) {
        kxdev::TxFrameRecord f;
        f.frame = r.frame;
        f.wcid = r.wcid;
        EXPECT_EQ(!kxdev::CheckHostProtection(f, device_->Chip().Wtbl()).empty(), r.flagged) << r.name;
    }
}

// Sequence numbers: each TID's QoS frames count up from the access point's counter of that TID (wrapping
// at 4,096), a plain data frame (EAPOL) takes the shared counter; the chip reports a frame that
// repeats a number of its counter without the Retry bit (a counter wound back here stands for the fault).
TEST_F(HardTransmit, QosFramesNumberPerTidAndTheChipReportsARepeatedNumber) {
    Wmm();
    ap_->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
    ap_->TxSeq[1] = 40;
    ap_->TxSeq[6] = 4095;
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    Bytes eapol = ToAp(kxtest::kAccessPoint, 95, 4);
    eapol[30] = 0x88;
    eapol[31] = 0x8E;
    ap_->bHTCapable = TRUE;  // EAPOL to an HT and WMM peer goes as plain data
    struct Step {
        Bytes frame;
        UCHAR tid;
        unsigned seq;  // expected on the air
    } const steps[] = {
        {ToAp(kPeer, 60, 1), 1, 40},
        {ToAp(kPeer, 60, 2), 6, 4095},
        {ToAp(kPeer, 60, 3), 1, 41},
        {eapol, 6, (shared + 1) & 0xFFF},
        {ToAp(kPeer, 60, 5), 6, 0},
        // A group destination behind the access point: Address 1 is the access point, so TID 1's counter.
        {ToAp({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, 60, 6), 1, 42},
        {ToAp(kPeer, 60, 7), 1, 43},
    };
    for (const Step& st : steps)
        ASSERT_EQ(Send(st.frame, 0, [&](PXCU u) { u->UserPriority = st.tid; }), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(SeqOf(Air()[i].frame), steps[i].seq);
        EXPECT_EQ(Air()[i].frame[22] & 0x0F, 0) << "fragment number";
    }
    EXPECT_EQ(ap_->TxSeq[1], 44);
    EXPECT_EQ(ap_->TxSeq[6], 1);
    EXPECT_EQ(pAd->pTxCfg->MgmtSequence, (shared + 1) & 0xFFF) << "only the EAPOL frame took a shared number";
    EXPECT_TRUE(Violations().empty()) << Violations().front();

    // The counter of TID 1 wound back by one: the next frame repeats 43, which the chip reports.
    ap_->TxSeq[1] = 43;
    ASSERT_EQ(Send(ToAp(kPeer, 60, 8), 0, [](PXCU u) { u->UserPriority = 1; }), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Violations().size(), 1u);
    EXPECT_NE(Violations()[0].find("sequence number 43"), std::string::npos) << Violations()[0];
    EXPECT_NE(Violations()[0].find("TID 1"), std::string::npos) << Violations()[0];
}

TEST_F(HardTransmit, KeyInstallationRequeuesDataAtTheTail) {
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[1];
    const Bytes first80 = ToAp(kPeer, 80, 1, 1), second80 = ToAp(kPeer, 80, 2, 2);
    ASSERT_TRUE(Queue(first80, 1));
    ASSERT_TRUE(Queue(second80, 1));
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    PXCU first = q->Head;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    const ULONG refusals = pAd->pHifCfg->TxKeyInstallRefusals;
    NdisCommonUsbDeQueuePacket(pAd, 1);
    EXPECT_EQ(q->Number, 2u);
    EXPECT_EQ(q->Tail, first) << "back at the tail";
    EXPECT_EQ(pAd->pHifCfg->TxKeyInstallRefusals, refusals + 1);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    NdisCommonUsbDeQueuePacket(pAd, 1);
    Drain(1);
    ASSERT_EQ(Air(1).size(), 2u);
    EXPECT_EQ(Body(Air(1)[0].frame), Body(second80)) << "the second frame went first";
    EXPECT_EQ(Body(Air(1)[1].frame), Body(first80));
    // The refused frame took no number: the two carry the next two of the shared counter, in air order.
    EXPECT_EQ(SeqOf(Air(1)[0].frame), (shared + 1) & 0xFFF);
    EXPECT_EQ(SeqOf(Air(1)[1].frame), (shared + 2) & 0xFFF);
}

TEST_F(HardTransmit, EapolToAnHtWmmAccessPointGoesAsPlainData) {
    Wmm();
    ap_->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
    ap_->bHTCapable = TRUE;
    Bytes eapol = ToAp(kxtest::kAccessPoint, 95, 4);
    eapol[30] = 0x88;
    eapol[31] = 0x8E;
    ASSERT_EQ(Send(eapol), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Send(ToAp(kxtest::kAccessPoint, 95, 5)), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 2u);
    EXPECT_EQ(Air()[0].frame[0], 0x08) << "EAPOL: plain data";
    EXPECT_EQ(Air()[1].frame[0], 0x88) << "other data: QoS";
}

// A station port sends under its access point's entry: without one (no entry of that role in the port's
// list) a data frame is refused and nothing reaches the chip, never sent under another entry's index (the
// broadcast entry's 0); with it back the frame goes under the access point's index.
TEST_F(HardTransmit, WithoutAnAccessPointEntryDataIsRefusedAndNotSentUnderAnotherIndex) {
    const USHORT role = ap_->WlanIdxRole;
    ap_->WlanIdxRole = ROLE_WLANIDX_CLIENT;
    EXPECT_EQ(Send(ToAp(kxtest::kAccessPoint, 60, 1)), STATUS_UNSUCCESSFUL);
    ap_->WlanIdxRole = role;
    ASSERT_EQ(Send(ToAp(kxtest::kAccessPoint, 60, 2)), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 1u) << "only the frame sent with the entry in place";
    EXPECT_EQ(Air()[0].wcid, ap_->wcid);
    EXPECT_EQ(Body(Air()[0].frame), Body(ToAp(kxtest::kAccessPoint, 60, 2)));
}

TEST_F(HardTransmit, BroadcastDhcpGoesAtTheLowestRateOfTheBand) {
    // A DHCP discover (IPv4, UDP 68 -> 67) to the broadcast address; its Duration shows the rate index.
    Bytes dhcp = ToAp(kxtest::kBroadcast, 0, 6);
    dhcp[30] = 0x08;
    dhcp[31] = 0x00;
    Bytes ip(28, 0);
    ip[0] = 0x45;
    ip[9] = 17;
    ip[21] = 68;
    ip[23] = 67;
    dhcp.insert(dhcp.end(), ip.begin(), ip.end());
    dhcp.insert(dhcp.end(), 240, 0);
    for (UCHAR i = 0; i < 12; ++i) pPort->CommonCfg.ExpectedAckRate[i] = i;
    struct {
        UCHAR channel;
        UCHAR rateIdx;
    } const cases[] = {{6, 0}, {36, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel));
        pPort->Channel = c.channel;
        ASSERT_EQ(Send(dhcp), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->pHifCfg->TxContext[0].LastRateIdx, c.rateIdx);
    }
}

TEST_F(HardTransmit, AFullRingKeepsTheFrameWholeAndAtTheHead) {
    pPort->CommonCfg.FragmentThreshold = 500;
    HT_TX_CONTEXT* c = &pAd->pHifCfg->TxContext[3];
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[3];
    struct Case {
        const char* name;
        ULONG write, next;
        size_t payload;
        bool written;
    } const cases[] = {
        {"writer 1,000, reader 20,000", 1000, 20000, 100, false},
        {"room for one fragment only", 100000, 100000 + 0x8000 + 64, 1400, false},
        {"the same place, one entry", 100000, 100000 + 0x8000 + 64, 100, true},
        {"last segment, reader in the first", 0x69000 + 4, 1000, 100, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->CurWritePosition = c->ENextBulkOutPosition = k.write;
        c->NextBulkOutPosition = k.next;
        pAd->pHifCfg->BulkFlags = 0;
        const Bytes before(c->TransferBuffer + k.write, c->TransferBuffer + k.write + 2048);
        ASSERT_TRUE(Queue(ToAp(kPeer, k.payload, 7), 3));
        PXCU u = q->Head;
        NdisCommonUsbDeQueuePacket(pAd, 3);
        if (k.written) {
            EXPECT_EQ(q->Number, 0u);
            EXPECT_NE(c->CurWritePosition, k.write);
        } else {
            EXPECT_EQ(q->Number, 1u);
            EXPECT_EQ(q->Head, u) << "back at the head";
            EXPECT_EQ(c->CurWritePosition, k.write);
            EXPECT_EQ(c->bCurWriting, 0);
            EXPECT_NE(pAd->pHifCfg->BulkFlags & (fBULK_RING_NEW_FRAMES << 3), 0u);
            EXPECT_EQ(Bytes(c->TransferBuffer + k.write, c->TransferBuffer + k.write + 2048), before)
                << "nothing written";
            NdisAcquireSpinLock(&pAd->pTxCfg->TxSwQueueLock[3]);
            PXCU back = XmitQueueRemoveHead(q);
            NdisReleaseSpinLock(&pAd->pTxCfg->TxSwQueueLock[3]);
            PlatformCompleteTxPacket(pAd, back, NDIS_STATUS_SUCCESS);
        }
    }
    c->CurWritePosition = c->NextBulkOutPosition = c->ENextBulkOutPosition = 0;
}

TEST_F(HardTransmit, AUnitWithAMissingBufferIsDroppedAndTheRunGoesOn) {
    TX_SW_QUEUE* q = &pAd->pTxCfg->TxSwQueue[2];
    ASSERT_TRUE(Queue(ToAp(kPeer, 300, 1, 1), 2));
    q->Head->BufList[1].pVa = nullptr;
    const Bytes second = ToAp(kPeer, 300, 2, 2);
    ASSERT_TRUE(Queue(second, 2));
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    const ULONG idle = pAd->pTxCfg->XcuIdelQueue.Number;
    const ULONG at = pAd->pHifCfg->TxContext[2].CurWritePosition;
    NdisCommonUsbDeQueuePacket(pAd, 2);
    EXPECT_EQ(q->Number, 0u);
    EXPECT_EQ(pAd->pTxCfg->XcuIdelQueue.Number, idle + 2);  // both units are back in the pool
    EXPECT_EQ(pAd->pHifCfg->TxContext[2].bCurWriting, 0);
    Drain(2);
    ASSERT_EQ(Air(2).size(), 1u) << "only the second frame is sent";
    EXPECT_EQ(Body(Air(2)[0].frame), Body(second));
    EXPECT_EQ(SeqOf(Air(2)[0].frame), (shared + 1) & 0xFFF) << "the dropped unit took no number";
    EXPECT_NE(pAd->pHifCfg->TxContext[2].CurWritePosition, at);
    EXPECT_EQ(IdleUnits(), kUnits);
}

}  // namespace test_hard_transmit

namespace test_hard_transmit {

// A unit in the Ethernet format (ostrel's SendPackets: its own 802.11 header, its own LLC/SNAP header, the
// Ethernet frame in the buffers behind them) goes on the air as the 802.11 header, the LLC/SNAP header,
// the EtherType and what followed the Ethernet header; no byte of the Ethernet header itself is sent.
TEST_F(HardTransmit, AnEthernetUnitGoesAsHeaderSnapTypeAndPayload) {
    struct Case {
        const char* name;
        USHORT type;
        Bytes llc;
        size_t split;  // the Ethernet frame's first buffer length (0: one buffer)
    };
    const Case cases[] = {
        {"IPv4, RFC 1042", 0x0800, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}, 0},
        {"IPX, bridge tunnel", 0x8137, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8}, 0},
        {"ARP over two buffers", 0x0806, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes eth(kPeer.begin(), kPeer.end());
        eth.insert(eth.end(), kxtest::kStation.begin(), kxtest::kStation.end());
        eth.push_back(static_cast<UCHAR>(c.type >> 8));
        eth.push_back(static_cast<UCHAR>(c.type));
        for (int i = 0; i < 60; ++i) eth.push_back(static_cast<UCHAR>(0x30 + i));
        const size_t before = Air().size();
        ASSERT_EQ(Send(ToAp(kPeer, 60, 9), 0,
                       [&](PXCU u) {
                           u->FrameFormat = XCU_FORMAT_802_3;
                           std::memcpy(u->LlcBuf, c.llc.data(), 6);
                           u->bLlcPresent = TRUE;
                           u->BufList[1] = XCU_BUF{u->LlcBuf, 6, nullptr};
                           if (c.split == 0) {
                               u->BufList[2] = XCU_BUF{eth.data(), static_cast<ULONG>(eth.size()), nullptr};
                               u->BufCount = 3;
                           } else {
                               u->BufList[2] = XCU_BUF{eth.data(), static_cast<ULONG>(c.split), nullptr};
                               u->BufList[3] =
                                   XCU_BUF{eth.data() + c.split, static_cast<ULONG>(eth.size() - c.split), nullptr};
                               u->BufCount = 4;
                           }
                           u->FrameLength = static_cast<ULONG>(eth.size());
                       }),
                  NDIS_STATUS_SUCCESS);
        Drain(0);
        ASSERT_EQ(Air().size(), before + 1);
        const Bytes& f = Air().back().frame;
        Bytes expected = c.llc;
        expected.insert(expected.end(), eth.begin() + 12, eth.end());
        ASSERT_GE(f.size(), 24u);
        EXPECT_EQ(Bytes(f.begin() + 24, f.end()), expected);
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10),
                  Bytes(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end()));
    }
}

}  // namespace test_hard_transmit

namespace test_hard_transmit {

// An ad hoc data frame (no DS bits) from the station to `da` in the cell kxtest::kAccessPoint names.
Bytes InCell(const Mac& da, size_t payload, uint32_t seed) {
    Bytes b = ToAp(da, payload, seed);
    b[1] = 0x00;
    std::copy(da.begin(), da.end(), b.begin() + 4);
    std::copy(kxtest::kAccessPoint.begin(), kxtest::kAccessPoint.end(), b.begin() + 16);
    return b;
}

// On an ad hoc port a group frame goes under the WLAN index of the slowest valid peer (the rate of its
// transmit PHY configuration, long guard interval), so that every peer can take it; an invalid entry and
// the broadcast entry do not count, and without any peer the frame keeps the role-1 index. A unicast frame
// goes to its peer's entry and raises the peer's count of frames sent (what the one-second work ranks the
// peers by); a group frame, EAPOL and ARP do not.
TEST_F(HardTransmit, AdHocGroupFramesTakeTheSlowestPeerAndUnicastCountsPerPeer) {
    pPort->OpStatusFlags = (pPort->OpStatusFlags & ~fOP_STATUS_INFRA_ON) | fOP_STATUS_ADHOC_ON;
    const UCHAR role1 = MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP);
    const Mac kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
    // No peer yet: the role-1 index stays.
    ASSERT_EQ(Send(InCell(kGroup, 40, 1)), NDIS_STATUS_SUCCESS);
    struct Peer {
        Mac mac;
        UCHAR mode, mcs, bw;
        UCHAR valid;
        PMAC_TAB_ENTRY e = nullptr;
    };
    Peer peers[] = {
        {{0x02, 0x11, 0, 0, 0, 1}, MODE_HTMIX, 7, BW_40, 1},  // 135 Mb/s
        {{0x02, 0x11, 0, 0, 0, 2}, MODE_OFDM, 2, BW_20, 1},   // 12 Mb/s: the slowest valid peer
        {{0x02, 0x11, 0, 0, 0, 3}, MODE_CCK, 0, BW_20, 0},    // 1 Mb/s, but not valid
        {{0x02, 0x11, 0, 0, 0, 4}, MODE_HTMIX, 1, BW_20, 1},  // 13 Mb/s
    };
    for (Peer& p : peers) {
        p.e = MacTableInsertEntry(pAd, pPort, p.mac.data(), FALSE);
        ASSERT_NE(p.e, nullptr);
        p.e->ValidAsCLI = p.valid;
        WRITE_PHY_CFG_MODE(pAd, &p.e->TxPhyCfg, p.mode);
        WRITE_PHY_CFG_MCS(pAd, &p.e->TxPhyCfg, p.mcs);
        WRITE_PHY_CFG_BW(pAd, &p.e->TxPhyCfg, p.bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &p.e->TxPhyCfg, 1);  // the search reads the long guard interval
        p.e->TxCountInPeriod = 0;
    }
    Bytes eapol = InCell(peers[0].mac, 95, 4);
    eapol[30] = 0x88;
    eapol[31] = 0x8E;
    const Bytes sent[] = {InCell(kGroup, 40, 2),       InCell(peers[0].mac, 40, 3),
                          InCell(peers[0].mac, 40, 5), eapol,
                          InCell(peers[3].mac, 40, 6), InCell(kxtest::kBroadcast, 40, 7)};
    for (const Bytes& f : sent) ASSERT_EQ(Send(f), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 1 + std::size(sent));
    const UCHAR want[] = {
        role1,           peers[1].e->wcid, peers[0].e->wcid, peers[0].e->wcid, peers[0].e->wcid, peers[3].e->wcid,
        peers[1].e->wcid};
    for (size_t i = 0; i < Air().size(); ++i) EXPECT_EQ(Air()[i].wcid, want[i]) << "frame " << i;
    EXPECT_EQ(peers[0].e->TxCountInPeriod, 2u) << "two data frames; EAPOL not counted";
    EXPECT_EQ(peers[1].e->TxCountInPeriod, 0u) << "group frames are not counted";
    EXPECT_EQ(peers[3].e->TxCountInPeriod, 1u);

    // Every peer at the top of the rate table: none is below the search's start, the role-1 index stays.
    for (Peer& p : peers) {
        WRITE_PHY_CFG_MODE(pAd, &p.e->TxPhyCfg, MODE_HTGREENFIELD);
        WRITE_PHY_CFG_MCS(pAd, &p.e->TxPhyCfg, 15);
        WRITE_PHY_CFG_BW(pAd, &p.e->TxPhyCfg, BW_40);
    }
    EXPECT_EQ(XmitLowestRateWcid(pAd, pPort, role1), role1);
    WRITE_PHY_CFG_MCS(pAd, &peers[3].e->TxPhyCfg, 14);
    EXPECT_EQ(XmitLowestRateWcid(pAd, pPort, role1), peers[3].e->wcid) << "514 Mb/s counts (below 572)";
}

// A frame to a WMM-capable direct-link (TDLS) peer is QoS data even when the link to the access point has
// no WMM; to a peer without WMM it stays plain data.
TEST_F(HardTransmit, ATdlsPeerWithWmmGetsQosDataOnALinkWithout) {
    pPort->DLSCapable = TRUE;
    pPort->DirectMode = 1;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    pPort->OpStatusFlags &= ~fOP_STATUS_WMM_INUSED;
    PMAC_TAB_ENTRY peer = TdlsPeerConnected();
    ASSERT_NE(peer, nullptr);
    for (const bool wmm : {true, false}) {
        SCOPED_TRACE(wmm ? "WMM peer" : "peer without WMM");
        if (wmm) {
            peer->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
        } else {
            peer->ClientStatusFlags &= ~fCLIENT_STATUS_WMM_CAPABLE;
        }
        frames_[kxtest::EndpointOfPipe(0)].clear();
        ASSERT_EQ(Send(ToAp(kPeer, 60, 9), 0,
                       [](PXCU u) {
                           u->UserPriority = 5;
                           u->Source = XCU_SOURCE_NDIS;  // a frame of the operating system's
                       }),
                  NDIS_STATUS_SUCCESS);
        Drain(0);
        ASSERT_EQ(Air().size(), 1u);
        const Bytes& f = Air()[0].frame;
        EXPECT_EQ(f[1] & 0x03, 0) << "direct: no DS bits";
        EXPECT_TRUE(std::equal(kPeer.begin(), kPeer.end(), f.begin() + 4)) << "Address 1 = the peer";
        EXPECT_EQ(Air()[0].wcid, peer->wcid);
        EXPECT_EQ(f[0], wmm ? 0x88 : 0x08);
        if (wmm) {
            EXPECT_EQ(f[24] & 0x0F, 5) << "the TID";
        }
    }
}

}  // namespace test_hard_transmit

namespace test_hard_transmit {

// While a key is being installed only EAPOL passes: the handshake's own frame goes out at once, any other
// frame is refused for the dequeue to put back.
TEST_F(HardTransmit, DuringAKeyInstallationOnlyEapolPasses) {
    Bytes eapol = ToAp(kxtest::kAccessPoint, 95, 4);
    eapol[30] = 0x88;
    eapol[31] = 0x8E;
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    EXPECT_EQ(Send(ToAp(kPeer, 60, 1)), NDIS_STATUS_ADAPTER_NOT_READY);
    EXPECT_EQ(Send(eapol), NDIS_STATUS_SUCCESS);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_ADDKEY_IN_PROGRESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 1u);
    EXPECT_EQ(Body(Air()[0].frame), Body(eapol));
}

// Group-addressed QoS data (an ad hoc port with WMM) numbers from the shared counter, not from the
// receiver entry's counter of its TID; unicast QoS data to the peer takes the peer's counter.
TEST_F(HardTransmit, GroupQosDataTakesTheSharedCounter) {
    Wmm();
    pPort->OpStatusFlags = (pPort->OpStatusFlags & ~fOP_STATUS_INFRA_ON) | fOP_STATUS_ADHOC_ON | fOP_STATUS_WMM_INUSED;
    const Mac kPeerInCell = {0x02, 0x11, 0, 0, 0, 9};
    PMAC_TAB_ENTRY peer = MacTableInsertEntry(pAd, pPort, kPeerInCell.data(), FALSE);
    ASSERT_NE(peer, nullptr);
    peer->ValidAsCLI = 1;
    peer->ClientStatusFlags |= fCLIENT_STATUS_WMM_CAPABLE;
    peer->TxSeq[5] = 300;
    const unsigned shared = pAd->pTxCfg->MgmtSequence;
    auto up5 = [](PXCU u) { u->UserPriority = 5; };
    ASSERT_EQ(Send(InCell({0x01, 0x00, 0x5E, 0x00, 0x00, 0x09}, 40, 1), 0, up5), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Send(InCell(kPeerInCell, 40, 2), 0, up5), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 2u);
    EXPECT_EQ(Air()[0].frame[0], 0x88) << "group QoS data";
    EXPECT_EQ(SeqOf(Air()[0].frame), (shared + 1) & 0xFFF);
    EXPECT_EQ(SeqOf(Air()[1].frame), 300u);
    EXPECT_EQ(peer->TxSeq[5], 301);
    EXPECT_EQ(pAd->pTxCfg->MgmtSequence, (shared + 1) & 0xFFF);
}

// The host protects only when both sides are capable of management-frame protection (bit 7 of each RSN
// capability field): with either side's other bits alone the chip protects the frame as on any CCMP link.
// Under 802.11w the host protects the frames to the access point under the key it shares with it (the tests
// above); a frame on a TDLS link goes to the chip to be sealed under the link's own key in the peer's entry,
// which is what the peer opens. The chip reports a frame marked protected that it did not seal and that does
// not open under its entry's key.
TEST_F(HardTransmit, UnderMfpATdlsFrameIsSealedByTheChipUnderTheLinksKey) {
    pAd->PmfCfg.RSNCapability = 0x80;
    pPort->PortCfg.ApRsnCapability = 0x80;
    pAd->StaCfg.PortSecured = 1;
    pPort->DLSCapable = TRUE;
    pPort->DirectMode = 1;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    InstallKey(CIPHER_AES, 0, 16, 0x61);
    PMAC_TAB_ENTRY peer = TdlsPeerConnected();
    ASSERT_NE(peer, nullptr);
    // The link's key (another than the access point's) in the peer's entry, as the link's setup installs it.
    CIPHER_KEY tpk{};
    tpk.CipherAlg = CIPHER_AES;
    tpk.KeyLen = 16;
    for (int i = 0; i < 16; ++i) tpk.Key[i] = static_cast<UCHAR>(0x17 + 5 * i);
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, peer->wcid, 1, &tpk, kPeer.data()), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Send(ToAp(kPeer, 60, 9), 0, [](PXCU u) { u->Source = XCU_SOURCE_NDIS; }), NDIS_STATUS_SUCCESS);
    Drain(0);
    ASSERT_EQ(Air().size(), 1u);
    EXPECT_EQ(Air()[0].frame[1] & 0x03, 0) << "direct: no DS bits";
    EXPECT_TRUE(Air()[0].protectedFrame) << "the chip seals the direct link's frame";
    EXPECT_EQ(Air()[0].frame[1] & 0x40, 0x40);
    for (const std::string& v : Violations()) EXPECT_EQ(v.find("did not encrypt"), std::string::npos) << v;
}

TEST_F(HardTransmit, HostCcmpOnlyWhenBothSidesAreMfpCapable) {
    pAd->StaCfg.PortSecured = 1;
    pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    InstallKey(CIPHER_AES, 0, 16, 0x61);
    struct Case {
        const char* name;
        USHORT own, ap;
        bool host;  // the host protects (the chip is not asked to)
    } const cases[] = {
        {"both capable", 0x80, 0x80, true},
        {"ours without bit 7", 0x7F, 0x80, false},
        {"the access point's without bit 7", 0x80, 0x7F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->PmfCfg.RSNCapability = c.own;
        pPort->PortCfg.ApRsnCapability = c.ap;
        const size_t before = Air().size();
        ASSERT_EQ(Send(ToAp(kPeer, 60, 13), 0), NDIS_STATUS_SUCCESS);
        Drain(0);
        ASSERT_EQ(Air().size(), before + 1);
        EXPECT_EQ(Air().back().protectedFrame, !c.host);
        EXPECT_EQ(Air().back().frame[1] & 0x40, 0x40) << "protected either way";
    }
    EXPECT_TRUE(Violations().empty()) << Violations().front();
}

}  // namespace test_hard_transmit
