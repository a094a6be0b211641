// ostrel's send side on an adapter record with its transmit units: the 802.11 header, LLC/SNAP header and
// access category each Ethernet frame gets (a table against the IEEE 802.11 / RFC 1042 / 802.1H layouts),
// the buffer limit of a unit, the DHCP/ARP classifier, and SendPackets' accounting: packets queued,
// refused or left over, each completed to NDIS exactly once with the right status, the units back idle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/ndis5/n5_xmit.h"
#include "platform/ndis/ndis51_host.h"
#include "tests/support/adapter_fixture.h"

namespace test_n5_xmit {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR kDest[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

// A packet over the given pieces of one frame (each piece its own buffer).
class Packet {
  public:
    explicit Packet(const std::vector<Bytes>& pieces) : pieces_(pieces), mdls_(pieces.size()) {
        std::memset(&packet_, 0, sizeof(packet_));
        for (size_t i = 0; i < pieces_.size(); ++i) {
            mdls_[i] = MDL{};
            mdls_[i].MappedSystemVa = pieces_[i].data();
            mdls_[i].ByteCount = static_cast<ULONG>(pieces_[i].size());
            mdls_[i].Next = i + 1 < pieces_.size() ? &mdls_[i + 1] : nullptr;
        }
        packet_.Head = mdls_.empty() ? nullptr : &mdls_[0];
    }
    PNDIS_PACKET get() { return &packet_; }

  private:
    std::vector<Bytes> pieces_;
    std::vector<MDL> mdls_;
    NDIS_PACKET packet_;
};

// An Ethernet frame to kDest from a foreign source with the EtherType and body given.
Bytes Ethernet(USHORT type, const Bytes& body) {
    Bytes f(14 + body.size(), 0);
    for (size_t i = 0; i < 6; ++i) {
        f[i] = kDest[i];
        f[6 + i] = i == 0 ? 0x02 : 0xEE;
    }
    f[12] = static_cast<UCHAR>(type >> 8);
    f[13] = static_cast<UCHAR>(type);
    for (size_t i = 0; i < body.size(); ++i) f[14 + i] = body[i];
    return f;
}
Bytes Ipv4(UCHAR tos, UCHAR protocol = 1) {
    Bytes h(28, 0);
    h[0] = 0x45;
    h[1] = tos;
    h[9] = protocol;
    return h;
}
std::vector<Bytes> Split(const Bytes& f, size_t at) {
    return {Bytes(f.begin(), f.begin() + static_cast<long>(at)), Bytes(f.begin() + static_cast<long>(at), f.end())};
}

class N5Xmit : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        kxsim::Ndis51HostReset();
        pAd->AdapterHandle = handle_;
        pAd->MiniportState = 2;  // running
        XmitAllocateTxLocks(pAd);
        ASSERT_EQ(XmitInitTransmitUnits(pAd), NDIS_STATUS_SUCCESS);
        // This build's completion of a protocol packet.
        previousOs_ = PlatformOs();
        ops_ = *previousOs_;
        ops_.pfnCompleteSendPart = &N5XmitCompleteSendPart;
        PlatformInstallOs(&ops_);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
    }
    void TearDown() override {
        PlatformInstallOs(previousOs_);
        XmitFreeTransmitUnits(pAd);
        XmitFreeTxLocks(pAd);
        kxtest::AdapterFixture::TearDown();
    }
    const PLATFORM_OS_OPS* previousOs_ = nullptr;
    PLATFORM_OS_OPS ops_{};
    ULONG Idle() const { return pAd->pTxCfg->XcuIdelQueue.Number; }
    std::vector<kxsim::Ndis51AdapterRecord::SendComplete> Completions() const {
        return kxsim::Ndis51HostAdapter(handle_).sendCompletes;
    }
    // Units the send put on the software queues, in queue order.
    std::vector<PXCU> Queued() {
        std::vector<PXCU> out;
        for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q)
            for (PXCU p = pAd->pTxCfg->TxSwQueue[q].Head; p != nullptr; p = p->Next) out.push_back(p);
        return out;
    }
};

