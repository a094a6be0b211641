// ostrel's packets for the frames the driver sends itself: a frame named as 802.11-headed keeps its own
// header and is never read as Ethernet, an Ethernet frame is headed as SendPackets heads one; the payload
// the shared hard transmit locates is the caller's frame behind its header; the length limits; the last
// idle unit; and the transmit completion giving packet, buffer and memory back (nothing left in the pool).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/datapath/tx_unit.h"
#include "driver/datapath/xmit_hard.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_own_packet.h"
#include "driver/ndis5/n5_xmit.h"
#include "driver/ndis5/usb/n5_usb.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/support/adapter_stack.h"

namespace test_n5_own_packet {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR kPeer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

// An 802.11 data frame (To-DS, Address 1 the peer, a sequence number of its own) with an RFC 1042 header
// of the EtherType and the body. QoS adds the QoS control field.
Bytes Dot11(USHORT type, const Bytes& body, bool qos = false) {
    Bytes f = {static_cast<UCHAR>(qos ? 0x88 : 0x08), 0x01, 0, 0};
    f.insert(f.end(), kPeer, kPeer + 6);
    f.insert(f.end(), kOwn, kOwn + 6);
    f.insert(f.end(), kPeer, kPeer + 6);
    f.push_back(0x70);  // sequence 0x127, fragment 0
    f.push_back(0x12);
    if (qos) f.insert(f.end(), {0x06, 0x00});
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<UCHAR>(type >> 8), static_cast<UCHAR>(type)});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
Bytes Ethernet(USHORT type, const Bytes& body) {
    Bytes f(kPeer, kPeer + 6);
    f.insert(f.end(), kOwn, kOwn + 6);
    f.push_back(static_cast<UCHAR>(type >> 8));
    f.push_back(static_cast<UCHAR>(type));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// A DHCP client frame's IPv4 and UDP headers (ports 68 to 67).
Bytes DhcpBody() {
    Bytes b(28 + 10, 0);
    b[0] = 0x45;
    b[9] = 17;
    b[21] = 68;
    b[23] = 67;
    return b;
}

class N5OwnPacket : public ::testing::Test, public kxtest::AdapterStack {
  protected:
    void SetUp() override {
        StartKernel(3);
        previous_ = PlatformOs();
        ops_ = *previous_;
        ops_.HifPrivateSize = sizeof(USB_BUS_PRIVATE);
        ops_.pfnReturnDriverPacket = &N5ReturnOwnFrame;
        PlatformInstallOs(&ops_);
        ASSERT_TRUE(MakeAdapter());
        XmitAllocateTxLocks(pAd);
        ASSERT_EQ(XmitInitTransmitUnits(pAd), NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(N5AllocateOwnPacketPools(pAd));
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
    }
    void TearDown() override {
        N5FreeOwnPacketPools(pAd);
        XmitFreeTransmitUnits(pAd);
        XmitFreeTxLocks(pAd);
        FreeAdapter();
        EXPECT_TRUE(kxsim::Bugs().empty()) << ::testing::PrintToString(kxsim::Bugs());
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        PlatformInstallOs(previous_);
        kxsim::KernelStop();
    }
    // The bytes the hard transmit sends behind the unit's header: from the located source on, over the list.
    static Bytes Payload(PXCU pXcu) {
        XMIT_HARD_WORK work{};
        EXPECT_EQ(XmitLocatePayload(pXcu, &work), NDIS_STATUS_SUCCESS);
        Bytes out(work.Llc, work.Llc + (work.bLlc ? 8 : 0));
        ULONG skip = work.SrcOffset;
        for (ULONG i = work.SrcIndex; i < pXcu->BufCount; ++i) {
            const XCU_BUF& b = pXcu->BufList[i];
            for (ULONG k = skip; k < b.Length; ++k) out.push_back(b.pVa[k]);
            skip = 0;
        }
        EXPECT_EQ(out.size(), work.PayloadLength + (work.bLlc ? 8 : 0));
        return out;
    }
    void Complete(PXCU pXcu) {
        InterlockedIncrement(&pAd->pTxCfg->TxQueuedCnt);  // counted as queued, as the senders do
        PlatformCompleteTxPacket(pAd, pXcu, NDIS_STATUS_SUCCESS);
    }
    ULONG Idle() const { return pAd->pTxCfg->XcuIdelQueue.Number; }

    const PLATFORM_OS_OPS* previous_ = nullptr;
    PLATFORM_OS_OPS ops_{};
};

// Each form as the unit carries it: the header the air will see, the payload behind it, the protocol the
// classifier reports. The caller's buffer is reused at once, so the unit must hold a copy.
TEST_F(N5OwnPacket, EachFormIsCarriedAsNamed) {
    struct Case {
        const char* name;
        Bytes frame;
        UCHAR format;
        Bytes header;   // the unit's 24-byte header
        Bytes payload;  // what follows it on the air
        USHORT protocol;
        BOOLEAN dhcpOrArp;
    };
    const Bytes eapol = Dot11(0x888E, Bytes(99, 0x5A));
    const Bytes dhcp = Dot11(0x0800, DhcpBody());
    const Bytes qosArp = Dot11(0x0806, Bytes(28, 1), true);
    Bytes null = Dot11(0, {});
    null.resize(24);
    null[0] = 0x48;  // null function
    const Bytes arp = Ethernet(0x0806, Bytes(28, 3));
    Bytes arpHeader = {0x08, 0x01, 0, 0};
    arpHeader.insert(arpHeader.end(), kBssid, kBssid + 6);
    arpHeader.insert(arpHeader.end(), kOwn, kOwn + 6);
    arpHeader.insert(arpHeader.end(), kPeer, kPeer + 6);
    arpHeader.insert(arpHeader.end(), {0, 0});  // sequence control: the ring writer numbers the frame
    Bytes arpPayload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06};
    arpPayload.insert(arpPayload.end(), arp.begin() + 14, arp.end());
    const Case cases[] = {
        {"802.11 EAPOL", eapol, XCU_FORMAT_802_11, Bytes(eapol.begin(), eapol.begin() + 24),
         Bytes(eapol.begin() + 24, eapol.end()), 0x888E, FALSE},
        {"802.11 DHCP request", dhcp, XCU_FORMAT_802_11, Bytes(dhcp.begin(), dhcp.begin() + 24),
         Bytes(dhcp.begin() + 24, dhcp.end()), 0x0800, TRUE},
        {"802.11 QoS ARP", qosArp, XCU_FORMAT_802_11, Bytes(qosArp.begin(), qosArp.begin() + 24),
         Bytes(qosArp.begin() + 24, qosArp.end()), 0x0806, TRUE},
        {"802.11 null frame", null, XCU_FORMAT_802_11, null, {}, 0, FALSE},
        {"Ethernet ARP", arp, XCU_FORMAT_802_3, arpHeader, arpPayload, 0x0806, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame = c.frame;
        const ULONG idle = Idle();
        PXCU pXcu = Ndis5CommonAllocateNdisPkt(pAd, 0, frame.data(), static_cast<ULONG>(frame.size()), c.format);
        ASSERT_NE(pXcu, nullptr);
        std::fill(frame.begin(), frame.end(), 0xEE);  // the caller's buffer is not the unit's
        EXPECT_EQ(Idle(), idle - 1);
        EXPECT_EQ(pXcu->FrameFormat, c.format);
        EXPECT_EQ(pXcu->Source, XCU_SOURCE_DRIVER);
        Bytes header(pXcu->HeaderBuf, pXcu->HeaderBuf + 24);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(Payload(pXcu), c.payload);
        USHORT protocol = 0xFFFF;
        UCHAR flag = 9;
        EXPECT_EQ(N5XmitCheckDHCPFrame(pAd, pXcu, &protocol, &flag, nullptr), c.dhcpOrArp);
        EXPECT_EQ(protocol, c.protocol);
        Complete(pXcu);
        EXPECT_EQ(Idle(), idle);
    }
}

// Lengths and forms refused, with nothing left allocated; the limit itself is taken.
TEST_F(N5OwnPacket, LengthsAndFormsRefused) {
    const Bytes big(2347, 0x08);
    struct Case {
        const char* name;
        ULONG length;
        UCHAR format;
        bool taken;
    };
    for (const Case& c :
         {Case{"2346 bytes, 802.11", 2346, XCU_FORMAT_802_11, true},
          Case{"2347 bytes, 802.11", 2347, XCU_FORMAT_802_11, false},
          Case{"2347 bytes, Ethernet", 2347, XCU_FORMAT_802_3, false},
          Case{"24 bytes, 802.11", 24, XCU_FORMAT_802_11, true}, Case{"23 bytes, 802.11", 23, XCU_FORMAT_802_11, false},
          Case{"14 bytes, Ethernet", 14, XCU_FORMAT_802_3, true},
          Case{"13 bytes, Ethernet", 13, XCU_FORMAT_802_3, false}, Case{"an unknown form", 100, 0x00, false}}) {
        SCOPED_TRACE(c.name);
        const uint64_t before = kxsim::PoolOutstanding();
        PXCU pXcu = Ndis5CommonAllocateNdisPkt(pAd, 0, big.data(), c.length, c.format);
        EXPECT_EQ(pXcu != nullptr, c.taken);
        if (pXcu != nullptr) {
            EXPECT_EQ(pXcu->FrameLength, c.length);
            Complete(pXcu);
        }
        EXPECT_EQ(kxsim::PoolOutstanding(), before);
    }
}

// The last idle unit is taken (unlike SendPackets); with none left nothing is allocated. The pool's 128
// packets are the limit too, and each completion gives one back.
TEST_F(N5OwnPacket, TheLastIdleUnitAndThePoolLimit) {
    const Bytes f = Dot11(0x888E, Bytes(10, 1));
    std::vector<PXCU> held;
    while (Idle() > 1) held.push_back(XmitTakeIdleUnit(pAd));
    PXCU last = Ndis5CommonAllocateNdisPkt(pAd, 0, f.data(), static_cast<ULONG>(f.size()), XCU_FORMAT_802_11);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Idle(), 0u);
    const uint64_t before = kxsim::PoolOutstanding();
    EXPECT_EQ(Ndis5CommonAllocateNdisPkt(pAd, 0, f.data(), static_cast<ULONG>(f.size()), XCU_FORMAT_802_11), nullptr);
    EXPECT_EQ(kxsim::PoolOutstanding(), before);
    Complete(last);
    for (PXCU p : held) PlatformCompleteTxPacket(pAd, p, NDIS_STATUS_SUCCESS);

    std::vector<PXCU> units;
    for (UINT i = 0; i < N5_OWN_PACKET_POOL_SIZE; ++i) {
        units.push_back(Ndis5CommonAllocateNdisPkt(pAd, 0, f.data(), static_cast<ULONG>(f.size()), XCU_FORMAT_802_11));
        ASSERT_NE(units.back(), nullptr) << i;
    }
    EXPECT_EQ(Ndis5CommonAllocateNdisPkt(pAd, 0, f.data(), static_cast<ULONG>(f.size()), XCU_FORMAT_802_11), nullptr);
    Complete(units.back());
    units.pop_back();
    PXCU again = Ndis5CommonAllocateNdisPkt(pAd, 0, f.data(), static_cast<ULONG>(f.size()), XCU_FORMAT_802_11);
    EXPECT_NE(again, nullptr);
    units.push_back(again);
    for (PXCU p : units) Complete(p);
}

}  // namespace test_n5_own_packet
