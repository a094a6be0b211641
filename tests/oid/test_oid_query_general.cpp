// The general and 802.3 queries as the OID table serves them in the NDIS 6 build: the answers and their
// sizes, the caller's buffer rule (exactly the answer's size is enough, one byte less is too short and
// writes nothing), the access-point port refusals, the supported list and the link speed of each rate kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/n6_oid_list.h"
#include "driver/oid/oid_query_general.h"
#include "driver/oid/oid_table.h"
#include "host/native_wifi_os.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/host_fixture.h"

namespace test_oid_query_general {

// The two counts start at 0x77 in each request, so a 0x77 found here means the handler left that
// count alone, which a zero would not show.
struct Answer {
    NDIS_STATUS status;
    UINT written;
    UINT needed;
    std::vector<UCHAR> bytes;  // the caller's buffer after the call
};

class GeneralQuery : public kxtest::AdapterFixture {
  protected:
    // Calls ProcessOIDRequest directly on the fixture's adapter, without the host in between. The
    // fill byte shows which part of the buffer the handler wrote; a test that expects an untouched
    // buffer compares against 0xEE.
    Answer Query(NDIS_OID oid, UINT length, UCHAR fill = 0xEE) {
        std::vector<UCHAR> buffer(length + 1, fill);  // one guard byte past the caller's length
        NDIS_OID_REQUEST q{};
        q.RequestType = NdisRequestQueryInformation;
        q.PortNumber = 0;
        q.DATA.QUERY_INFORMATION.Oid = oid;
        q.DATA.QUERY_INFORMATION.InformationBuffer = buffer.data();
        q.DATA.QUERY_INFORMATION.InformationBufferLength = length;
        q.DATA.QUERY_INFORMATION.BytesWritten = 0x77;
        q.DATA.QUERY_INFORMATION.BytesNeeded = 0x77;
        const NDIS_STATUS status = ProcessOIDRequest(pAd, &q);
        // The guard byte has to be checked before the resize below drops it. As an EXPECT it only
        // records the failure, so the caller still gets its answer to check.
        EXPECT_EQ(buffer[length], fill) << "wrote past the caller's buffer";
        buffer.resize(length);
        return {status, q.DATA.QUERY_INFORMATION.BytesWritten, q.DATA.QUERY_INFORMATION.BytesNeeded, buffer};
    }
    PPORT Port() { return pAd->PortList[0]; }
};

// Reads the first four bytes as a little-endian number, for example 26 09 00 00 as 0x0926 = 2342.
// The vector must hold at least four bytes, so a shorter answer has to be widened first.
ULONG Le32(const std::vector<UCHAR>& b) {
    return static_cast<ULONG>(b[0]) | static_cast<ULONG>(b[1]) << 8 | static_cast<ULONG>(b[2]) << 16 |
           static_cast<ULONG>(b[3]) << 24;
}

// One expected answer: the value as a number and the size the driver must report for it, which is
// 4 or, for the two version queries, 2.
struct Scalar {
    const char* name;
    NDIS_OID oid;
    ULONG value;
    UINT size;
};
// Shared by the value test and the access-point test. The packet filter row holds only once the
// test has stored 0x0B in the port; the access-point test uses the OIDs and sizes but not the
// values.
const Scalar kScalars[] = {
    {"OID_GEN_HARDWARE_STATUS", 0x00010102, 0, 4},
    {"OID_GEN_MEDIA_SUPPORTED", 0x00010103, 16, 4},
    {"OID_GEN_MEDIA_IN_USE", 0x00010104, 16, 4},
    {"OID_GEN_PHYSICAL_MEDIUM", 0x00010202, 1, 4},
    {"OID_GEN_MAXIMUM_LOOKAHEAD", 0x00010105, 2048, 4},
    {"OID_GEN_MAXIMUM_FRAME_SIZE", 0x00010106, 2318, 4},
    {"OID_GEN_TRANSMIT_BUFFER_SPACE", 0x00010108, 2342, 4},
    {"OID_GEN_RECEIVE_BUFFER_SPACE", 0x00010109, 74943, 4},
    {"OID_GEN_TRANSMIT_BLOCK_SIZE", 0x0001010A, 2342, 4},
    {"OID_GEN_RECEIVE_BLOCK_SIZE", 0x0001010B, 2342, 4},
    {"OID_GEN_VENDOR_DRIVER_VERSION", 0x00010116, 0x0501, 2},
    {"OID_GEN_CURRENT_PACKET_FILTER", 0x0001010E, 0x0B, 4},
    {"OID_GEN_CURRENT_LOOKAHEAD", 0x0001010F, 220, 4},
    {"OID_GEN_DRIVER_VERSION", 0x00010110, 0x0501, 2},
    {"OID_GEN_MAXIMUM_TOTAL_SIZE", 0x00010111, 2318, 4},
    {"OID_GEN_MAC_OPTIONS", 0x00010113, 15, 4},
    {"OID_GEN_MEDIA_CONNECT_STATUS", 0x00010114, 1, 4},  // no link indicated since start-up
    {"OID_GEN_TRANSMIT_QUEUE_LENGTH", 0x0002020E, 0, 4},
    {"OID_802_3_MAXIMUM_LIST_SIZE", 0x01010104, 32, 4},
};

TEST_F(GeneralQuery, ScalarsAnswerTheirValueInExactlyTheirSizeAndOneByteLessIsTooShort) {
    // Gives the OID_GEN_CURRENT_PACKET_FILTER row its expected 0x0B.
    Port()->PortCfg.PacketFilter = 0x0B;
    for (const Scalar& c : kScalars) {
        SCOPED_TRACE(c.name);
        Answer a = Query(c.oid, c.size);
        // A failed status ends the whole test here, so the value is not read from a buffer the
        // driver did not fill.
        ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, c.size);
        EXPECT_EQ(a.needed, c.size);
        // Widens the two-byte answers with zeros so that Le32 may read four bytes: 0x0501 arrives
        // as 01 05 and becomes 01 05 00 00. Four-byte answers are unchanged.
        a.bytes.resize(4, 0);
        EXPECT_EQ(Le32(a.bytes), c.value);

        // Three bytes for most rows and one byte for the two version rows. The size needed must
        // still be reported, and the fill must survive, so a partial copy fails the test.
        Answer s = Query(c.oid, c.size - 1);
        EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(s.written, 0u);
        EXPECT_EQ(s.needed, c.size);
        EXPECT_EQ(s.bytes, std::vector<UCHAR>(c.size - 1, 0xEE));
    }
}

