// ostrel's receive indication: each received 802.11 data frame is indicated to NDIS as the Ethernet frame
// IEEE 802.1H makes of it (byte compare against frames written out here by hand): RFC 1042, bridge tunnel,
// RFC 1042 over an 802.1H EtherType, raw LLC, a direct-link peer, a two-frame aggregate and an A-MSDU;
// frames whose lengths do not fit what was received are dropped, never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/ndis5/n5_miniport.h"
#include "driver/ndis5/n5_rx_indicate.h"
#include "driver/ndis5/usb/n5_usb_private.h"
#include "platform/ndis/ndis51_host.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/adapter_stack.h"

namespace test_n5_rx_indicate {

using Bytes = std::vector<UCHAR>;

const Bytes kA1 = {0x02, 0x11, 0x11, 0x11, 0x11, 0x11};  // us
const Bytes kA2 = {0x02, 0x22, 0x22, 0x22, 0x22, 0x22};  // transmitter
const Bytes kA3 = {0x02, 0x33, 0x33, 0x33, 0x33, 0x33};  // source behind the AP
const Bytes kRfc1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
const Bytes kTunnel = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Be16(unsigned v) { return {static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)}; }
Bytes Body(size_t n, UCHAR seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(seed + 7 * i);
    return b;
}
// A data header from the AP (From-DS) or, with fromDs false, straight from a peer.
Bytes Header(bool fromDs, UCHAR fc0 = 0x08) {
    return Cat({{fc0, static_cast<UCHAR>(fromDs ? 0x02 : 0x00), 0, 0}, kA1, kA2, kA3, {0x10, 0x00}});
}

class N5RxIndicate : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        kxsim::Ndis51HostReset();
        pAd->AdapterHandle = handle_;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    }
    std::vector<Bytes> Indicated() const { return kxsim::Ndis51HostAdapter(handle_).received; }
};

