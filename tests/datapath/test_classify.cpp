// The transmit classifiers reading a frame scattered over MDLs. A table of frames (EAPOL packet, Start and
// Key messages, DHCP, ARP, ICMPv6, others), each with and without a QoS header and cut into one-byte MDLs
// after the header; tshark dissects the same frames and must agree with the table's claims.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "driver/datapath/n6_xmit.h"
#include "driver/datapath/tx_unit.h"
#include "driver/frame/port.h"
#include "tests/support/send_nbl.h"
#include "tests/support/tshark_oracle.h"

namespace test_classify {

using kxtest::Bytes;

// The EtherType goes in big-endian, as the last two of eight bytes. In a frame from DataFrame it
// therefore lies at offsets 30 and 31, or 32 and 33 behind a QoS field.
Bytes Llc(uint16_t etherType) {
    return {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(etherType >> 8), static_cast<uint8_t>(etherType)};
}

// The length field counts the body without the four header bytes, so an empty body, as for
// EAPOL-Start, gives a four-byte packet with length 0.
Bytes Eapol(uint8_t type, const Bytes& body) {
    Bytes b = {0x02, type, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// An EAPOL-Key frame (RSN descriptor) with the Key Information word and no key data.
Bytes EapolKey(uint16_t keyInfo) {
    // Descriptor type 2, the Key Information word in big-endian, then a key length of 16.
    Bytes body = {0x02, static_cast<uint8_t>(keyInfo >> 8), static_cast<uint8_t>(keyInfo), 0x00, 0x10};
    // These 88 zero bytes bring the body to 5 + 88 + 2 = 95 bytes, which Eapol writes as length
    // 0x005F.
    body.insert(body.end(), 8 + 32 + 16 + 8 + 8 + 16, 0x00);  // replay, nonce, IV, RSC, reserved, MIC
    body.insert(body.end(), {0x00, 0x00});                    // key data length
    return Eapol(3, body);
}

// Internet checksum over the range from `from` up to but not including `to`, read as big-endian
// words. An odd last byte would be left out, so ranges must have an even length; the callers pass
// 20, 48 or 64 bytes. The checksum field inside the range must still be zero.
uint16_t Checksum(const Bytes& b, size_t from, size_t to) {
    uint32_t sum = 0;
    for (size_t i = from; i + 1 < to; i += 2) sum += (b[i] << 8) | b[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

Bytes Ipv4Udp(uint16_t src, uint16_t dst, const Bytes& payload) {
    const size_t total = 20 + 8 + payload.size();
    Bytes ip = {0x45,
                0x00,
                static_cast<uint8_t>(total >> 8),
                static_cast<uint8_t>(total),
                0,
                1,
                0,
                0,
                64,
                17,
                0,
                0,
                0,
                0,
                0,
                0,
                255,
                255,
                255,
                255};
    // Must run while bytes 10 and 11 are still zero, since the sum covers them too.
    const uint16_t c = Checksum(ip, 0, 20);
    ip[10] = static_cast<uint8_t>(c >> 8);
    ip[11] = static_cast<uint8_t>(c);
    const size_t ulen = 8 + payload.size();
    // The last two bytes, the UDP checksum, stay zero, which over IPv4 means that none was
    // computed.
    Bytes udp = {static_cast<uint8_t>(src >> 8),
                 static_cast<uint8_t>(src),
                 static_cast<uint8_t>(dst >> 8),
                 static_cast<uint8_t>(dst),
                 static_cast<uint8_t>(ulen >> 8),
                 static_cast<uint8_t>(ulen),
                 0,
                 0};
    ip.insert(ip.end(), udp.begin(), udp.end());
    ip.insert(ip.end(), payload.begin(), payload.end());
    return ip;
}

// A BOOTP message padded to its fixed 236 bytes, followed by the magic cookie, option 53 with
// value 1 (discover) and the end option, 244 bytes in all.
Bytes DhcpDiscover() {
    Bytes b = {1, 1, 6, 0, 0x12, 0x34, 0x56, 0x78};
    // The zero padding covers the fields up to the client hardware address, which has to start at
    // offset 28.
    b.resize(28, 0);
    b.insert(b.end(), {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    b.resize(236, 0);
    b.insert(b.end(), {0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255});
    return b;
}

Bytes Arp() {
    Bytes b = {0,   1,   0x08, 0x00, 6, 4, 0, 1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,
               192, 168, 1,    2,    0, 0, 0, 0, 0,    0,    192,  168,  1,    1};
    return b;
}

// Echo messages are 8 bytes long and a neighbour solicitation (135) is 24 with its target address.
// The payload length and the pseudo-header both take this size from `icmp`, so the target must be
// added before they are built.
Bytes Icmpv6(uint8_t type) {
    Bytes icmp = {type, 0, 0, 0, 0, 1, 0, 1};
    if (type == 135) icmp.insert(icmp.end(), 16, 0x11);  // target address
    // Next header 58 is ICMPv6. Neighbour discovery requires the hop limit of 255.
    Bytes ip = {0x60, 0, 0, 0, 0, static_cast<uint8_t>(icmp.size()), 58, 255};
    ip.insert(ip.end(), {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55});
    ip.insert(ip.end(), {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0x33, 0x44, 0x55});
    // The checksum covers the pseudo-header: addresses, length and next header.
    Bytes pseudo(ip.begin() + 8, ip.begin() + 40);
    pseudo.insert(pseudo.end(), {0, 0, 0, static_cast<uint8_t>(icmp.size()), 0, 0, 0, 58});
    pseudo.insert(pseudo.end(), icmp.begin(), icmp.end());
    const uint16_t c = Checksum(pseudo, 0, pseudo.size());
    icmp[2] = static_cast<uint8_t>(c >> 8);
    icmp[3] = static_cast<uint8_t>(c);
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    return ip;
}

// A near miss for the DHCP check: the ports are those of a client's DHCP message and lie at the
// same offsets as in UDP, but the IP protocol is 6 (TCP) and not 17.
Bytes Tcp() {
    Bytes b = {0x45, 0, 0, 40, 0, 2, 0, 0, 64, 6, 0, 0, 10, 0, 0, 2, 10, 0, 0, 1};
    b.insert(b.end(), {0, 68, 0, 67, 0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x02, 0x10, 0, 0, 0, 0, 0});
    return b;
}

// A To-DS data frame to the access point. The body begins at offset 32, or at 34 with the QoS
// field, whose first byte carries TID 6.
Bytes DataFrame(bool qos, uint16_t etherType, const Bytes& body) {
    Bytes f = kxtest::Header(qos ? 0x88 : 0x08, 0x01, kxtest::kAccessPoint, kxtest::kStation, kxtest::kBroadcast, 7);
    if (qos) f.insert(f.end(), {0x06, 0x00});
    Bytes llc = Llc(etherType);
    f.insert(f.end(), llc.begin(), llc.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// One row of the table: a frame's EtherType and body, what the driver's classifiers must report
// for it, and the claim that tshark checks independently.
struct Case {
    const char* name;
    uint16_t etherType;
    Bytes body;
    bool eapol;
    uint8_t eapolType;  // 5 when not EAPOL
    // The expected result of N6XmitCheckDHCPFrame. It is true for ARP and for DHCP from port 68 to
    // 67, and false for the opposite direction.
    bool dhcpOrArp;
    // 1 for an EAPOL-Key frame whose key type bit (0x0008) is clear: 0x0312 is a group key
    // message, while 0x008A has the bit set and is pairwise.
    uint8_t groupKey;
    // 1 for the neighbour solicitation and 0 for the other rows, the echo messages included.
    uint8_t icmpv6;
    // tshark: a display filter the frame must match.
    const char* filter;
};

std::vector<Case> Cases() {
    return {
        {"EAP packet", 0x888E, Eapol(0, {0x01, 0x01, 0x00, 0x05, 0x01}), true, 0, false, 0, 0, "eapol.type == 0"},
        {"EAPOL-Start", 0x888E, Eapol(1, {}), true, 1, false, 0, 0, "eapol.type == 1"},
        {"EAPOL-Key pairwise", 0x888E, EapolKey(0x008A), true, 3, false, 0, 0,
         "eapol.type == 3 && wlan_rsna_eapol.keydes.key_info.key_type == 1"},
        {"EAPOL-Key group", 0x888E, EapolKey(0x0312), true, 3, false, 1, 0,
         "eapol.type == 3 && wlan_rsna_eapol.keydes.key_info.key_type == 0"},
        {"DHCP discover", 0x0800, Ipv4Udp(68, 67, DhcpDiscover()), false, 5, true, 0, 0,
         "dhcp && udp.srcport == 68 && udp.dstport == 67"},
        {"DHCP to the client", 0x0800, Ipv4Udp(67, 68, DhcpDiscover()), false, 5, false, 0, 0,
         "dhcp && udp.srcport == 67"},
        {"ARP", 0x0806, Arp(), false, 5, true, 0, 0, "arp.opcode == 1"},
        {"ICMPv6 echo request", 0x86DD, Icmpv6(128), false, 5, false, 0, 0, "icmpv6.type == 128"},
        {"ICMPv6 echo reply", 0x86DD, Icmpv6(129), false, 5, false, 0, 0, "icmpv6.type == 129"},
        {"ICMPv6 neighbour solicitation", 0x86DD, Icmpv6(135), false, 5, false, 0, 1, "icmpv6.type == 135"},
        {"TCP from port 68 to 67", 0x0800, Tcp(), false, 5, false, 0, 0, "tcp.srcport == 68 && tcp.dstport == 67"},
    };
}

// Writes the frames as a pcap of 802.11 frames (link type 105).
void WritePcap(const std::string& path, const std::vector<Bytes>& frames) {
    // The fatal assertion returns from this helper alone and needs a void function.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Words are written in the host's byte order, which a reader detects from the magic number. On
    // a little-endian host the second word is version 2.4, and 65535 is the snapshot length.
    const uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 105};
    std::fwrite(header, sizeof(header), 1, f);
    for (const Bytes& b : frames) {
        // The timestamps are zero. The captured and original lengths are equal because no frame is
        // cut.
        const uint32_t rec[4] = {0, 0, static_cast<uint32_t>(b.size()), static_cast<uint32_t>(b.size())};
        std::fwrite(rec, sizeof(rec), 1, f);
        std::fwrite(b.data(), 1, b.size(), f);
    }
    std::fclose(f);
}

TEST(Classify, TsharkAgreesWithTheTable) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<Case> cases = Cases();
    std::vector<Bytes> frames;
    std::string filter;
    std::string expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        frames.push_back(DataFrame(false, cases[i].etherType, cases[i].body));
        // Each filter is tied to its own frame number, counted from 1 as tshark does, so a frame
        // that happens to match another row's filter proves nothing. With all claims right the
        // output is the numbers 1 to 11, one per line; a wrong or malformed frame leaves a gap.
        filter += std::string(i == 0 ? "" : " || ") + "(frame.number == " + std::to_string(i + 1) + " && " +
                  cases[i].filter + ")";
        expected += std::to_string(i + 1) + "\n";
    }
    const std::string path = testing::TempDir() + "kx_classify.pcap";
    WritePcap(path, frames);
    // One run: every frame matches its own claim and none is malformed.
    const std::string out = kxtest::RunCommand("tshark -n -r " + path + " -Y '(" + filter +
                                               ") && !_ws.malformed' -T fields -e frame.number 2>/dev/null");
    EXPECT_EQ(out, expected);
    std::remove(path.c_str());
}

// The frame as one MDL, as a header-and-LLC MDL before the rest (the bytes past the EtherType lie in the
// second), and scattered one byte per MDL after the header.
enum class Layout { kOneMdl, kHeaderAndLlc, kScattered };

TEST(Classify, FramesOfEveryLayoutWithAndWithoutQos) {
    PORT port{};
    for (const Case& c : Cases()) {
        for (bool qos : {false, true}) {
            for (ULONG policy : {0u, 1u}) {
                for (Layout layout : {Layout::kOneMdl, Layout::kHeaderAndLlc, Layout::kScattered}) {
                    SCOPED_TRACE(std::string(c.name) + (qos ? " QoS" : "") + " MPolicy " + std::to_string(policy) +
                                 " layout " + std::to_string(static_cast<int>(layout)));
                    const Bytes frame = DataFrame(qos, c.etherType, c.body);
                    std::vector<size_t> cuts;
                    // The cut falls right after the EtherType: 24 + 8 = 32 bytes, or 34 with the
                    // two QoS bytes.
                    if (layout == Layout::kHeaderAndLlc) cuts = {qos ? 34u : 32u};
                    if (layout == Layout::kScattered) cuts = kxtest::SplitCuts(24, frame.size() - 23);
                    kxtest::SendNbls nbls;
                    PNET_BUFFER_LIST nbl = nbls.Make({kxtest::NbSpec{frame, cuts, 3, -1, 5}});
                    static XCU unit;
                    // The unit is static and keeps its contents between rounds, so it is cleared
                    // before each one.
                    unit = XCU{};
                    unit.pNetBuffer = NET_BUFFER_LIST_FIRST_NB(nbl);
                    unit.pNetBufferList = nbl;
                    unit.pPort = &port;
                    port.MPolicy = policy;
                    // The port outlives the rounds, so a flag set by an earlier frame would
                    // otherwise spoil the check below.
                    port.bIcmpv6Sent = 0;

                    // The 0xEE start values show that the classifier writes its outputs even when
                    // it returns FALSE; for a frame that is not EAPOL the type must become 5.
                    UCHAR type = 0xEE;
                    EXPECT_EQ(N6XmitCheckEAPFrame(nullptr, &unit, &type) != FALSE, c.eapol);
                    EXPECT_EQ(type, c.eapolType);
                    USHORT etherType = 0;
                    UCHAR group = 0xEE;
                    UCHAR icmp = 0xEE;
                    EXPECT_EQ(N6XmitCheckDHCPFrame(nullptr, &unit, &etherType, &group, &icmp) != FALSE, c.dhcpOrArp);
                    // The EtherType is reported for all rows, also where the check itself returns
                    // FALSE.
                    EXPECT_EQ(etherType, c.etherType);
                    EXPECT_EQ(group, c.groupKey);
                    EXPECT_EQ(icmp, c.icmpv6);
                    // The port's flag is raised by a neighbour solicitation under MPolicy 0. Under
                    // MPolicy 1 it stays clear, although `icmp` is still reported as 1.
                    EXPECT_EQ(port.bIcmpv6Sent, c.icmpv6 == 1 && policy != 1 ? 1 : 0);
                }
            }
        }
    }
}

// Bytes after DataLength in the frame's own MDL are not the frame's: a frame that ends inside its EtherType
// has none, whatever follows it in the buffer.
TEST(Classify, BytesAfterTheFrameInItsMdlAreNotRead) {
    const Bytes whole = DataFrame(false, 0x0806, Arp());
    // The frame ends after its header (24), just before the EtherType (30), or between the
    // EtherType's two bytes (31).
    for (size_t length : {size_t{24}, size_t{30}, size_t{31}}) {
        SCOPED_TRACE(length);
        const Bytes frame(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        kxtest::SendNbls nbls;
        static XCU unit;
        unit = XCU{};
        unit.pNetBuffer = NET_BUFFER_LIST_FIRST_NB(nbls.Make({kxtest::NbSpec{frame, {}, 2, -1, 40}}));
        USHORT etherType = 0xEEEE;
        UCHAR group = 0xEE, icmp = 0xEE;
        EXPECT_FALSE(N6XmitCheckDHCPFrame(nullptr, &unit, &etherType, &group, &icmp));
        // The outputs must be reset to zero, not left at their 0xEE start values.
        EXPECT_EQ(etherType, 0);
        EXPECT_EQ(group, 0);
        EXPECT_EQ(icmp, 0);
    }
}

TEST(Classify, ByteReaderStopsAtTheFrameAndAtAnUnmappedMdl) {
    const Bytes frame = DataFrame(false, 0x0806, Arp());
    kxtest::SendNbls nbls;
    static XCU unit;
    unit = XCU{};
    // The first cut, after 30 bytes, puts the EtherType at the start of the second MDL, so the
    // loop reads across MDL boundaries.
    unit.pNetBuffer = NET_BUFFER_LIST_FIRST_NB(nbls.Make({kxtest::NbSpec{frame, {30, 10}, 4, -1, 6}}));
    UCHAR b = 0;
    for (ULONG i = 0; i < frame.size(); ++i) {
        ASSERT_TRUE(N6XmitSniffByteFromNb(nullptr, &unit, i, &b)) << i;
        EXPECT_EQ(b, frame[i]) << i;
    }
    // The frame has 60 bytes, so index 60 is the first one outside it, although the buffer goes
    // on.
    EXPECT_FALSE(N6XmitSniffByteFromNb(nullptr, &unit, static_cast<ULONG>(frame.size()), &b));  // trailing bytes
    // Here the second MDL cannot be mapped. Byte 29, the last of the first MDL, is still readable;
    // byte 30 and the later byte 45 are not.
    unit.pNetBuffer = NET_BUFFER_LIST_FIRST_NB(nbls.Make({kxtest::NbSpec{frame, {30, 10}, 0, 1, 0}}));
    EXPECT_TRUE(N6XmitSniffByteFromNb(nullptr, &unit, 29, &b));
    EXPECT_FALSE(N6XmitSniffByteFromNb(nullptr, &unit, 30, &b));
    EXPECT_FALSE(N6XmitSniffByteFromNb(nullptr, &unit, 45, &b));
    USHORT etherType = 0;
    UCHAR group = 0, icmp = 0;
    EXPECT_FALSE(N6XmitCheckDHCPFrame(nullptr, &unit, &etherType, &group, &icmp));  // EtherType unreadable
    // A unit without a net buffer must yield a failure, even for index 0.
    unit.pNetBuffer = nullptr;
    EXPECT_FALSE(N6XmitSniffByteFromNb(nullptr, &unit, 0, &b));
}

}  // namespace test_classify