TEST_F(GeneralQuery, AnAccessPointPortIsRefusedExceptByTheThreePortFreeQueries) {
    Port()->PortType = PORT_TYPE_EXT_AP;
    for (const Scalar& c : kScalars) {
        SCOPED_TRACE(c.name);
        // These are the physical medium, the maximum lookahead and the vendor driver version. A
        // new row in kScalars that also answers on an access-point port has to be added here.
        const bool portFree = c.oid == 0x00010202 || c.oid == 0x00010105 || c.oid == 0x00010116;
        // Eight bytes exceed the size of each row, so a refusal cannot come from the length, and a
        // success must report the row's own size instead of 8.
        Answer a = Query(c.oid, 8);
        if (portFree) {
            EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(a.written, c.size);
        } else {
            EXPECT_EQ(a.status, NDIS_STATUS_INVALID_OID);
            // The refusal leaves both counts at their seed. This differs from a short buffer,
            // where written becomes 0 and needed gets the size.
            EXPECT_EQ(a.written, 0x77u);
            EXPECT_EQ(a.needed, 0x77u);
            EXPECT_EQ(a.bytes, std::vector<UCHAR>(8, 0xEE));
        }
    }
    // Wi-Fi Direct roles answer as stations.
    Port()->PortType = PORT_TYPE_P2P_CLIENT;
    // The same OID was refused in the loop above, so the success comes from the changed port type
    // alone.
    EXPECT_EQ(Query(0x00010104, 4).status, NDIS_STATUS_SUCCESS);
}