TEST_F(N5RxIndicate, EachFrameIsIndicatedAsItsEthernetFrame) {
    const Bytes ip = Body(40, 1);
    const Bytes raw = Cat({{0x42, 0x42, 0x03}, Body(30, 2)});
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
        bool directLinks = false;
    };
    const Case cases[] = {
        {"RFC 1042 IPv4", Cat({Header(true), kRfc1042, Be16(0x0800), ip}), Cat({kA1, kA3, Be16(0x0800), ip})},
        {"bridge tunnel IPX", Cat({Header(true), kTunnel, Be16(0x8137), ip}), Cat({kA1, kA3, Be16(0x8137), ip})},
        {"RFC 1042 over IPX stays 802.3", Cat({Header(true), kRfc1042, Be16(0x8137), ip}),
         Cat({kA1, kA3, Be16(48), kRfc1042, Be16(0x8137), ip})},
        {"raw LLC", Cat({Header(true), raw}), Cat({kA1, kA3, Be16(raw.size()), raw})},
        {"a payload shorter than its SNAP header", Cat({Header(true), {0xAA, 0xAA, 0x03, 0x00}}),
         Cat({kA1, kA3, Be16(4), {0xAA, 0xAA, 0x03, 0x00}})},
        {"straight from a direct-link peer", Cat({Header(false), kRfc1042, Be16(0x0800), ip}),
         Cat({kA1, kA2, Be16(0x0800), ip}), true},
        {"From-DS with direct links on", Cat({Header(true), kRfc1042, Be16(0x0800), ip}),
         Cat({kA1, kA3, Be16(0x0800), ip}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Ndis51HostReset();
        pPort->DLSCapable = c.directLinks ? 1 : 0;
        Bytes buffer = c.frame;
        Ndis5CommonReportEthFrameToLLC(pAd, buffer.data(), static_cast<USHORT>(buffer.size()));
        const auto got = Indicated();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
        EXPECT_EQ(kxsim::Ndis51HostAdapter(handle_).receivedPacketSizes[0], c.expected.size() - 14);
        EXPECT_EQ(kxsim::Ndis51HostAdapter(handle_).receiveCompletes, 1u);
    }
    // Ad hoc: the source is the transmitter.
    kxsim::Ndis51HostReset();
    pPort->DLSCapable = 0;
    pPort->OpStatusFlags = fOP_STATUS_ADHOC_ON;
    Bytes buffer = Cat({Header(false), kRfc1042, Be16(0x0800), ip});
    Ndis5CommonReportEthFrameToLLC(pAd, buffer.data(), static_cast<USHORT>(buffer.size()));
    ASSERT_EQ(Indicated().size(), 1u);
    EXPECT_EQ(Indicated()[0], Cat({kA1, kA2, Be16(0x0800), ip}));
}

TEST_F(N5RxIndicate, TwoFrameAggregateIndicatesBothUnderTheFirstHeader) {
    const Bytes p1 = Cat({kRfc1042, Be16(0x0800), Body(50, 3)});
    const Bytes p2 = Body(70, 4);
    const Bytes secondHeader = Cat({Body(12, 9), Be16(70)});
    Bytes buffer = Cat({Header(true, 0x08), p1, secondHeader, p2});
    buffer[1] |= 0x80;  // Order: two frames
    Ndis5CommonReportAggEthFrameToLLC(pAd, pPort, buffer.data(), static_cast<ULONG>(buffer.size()),
                                      static_cast<USHORT>(p1.size()), static_cast<USHORT>(p2.size()));
    const auto got = Indicated();
    ASSERT_EQ(got.size(), 2u);
    const Bytes eth = Cat({kA1, kA3, Be16(0x0800)});
    EXPECT_EQ(got[0], Cat({eth, Body(50, 3)}));
    EXPECT_EQ(got[1], Cat({eth, p2}));

    // Lengths that reach past the received bytes: nothing indicated.
    kxsim::Ndis51HostReset();
    Bytes again = Cat({Header(true, 0x08), p1, secondHeader, p2});
    Ndis5CommonReportAggEthFrameToLLC(pAd, pPort, again.data(), static_cast<ULONG>(again.size()),
                                      static_cast<USHORT>(p1.size()), static_cast<USHORT>(p2.size() + 1));
    EXPECT_TRUE(Indicated().empty());
}

// Each frame of a two-frame aggregate is indicated only while its Ethernet frame is at most 1,500 bytes
// (header included): exactly 1,500 goes up, 1,501 does not, for the first and the second frame alike.
TEST_F(N5RxIndicate, AggregateFramesGoUpUpTo1500EthernetBytes) {
    struct Case {
        size_t first;  // Ethernet length of each frame
        size_t second;
        bool firstUp, secondUp;
    };
    for (const Case c : {Case{1500, 1500, true, true}, Case{1501, 1500, false, true}, Case{1500, 1501, true, false},
                         Case{1501, 1501, false, false}}) {
        SCOPED_TRACE(std::to_string(c.first) + " and " + std::to_string(c.second));
        kxsim::Ndis51HostReset();
        const Bytes p1 = Cat({kRfc1042, Be16(0x0800), Body(c.first - 14, 3)});
        const Bytes p2 = Body(c.second - 14, 4);
        Bytes buffer = Cat({Header(true, 0x08), p1, Body(12, 9), Be16(static_cast<uint16_t>(p2.size())), p2});
        buffer[1] |= 0x80;
        Ndis5CommonReportAggEthFrameToLLC(pAd, pPort, buffer.data(), static_cast<ULONG>(buffer.size()),
                                          static_cast<USHORT>(p1.size()), static_cast<USHORT>(p2.size()));
        const auto got = Indicated();
        ASSERT_EQ(got.size(), size_t{c.firstUp} + size_t{c.secondUp});
        if (c.firstUp) {
            EXPECT_EQ(got[0].size(), c.first);
        }
        if (c.secondUp) {
            EXPECT_EQ(got.back().size(), c.second);
        }
    }
}

TEST_F(N5RxIndicate, AmsduSubframesAreIndicatedInOrderUpToABadOne) {
    const Bytes da = {0x02, 0xD0, 0, 0, 0, 1};
    const Bytes sa = {0x02, 0x50, 0, 0, 0, 2};
    const Bytes msdu1 = Cat({kRfc1042, Be16(0x0800), Body(92, 5)});  // 100 bytes: 2 bytes of padding follow
    const Bytes msdu2 = Body(60, 6);                                 // no SNAP: indicated as it is
    struct Case {
        const char* name;
        Bytes tail;  // what follows the two subframes
        size_t expected;
    };
    const Case cases[] = {
        {"two subframes", {}, 2},
        {"a third of length 0 ends the walk", Cat({{0, 0}, da, sa, Be16(0), Body(8, 1)}), 2},
        {"a third longer than what is left", Cat({{0, 0}, da, sa, Be16(200), Body(8, 1)}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Ndis51HostReset();
        Bytes buffer = Cat(
            {Header(true), da, sa, Be16(msdu1.size()), msdu1, {0xEE, 0xEE}, da, sa, Be16(msdu2.size()), msdu2, c.tail});
        Ndis5CommonReportAMSDUEthFrameToLLC(pAd, pPort, buffer.data(), static_cast<USHORT>(buffer.size()), 0, 0);
        const auto got = Indicated();
        ASSERT_EQ(got.size(), c.expected);
        EXPECT_EQ(got[0], Cat({da, sa, Be16(0x0800), Body(92, 5)}));
        EXPECT_EQ(got[1], Cat({da, sa, Be16(60), msdu2}));
    }
}

}  // namespace test_n5_rx_indicate

namespace test_n5_rx_indicate {

// A protocol that asks, inside each indication, for bytes of the frame through TransferData into a packet
// of the buffer sizes given: what it got, its count and status. Outside an indication nothing is there to
// copy.
class N5TransferDataTest : public ::testing::Test, public kxtest::AdapterStack {
  protected:
    void SetUp() override {
        StartKernel(4);
        kxsim::Ndis51HostReset();
        previous_ = PlatformOs();
        ops_ = *previous_;
        ops_.HifPrivateSize = sizeof(USB_BUS_PRIVATE);
        PlatformInstallOs(&ops_);
        ASSERT_TRUE(MakeAdapter());
        pAd->AdapterHandle = handle_;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    }
    void TearDown() override {
        kxsim::Ndis51HostSetReceiveHook(nullptr);
        FreeAdapter();
        PlatformInstallOs(previous_);
        kxsim::KernelStop();
    }
    struct Ask {
        UINT offset, count;
        std::vector<UINT> buffers;  // the packet's buffer sizes
    };
    struct Got {
        NDIS_STATUS status;
        UINT transferred;
        Bytes bytes;  // the packet's buffers, in order
    };
    // Indicates one RFC 1042 IPv4 frame and runs the asks inside its indication.
    std::vector<Got> DuringIndication(const std::vector<Ask>& asks, Bytes* data) {
        std::vector<Got> got;
        kxsim::Ndis51HostSetReceiveHook([&](NDIS_HANDLE, NDIS_HANDLE context, UINT) {
            for (const Ask& a : asks) got.push_back(Transfer(context, a));
        });
        Bytes f = Cat({Header(true), kRfc1042, Be16(0x0800), Body(40, 9)});
        *data = Body(40, 9);
        Ndis5CommonReportEthFrameToLLC(pAd, f.data(), static_cast<USHORT>(f.size()));
        kxsim::Ndis51HostSetReceiveHook(nullptr);
        return got;
    }
    Got Transfer(NDIS_HANDLE context, const Ask& a) {
        std::vector<Bytes> pieces;
        for (UINT n : a.buffers) pieces.emplace_back(n, 0xEE);
        std::vector<MDL> mdls(pieces.size());
        NDIS_PACKET packet{};
        for (size_t i = 0; i < pieces.size(); ++i) {
            mdls[i].MappedSystemVa = pieces[i].data();
            mdls[i].ByteCount = static_cast<ULONG>(pieces[i].size());
            mdls[i].Next = i + 1 < pieces.size() ? &mdls[i + 1] : nullptr;
        }
        packet.Head = mdls.empty() ? nullptr : &mdls[0];
        Got g{NDIS_STATUS_FAILURE, 0xFFFF, {}};
        g.status = N5TransferData(&packet, &g.transferred, pAd, context, a.offset, a.count);
        for (const Bytes& p : pieces) g.bytes.insert(g.bytes.end(), p.begin(), p.end());
        return g;
    }
    const PLATFORM_OS_OPS* previous_ = nullptr;
    PLATFORM_OS_OPS ops_{};
};

TEST_F(N5TransferDataTest, CopiesTheIndicatedDataIntoThePacketsBuffers) {
    Bytes data;
    const std::vector<Ask> asks = {
        {0, 40, {40}},         // the whole data into one buffer
        {10, 20, {7, 7, 6}},   // a span across three buffers
        {30, 10, {4, 100}},    // the last bytes; the second buffer larger than needed
        {0, 20, {8, 8, 8}},    // a packet larger than needed, the copy ends in its third buffer
        {0, 30, {10, 10}},     // a chain shorter than the bytes: the packet's total refuses it first
        {35, 10, {20}},        // past the end of the indicated data
        {0, 20, {10, 0, 10}},  // an empty buffer ends the chain: the bytes copied so far
    };
    const std::vector<Got> got = DuringIndication(asks, &data);
    ASSERT_EQ(got.size(), asks.size());
    auto expect = [&](size_t i, NDIS_STATUS status, UINT transferred, const Bytes& bytes) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].status, status);
        EXPECT_EQ(got[i].transferred, transferred);
        EXPECT_EQ(got[i].bytes, bytes);
    };
    auto span = [&](size_t from, size_t n) {
        return Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + n));
    };
    expect(0, NDIS_STATUS_SUCCESS, 40, span(0, 40));
    expect(1, NDIS_STATUS_SUCCESS, 20, span(10, 20));
    expect(2, NDIS_STATUS_SUCCESS, 10, Cat({span(30, 10), Bytes(94, 0xEE)}));
    expect(3, NDIS_STATUS_SUCCESS, 20, Cat({span(0, 20), Bytes(4, 0xEE)}));
    expect(4, NDIS_STATUS_FAILURE, 0xFFFF, Bytes(20, 0xEE));
    expect(5, NDIS_STATUS_FAILURE, 0xFFFF, Bytes(20, 0xEE));
    expect(6, NDIS_STATUS_FAILURE, 10, Cat({span(0, 10), Bytes(10, 0xEE)}));
    // After the indication the frame is gone: nothing to transfer.
    const Got late = Transfer(pAd, {0, 4, {4}});
    EXPECT_EQ(late.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(late.bytes, Bytes(4, 0xEE));
}

}  // namespace test_n5_rx_indicate