TEST_F(N5Xmit, HeaderLlcAndAccessCategoryOfEachFrame) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        Bytes llc;  // empty: none added
        UCHAR priority, queue;
    };
    const Bytes rfc1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    const Bytes tunnel = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
    Bytes snap8023 = Ethernet(0, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
    const Bytes ip = Ipv4(0xB8);
    snap8023.insert(snap8023.end(), ip.begin(), ip.end());
    snap8023[12] = 0;
    snap8023[13] = static_cast<UCHAR>(snap8023.size() - 14);
    const Case cases[] = {
        {"ARP", {Ethernet(0x0806, Bytes(28, 1))}, rfc1042, 0, 1},
        {"IPv4 TOS 0x20", {Ethernet(0x0800, Ipv4(0x20))}, rfc1042, 1, 0},
        {"IPv4 TOS 0xB8", {Ethernet(0x0800, Ipv4(0xB8))}, rfc1042, 5, 2},
        {"IPv4 TOS 0", {Ethernet(0x0800, Ipv4(0))}, rfc1042, 0, 1},
        {"IPv4 TOS 0xE0", {Ethernet(0x0800, Ipv4(0xE0))}, rfc1042, 7, 3},
        {"IPv4, TOS in the next buffer", Split(Ethernet(0x0800, Ipv4(0xB8)), 15), rfc1042, 5, 2},
        {"the first buffer holds the Ethernet header only", Split(Ethernet(0x0800, Ipv4(0xB8)), 14), rfc1042, 5, 2},
        {"IPv6 (not IPv4)", {Ethernet(0x86DD, Bytes(40, 0x60))}, rfc1042, 0, 1},
        {"IPX", {Ethernet(0x8137, Bytes(30, 0))}, tunnel, 0, 1},
        {"AARP", {Ethernet(0x80F3, Bytes(28, 0))}, tunnel, 0, 1},
        {"802.3 with SNAP and IPv4", {snap8023}, {}, 5, 2},
        {"802.3 cut before its SNAP type", {Bytes(snap8023.begin(), snap8023.begin() + 20)}, {}, 0, 1},
        {"IPv4 with a wrong version", {Ethernet(0x0800, Bytes{0x65, 0xB8, 0, 0})}, rfc1042, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p(c.pieces);
        PXCU pXcu = XmitTakeIdleUnit(pAd);
        ASSERT_NE(pXcu, nullptr);
        ASSERT_EQ(N5XmitFillTxBuffer(pAd, p.get(), pXcu), NDIS_STATUS_SUCCESS);
        N5XmitMake80211Header(pAd, pXcu);
        const PUCHAR h = pXcu->HeaderBuf;
        EXPECT_EQ(pXcu->FrameFormat, XCU_FORMAT_802_3);
        EXPECT_EQ(h[0], 0x08) << "data, subtype 0";
        EXPECT_EQ(h[1], 0x01) << "To-DS only";
        EXPECT_EQ(0, std::memcmp(h + 4, kBssid, 6)) << "Address 1 = BSSID";
        EXPECT_EQ(0, std::memcmp(h + 10, kOwn, 6)) << "Address 2 = own address";
        EXPECT_EQ(0, std::memcmp(h + 16, kDest, 6)) << "Address 3 = Ethernet destination";
        // The header takes no sequence number: the ring writer numbers the frame (one per MSDU).
        EXPECT_EQ(h[22] | (h[23] << 8), 0) << "sequence control left to the ring writer";
        EXPECT_EQ(pXcu->BufList[1].pVa, pXcu->LlcBuf);
        EXPECT_EQ(pXcu->BufList[1].Length, c.llc.size());
        EXPECT_EQ(pXcu->bLlcPresent != 0, !c.llc.empty());
        if (!c.llc.empty()) {
            EXPECT_EQ(Bytes(pXcu->LlcBuf, pXcu->LlcBuf + 6), c.llc);
        }
        EXPECT_EQ(pXcu->UserPriority, c.priority);
        EXPECT_EQ(pXcu->QueIdx, c.queue);
        EXPECT_EQ(pXcu->BufCount, 2 + c.pieces.size());
        EXPECT_EQ(pXcu->pEthHeader, pXcu->BufList[2].pVa) << "the Ethernet header lies in the first buffer";
        EXPECT_EQ(pXcu->EthHeaderLength, 14);
        pXcu->pNetBufferList = nullptr;
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    }
    // A first buffer shorter than the Ethernet header: nothing is read from it, no address is written.
    {
        Packet cut(Split(Ethernet(0x0800, Ipv4(0xB8)), 13));
        PXCU pXcu = XmitTakeIdleUnit(pAd);
        ASSERT_EQ(N5XmitFillTxBuffer(pAd, cut.get(), pXcu), NDIS_STATUS_SUCCESS);
        N5XmitMake80211Header(pAd, pXcu);
        EXPECT_EQ(Bytes(pXcu->HeaderBuf, pXcu->HeaderBuf + XCU_HEADER_SIZE), Bytes(XCU_HEADER_SIZE, 0));
        EXPECT_EQ(pXcu->UserPriority, 0);
        EXPECT_EQ(pXcu->QueIdx, 1);
        pXcu->pNetBufferList = nullptr;
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    }
    // Ad hoc: Address 1 is the destination, Address 3 the BSSID, no To-DS.
    pPort->OpStatusFlags = fOP_STATUS_ADHOC_ON;
    Packet p({Ethernet(0x0800, Ipv4(0))});
    PXCU pXcu = XmitTakeIdleUnit(pAd);
    ASSERT_EQ(N5XmitFillTxBuffer(pAd, p.get(), pXcu), NDIS_STATUS_SUCCESS);
    N5XmitMake80211Header(pAd, pXcu);
    EXPECT_EQ(pXcu->HeaderBuf[1], 0x00);
    EXPECT_EQ(0, std::memcmp(pXcu->HeaderBuf + 4, kDest, 6));
    EXPECT_EQ(0, std::memcmp(pXcu->HeaderBuf + 16, kBssid, 6));
    // The same unit filled again with an 802.3 frame keeps nothing of the Ethernet frame before it.
    Packet own8023({snap8023});
    ASSERT_EQ(N5XmitFillTxBuffer(pAd, own8023.get(), pXcu), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pXcu->bLlcPresent, 0);
    EXPECT_EQ(pXcu->BufList[1].Length, 0u);
    pXcu->pNetBufferList = nullptr;
    PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
}

TEST_F(N5Xmit, AUnitTakesAtMost125Buffers) {
    for (size_t buffers : {size_t{125}, size_t{126}}) {
        SCOPED_TRACE(buffers);
        std::vector<Bytes> pieces(buffers, Bytes(1, 0));
        pieces[0] = Ethernet(0x0800, Ipv4(0));
        Packet p(pieces);
        PXCU pXcu = XmitTakeIdleUnit(pAd);
        EXPECT_EQ(N5XmitFillTxBuffer(pAd, p.get(), pXcu), buffers == 125 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
        EXPECT_EQ(pXcu->BufCount, buffers == 125 ? 127 : 128);
        pXcu->pNetBufferList = nullptr;
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    }
}

TEST_F(N5Xmit, DhcpAndArpClassifier) {
    auto udp = [](UCHAR sport, UCHAR dport) {
        Bytes b = Ipv4(0, 17);
        b.resize(28, 0);
        b[21] = sport;
        b[23] = dport;
        return Ethernet(0x0800, b);
    };
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        BOOLEAN result;
        USHORT protocol;
    };
    const Bytes request = udp(68, 67);
    const Case cases[] = {
        {"DHCP request", {request}, TRUE, 0x0800},
        {"DHCP request over three buffers",
         {Bytes(request.begin(), request.begin() + 36), Bytes(request.begin() + 36, request.begin() + 37),
          Bytes(request.begin() + 37, request.end())},
         TRUE,
         0x0800},
        {"DHCP reply", {udp(67, 68)}, FALSE, 0x0800},
        {"ARP", {Ethernet(0x0806, Bytes(28, 0))}, TRUE, 0x0806},
        {"short ARP", {Ethernet(0x0806, Bytes(4, 0))}, TRUE, 0x0806},
        {"short IPv4", {Bytes(request.begin(), request.begin() + 36)}, FALSE, 0x0800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p(c.pieces);
        XCU unit{};
        unit.pNetBuffer = p.get();
        USHORT protocol = 0;
        UCHAR flag = 9;
        UCHAR untouched = 7;
        EXPECT_EQ(N5XmitCheckDHCPFrame(pAd, &unit, &protocol, &flag, &untouched), c.result);
        EXPECT_EQ(protocol, c.protocol);
        EXPECT_EQ(flag, 0);
        EXPECT_EQ(untouched, 7);
    }
}

TEST_F(N5Xmit, SendPacketsQueuesRefusesAndCompletesEachPacketOnce) {
    const ULONG all = Idle();
    std::vector<std::unique_ptr<Packet>> packets;
    std::vector<PNDIS_PACKET> array;
    for (int i = 0; i < 5; ++i) {
        packets.push_back(std::make_unique<Packet>(std::vector<Bytes>{Ethernet(0x0800, Ipv4(0))}));
        array.push_back(packets.back()->get());
    }
    // Three idle units: two go (the last is never given away), packets 3-5 come back at once, not sent: their
    // protocol is told they failed, never that they went out.
    std::vector<PXCU> held;
    while (Idle() > 3) held.push_back(XmitTakeIdleUnit(pAd));
    N5XmitSendPktHandler(pAd, array.data(), 5);
    auto done = Completions();
    ASSERT_EQ(done.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].packet, array[2 + i]);
        EXPECT_EQ(done[i].status, NDIS_STATUS_FAILURE);
    }
    EXPECT_EQ(NDIS_GET_PACKET_STATUS(array[0]), NDIS_STATUS_PENDING);
    EXPECT_EQ(pAd->PendingSendNblCount, 2);
    EXPECT_EQ(Idle(), 1u);
    // The two queued units complete: each packet to NDIS once, the counters back, the units idle.
    const std::vector<PXCU> queued = Queued();
    ASSERT_EQ(queued.size(), 2u);
    for (PXCU pXcu : queued) {
        EXPECT_EQ(pXcu->Source, XCU_SOURCE_NDIS);
        for (ULONG q = 0; q < NUM_OF_TX_SW_QUEUE; ++q) pAd->pTxCfg->TxSwQueue[q] = TX_SW_QUEUE{};
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    }
    done = Completions();
    ASSERT_EQ(done.size(), 5u);
    EXPECT_EQ(done[3].packet, array[0]);
    EXPECT_EQ(done[4].packet, array[1]);
    EXPECT_EQ(pAd->PendingSendNblCount, 0);
    EXPECT_EQ(pAd->SendCompleteCount, 2);
    for (PXCU p : held) PlatformCompleteTxPacket(pAd, p, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Idle(), all);

    // A port with no link refuses every packet with a failure; so does a reset in progress.
    for (int refusal = 0; refusal < 2; ++refusal) {
        SCOPED_TRACE(refusal);
        kxsim::Ndis51HostReset();
        if (refusal == 0) pPort->OpStatusFlags = 0;
        N5XmitSendPktHandler(pAd, array.data(), 2);
        done = Completions();
        ASSERT_EQ(done.size(), 2u);
        for (const auto& d : done) EXPECT_EQ(d.status, NDIS_STATUS_FAILURE);
        EXPECT_EQ(Idle(), all);
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);
    }
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RESET_IN_PROGRESS);

    // A packet no unit can take (126 buffers) comes back at once with the packets after it; no unit is lost.
    kxsim::Ndis51HostReset();
    std::vector<Bytes> pieces(126, Bytes(1, 0));
    pieces[0] = Ethernet(0x0800, Ipv4(0));
    Packet big(pieces);
    PNDIS_PACKET two[] = {big.get(), array[0]};
    N5XmitSendPktHandler(pAd, two, 2);
    done = Completions();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].packet, big.get());
    EXPECT_EQ(done[1].packet, array[0]);
    for (const auto& d : done) EXPECT_EQ(d.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(Idle(), all);
}

}  // namespace test_n5_xmit