TEST_F(GeneralQuery, SupportedListIsTheDeclaredListOf1744Bytes) {
    Answer s = Query(0x00010101, N6_SUPPORTED_OID_LIST_LENGTH - 1);
    EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    // 1744 bytes are 436 OIDs of four bytes each. The literal pins the size separately from
    // N6_SUPPORTED_OID_LIST_LENGTH, so adding or removing an entry fails here.
    EXPECT_EQ(s.needed, 1744u);
    EXPECT_EQ(s.written, 0u);
    Answer a = Query(0x00010101, N6_SUPPORTED_OID_LIST_LENGTH);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 1744u);
    EXPECT_EQ(a.needed, 1744u);
    int lookahead = 0;
    for (size_t i = 0; i + 4 <= a.bytes.size(); i += 4) {
        // The comparison adds 1 for each entry equal to OID_GEN_MAXIMUM_LOOKAHEAD.
        lookahead += Le32(std::vector<UCHAR>(a.bytes.begin() + i, a.bytes.begin() + i + 4)) == 0x00010105;
    }
    // The declared list holds this OID twice, and the driver must serve it unchanged; removing the
    // duplicate would also shorten the list by four bytes.
    EXPECT_EQ(lookahead, 2);
}

TEST_F(GeneralQuery, AddressesVendorIdAndDescription) {
    // The two addresses differ in the first byte and the last three, so an answer taken from the
    // wrong one is noticed.
    const UCHAR perm[6] = {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33};
    const UCHAR cur[6] = {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66};
    std::memcpy(pAd->PermanentAddress, perm, 6);
    std::memcpy(Port()->CurrentAddress, cur, 6);
    EXPECT_EQ(Query(0x01010101, 6).bytes, std::vector<UCHAR>(perm, perm + 6));
    EXPECT_EQ(Query(0x01010102, 6).bytes, std::vector<UCHAR>(cur, cur + 6));
    // The vendor id is the first three bytes of the permanent address followed by a zero. The
    // current address would have given 02 as the first byte.
    EXPECT_EQ(Query(0x0001010C, 4).bytes, (std::vector<UCHAR>{0x00, 0x0C, 0x43, 0x00}));

    const char kDesc[] = "Test card";
    // Nine characters are copied without the terminator. The answer's size follows
    // VendorDescLength, so nine bytes are enough and eight are too short.
    std::memcpy(pAd->pNicCfg->VendorDesc, kDesc, 9);
    pAd->pNicCfg->VendorDescLength = 9;
    Answer d = Query(0x0001010D, 9);
    EXPECT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), "Test card");
    EXPECT_EQ(Query(0x0001010D, 8).status, NDIS_STATUS_BUFFER_TOO_SHORT);
}

TEST_F(GeneralQuery, MulticastListSucceedsWithoutDataOnAnyPortAndCountersAreEightBytes) {
    for (ULONG type : {PORT_TYPE_EXT_STA, PORT_TYPE_EXT_AP}) {
        Port()->PortType = type;
        // Success with both counts still at 0x77 means the handler reported no size at all, not
        // even zero.
        Answer a = Query(0x01010103, 16);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.written, 0x77u);
        EXPECT_EQ(a.needed, 0x77u);
    }
    // The loop ends with the port as an access point, so the station type is put back before the
    // counters are asked.
    Port()->PortType = PORT_TYPE_EXT_STA;
    for (NDIS_OID oid : {0x00020101u, 0x00020102u, 0x00020103u, 0x00020104u, 0x00020105u, 0x0002020Du}) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(Query(oid, 8).written, 8u);
        // Four bytes do not get a shortened 32-bit counter: the query fails and asks for eight.
        Answer s = Query(oid, 4);
        EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(s.needed, 8u);
    }
}

// One transmit setting and the speed it must give. In units of 100 bit/s, 54 Mb/s is 540000.
struct Speed {
    const char* name;
    ULONG mode, mcs, bw, sgi, nss;
    ULONG expected;  // 100 bit/s
};

TEST_F(GeneralQuery, LinkSpeedOfAStationFollowsItsTransmitWord) {
    // An MCS unknown to CCK or OFDM falls back to 10000, which is 1 Mb/s, while the undefined VHT
    // combination answers 0. The two cases must stay distinct.
    const Speed kCases[] = {
        {"CCK 11 Mb/s", 0, 3, 0, 0, 0, 110000},
        {"CCK unknown MCS", 0, 9, 0, 0, 0, 10000},
        {"OFDM 54 Mb/s", 1, 7, 0, 0, 0, 540000},
        {"OFDM unknown MCS", 1, 8, 0, 0, 0, 10000},
        {"HT MCS 7 20 MHz long GI", 2, 7, 0, 0, 0, 650000},
        {"HT MCS 15 40 MHz short GI", 2, 15, 1, 1, 0, 3000000},
        {"greenfield MCS 0 20 MHz", 3, 0, 0, 0, 0, 65000},
        {"VHT MCS 9 20 MHz one stream (not defined)", 4, 9, 0, 0, 0, 0},
        {"VHT MCS 0 20 MHz one stream", 4, 0, 0, 0, 0, 65000},
    };
    for (const Speed& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set before the word is filled, because the field writes and the later query both work on
        // this adapter and must agree on the word's layout.
        pAd->chipCap.ChipGeneration = c.mode == 4 ? 2 : 1;  // only the 32-bit word has the VHT mode
        ULONG& word = Port()->CommonCfg.TxPhyCfg;
        // Clears the bits of the previous case, which used other field values and possibly the
        // other layout.
        word = 0;
        WRITE_PHY_CFG_MODE(pAd, &word, c.mode);
        WRITE_PHY_CFG_MCS(pAd, &word, c.mcs);
        WRITE_PHY_CFG_BW(pAd, &word, c.bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &word, c.sgi);
        WRITE_PHY_CFG_NSS(pAd, &word, c.nss);
        Answer a = Query(0x00010107, 4);
        ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Le32(a.bytes), c.expected);
    }
}

TEST_F(GeneralQuery, LinkSpeedOfAnAccessPointIsTheBestRateItOffers) {
    PPORT p = Port();
    p->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    p->CommonCfg.HtCapability.HtCapInfo = 0;
    // The expected speed grows with the transmit paths and the capability bits. 0x0042 combines 40
    // MHz (0x0002) with short GI at 40 MHz (0x0040) and gives 300 Mb/s, against 130 Mb/s for the
    // same two paths without them.
    const struct {
        const char* name;
        ULONG txPath;
        USHORT capInfo;
        ULONG expected;
    } kCases[] = {
        {"two paths, 20 MHz, long GI: entry 31", 2, 0, 1300000},       {"one path: entry 23", 1, 0, 650000},
        {"two paths, 40 MHz, short GI: entry 79", 2, 0x0042, 3000000}, {"three paths: entry 87", 3, 0, 1950000},
        {"LDPC alone changes nothing: entry 31", 2, 0x0001, 1300000},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        pAd->HwCfg.AntCfgNic.field.TxPath = c.txPath;
        p->CommonCfg.HtCapability.HtCapInfo = c.capInfo;
        EXPECT_EQ(Le32(Query(0x00010107, 4).bytes), c.expected);
    }
    // HT under WEP or TKIP is prohibited: the legacy ceiling of the PHY mode.
    p->ProhibitTKIPonHT = 1;
    // 0x101 is the native WEP cipher. The last case above left two transmit paths, so without the
    // prohibition the answer would still be 1300000.
    p->PortCfg.WepStatus = 0x101;
    p->CommonCfg.PhyMode = 1;  // 11b
    EXPECT_EQ(Le32(Query(0x00010107, 4).bytes), 110000u);
    p->CommonCfg.PhyMode = 9;
    EXPECT_EQ(Le32(Query(0x00010107, 4).bytes), 540000u);
}

// The NDIS 5.1 build presents an 802.3 medium and keeps no native counters: its sizes, no data for the
// counters.
TEST_F(GeneralQuery, AnEthernetBuildAnswersItsMediumsSizes) {
    // The copy keeps each service of the running build except the two changed below, so the
    // differing answers can only come from those.
    const PLATFORM_OS_OPS* saved = PlatformOs();
    PLATFORM_OS_OPS ethernet = *saved;
    ethernet.bEthernetMedium = TRUE;
    ethernet.pfnQueryStatistics = nullptr;
    // The installed table is a local variable, so the saved one must be back before the test
    // returns. The checks in between are EXPECTs, which do not leave the function early and skip
    // the last line.
    PlatformInstallOs(&ethernet);
    const Scalar kEthernet[] = {
        {"OID_GEN_MEDIA_SUPPORTED", 0x00010103, 0, 4},          {"OID_GEN_MEDIA_IN_USE", 0x00010104, 0, 4},
        {"OID_GEN_MAXIMUM_FRAME_SIZE", 0x00010106, 1500, 4},    {"OID_GEN_TRANSMIT_BUFFER_SPACE", 0x00010108, 1500, 4},
        {"OID_GEN_RECEIVE_BUFFER_SPACE", 0x00010109, 48480, 4}, {"OID_GEN_TRANSMIT_BLOCK_SIZE", 0x0001010A, 1500, 4},
        {"OID_GEN_RECEIVE_BLOCK_SIZE", 0x0001010B, 2048, 4},    {"OID_GEN_CURRENT_LOOKAHEAD", 0x0001010F, 2048, 4},
        {"OID_GEN_MAXIMUM_TOTAL_SIZE", 0x00010111, 1514, 4},
    };
    for (const Scalar& c : kEthernet) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Le32(Query(c.oid, 4).bytes), c.value);
    }
    // Without a statistics service the counter succeeds with needed set to 0 and written
    // untouched, unlike the multicast list, which leaves both counts alone.
    Answer counter = Query(0x00020101, 8);
    EXPECT_EQ(counter.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(counter.written, 0x77u);
    EXPECT_EQ(counter.needed, 0u);
    PlatformInstallOs(saved);
}

}  // namespace test_oid_query_general

namespace test_oid_query_general {

// Uses the host fixture, so queries go through the simulated operating system instead of calling
// the OID table directly.
class GeneralQueryFromHost : public kxtest::HostFixture {};

// Through the whole miniport as started from the registry: the description the registry leaves to the
// default text, the efuse address and the media state before any link.
TEST_F(GeneralQueryFromHost, DefaultDescriptionIsTwentyEightBytesWithItsTerminator) {
    kxhost::NativeWifiOs os(host_);
    const kxhost::OidResult d = os.Query(0x0001010D, 64);
    ASSERT_EQ(d.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(d.bytesWritten, 28u);
    // The text has 27 characters and the terminator makes 28. The explicit length keeps the final
    // zero in the expected string; built from the literal alone, it would stop before it.
    EXPECT_EQ(std::string(d.buffer.begin(), d.buffer.begin() + 28), std::string("IEEE 802.11n Wireless Card.\0", 28));
    EXPECT_EQ(os.Query(0x00010114, 4).buffer, (kxhost::Bytes{1, 0, 0, 0}));  // disconnected
}

}  // namespace test_oid_query_general
