// The legacy 802.11 queries through the OID table of a started adapter: each general row's size, value and
// short-buffer answer; the configuration record by channel and on the driver's own access point; the BSSID
// by connection state and operation mode; the association information and capability records; the values
// that differ by build (through the platform services table); and the NDIS 5.1 build's BSSID list, checked
// byte by byte against the frames a simulated access point put on the air during a scan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/mlme/bss_table.h"
#include "driver/oid/oid.h"
#include "host/native_wifi_os.h"
#include "host/os_scan.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/oid/query_fixture.h"

namespace test_oid_query_legacy {

using kxtest::GetLe32;
using kxtest::kFill;
using kxtest::kUntouched;
using kxtest::QBytes;

// The expected codes are written as numbers, so a constant changed in a header does not silently
// move the expectation with it.
constexpr NDIS_STATUS kInvalidLength = static_cast<NDIS_STATUS>(0xC0010014);
constexpr NDIS_STATUS kInvalidOid = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS kBufferTooShort = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS kAdapterNotReady = static_cast<NDIS_STATUS>(0xC0010011);
constexpr NDIS_STATUS kNotSupported = static_cast<NDIS_STATUS>(0xC00000BB);

constexpr NDIS_OID kConfiguration = 0x0D010211;
// Asked side by side with kConfiguration, and must give the same record.
constexpr NDIS_OID kPrivateConfiguration = 0xFF0C003B;
constexpr NDIS_OID kBssid = 0x0D010101;
constexpr NDIS_OID kBssidList = 0x0D010217;
constexpr NDIS_OID kAssociationInformation = 0x0D01011F;
constexpr NDIS_OID kCapability = 0x0D010122;
constexpr NDIS_OID kWepStatus = 0x0D01011B;
constexpr NDIS_OID kInfrastructureMode = 0x0D010108;

// The lowest n bytes of v, lowest first: Le(1500, 4) is DC 05 00 00. n may be at most 4, because
// shifting a 32-bit value by 32 or more is undefined.
QBytes Le(uint32_t v, size_t n) {
    QBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// The platform services table of the running build with the NDIS 5.1 build's answers, installed for the
// object's life.
class AsNdis5Build {
  public:
    // ops_ starts as a copy of the table saved_ points to, so saved_ must be initialised first.
    // The declaration order of the two members ensures that.
    AsNdis5Build() : saved_(PlatformOs()), ops_(*saved_) {
        // Only this flag and the BSSID list builder change; each other service stays that of the
        // running build.
        ops_.bLegacyWepStatus = TRUE;
        ops_.pfnBuildBssidList = Ndis5CommonBuildBssidList;
        // Installs a pointer into this object, so the table is valid only while the object lives.
        // Objects of this class must therefore end in the reverse order of their creation, which
        // block scope gives.
        PlatformInstallOs(&ops_);
    }
    ~AsNdis5Build() { PlatformInstallOs(saved_); }
    // A copy would carry a second ops_ that is not the installed one, and its destructor would
    // restore the saved table while the first object is still in use.
    AsNdis5Build(const AsNdis5Build&) = delete;
    AsNdis5Build& operator=(const AsNdis5Build&) = delete;

  private:
    const PLATFORM_OS_OPS* saved_;
    PLATFORM_OS_OPS ops_;
};

class LegacyQuery : public kxtest::QueryFixture {
  protected:
    // Three of the tests end with the adapter in access-point operation. Station mode has to be
    // back before the base fixture takes the adapter down.
    void TearDown() override {
        pAd->OpMode = OPMODE_STA;
        kxtest::QueryFixture::TearDown();
    }
};

// The length of the answer is also the size under test, so a row must have at least one byte: the
// test asks with size - 1 as well.
struct GeneralRow {
    const char* name;
    NDIS_OID oid;
    QBytes answer;
};

// Every general row with an answer: exact size, one byte short (BUFFER_TOO_SHORT, BytesWritten 0), and the
// rows without data.
TEST_F(LegacyQuery, GeneralRowsAnswerTheirSizesAndValues) {
    std::memcpy(pPort->PortCfg.Ssid, "kx-legacy", 9);
    pPort->PortCfg.SsidLen = 9;
    pAd->PowerMode = 2;
    // The answer is one signed byte: -61 is 256 - 61 = 195, or 0xC3. In the same way the trigger's
    // -10 becomes 0xF6.
    pPort->RssiSample.LastRssi[0] = -61;
    pAd->RssiTrigger = 10;
    pAd->HwCfg.RssiToDbmDelta = 20;  // 10 - 20: -10, its low byte
    pPort->CommonCfg.FragmentThreshold = 1500;
    pAd->PrivacyFilterMode = 1;
    pPort->PortCfg.AuthMode = 7;
    pAd->TxPowerLevel = 75;
    pAd->Counters8023.XmitOneCollision = 0;
    // The SSID answer is a four-byte length followed by just the characters, 4 + 9 = 13 bytes,
    // without padding to the longest SSID.
    QBytes ssid = Le(9, 4);
    ssid.insert(ssid.end(), {'k', 'x', '-', 'l', 'e', 'g', 'a', 'c', 'y'});
    // The expected values follow from the settings above or are fixed by the driver.
    // NETWORK_TYPES_SUPPORTED is a count of 2 followed by the types 1 and 3.
    const GeneralRow rows[] = {
        {"GEN_MAXIMUM_SEND_PACKETS", 0x00010115, Le(64, 4)},
        {"802_3_RCV_ERROR_ALIGNMENT", 0x01020101, Le(0, 4)},
        {"802_3_XMIT_ONE_COLLISION", 0x01020102, Le(0, 4)},
        {"802_3_XMIT_MORE_COLLISIONS", 0x01020103, Le(0, 4)},
        {"SSID", 0x0D010102, ssid},
        {"POWER_MODE", 0x0D010216, Le(2, 4)},
        {"RSSI", 0x0D010206, {0xC3}},
        {"RSSI_TRIGGER", 0x0D010207, {0xF6}},
        {"NUMBER_OF_ANTENNAS", 0x0D01020B, Le(2, 4)},
        {"SUPPORTED_RATES", 0x0D01020E, QBytes(8, 0)},
        {"FRAGMENTATION_THRESHOLD", 0x0D010209, Le(1500, 4)},
        {"PRIVACY_FILTER", 0x0D010119, Le(1, 4)},
        {"AUTHENTICATION_MODE", 0x0D010118, Le(7, 4)},
        {"NETWORK_TYPE_IN_USE", 0x0D010204, Le(3, 4)},
        {"NETWORK_TYPES_SUPPORTED", 0x0D010203, {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}},
        {"TX_POWER_LEVEL", 0x0D010205, {75}},
    };
    for (const GeneralRow& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t size = row.answer.size();
        const kxtest::QueryAnswer a = Ask(row.oid, size);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.buffer, row.answer);
        EXPECT_EQ(a.written, size);
        EXPECT_EQ(a.needed, size);
        // For the one-byte rows this asks with a length of zero, which must still report the size
        // needed instead of succeeding.
        const kxtest::QueryAnswer s = Ask(row.oid, size - 1);
        EXPECT_EQ(s.status, kBufferTooShort);
        EXPECT_EQ(s.needed, size);
        EXPECT_EQ(s.written, 0u);
        EXPECT_EQ(s.buffer, QBytes(size - 1, kFill));
    }
    // These succeed with needed set to 0 but do not touch written, so a caller cannot take written
    // as the size of the answer here.
    for (NDIS_OID noData : {0x00010117u, 0x0D01020Cu, 0x0D01020Du, 0x0D010120u}) {
        SCOPED_TRACE(noData);
        const kxtest::QueryAnswer a = Ask(noData, 4);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.needed, 0u);
        EXPECT_EQ(a.written, kUntouched);
        EXPECT_EQ(a.buffer, QBytes(4, kFill));
    }
    EXPECT_EQ(Ask(0x0D020212, 64).status, kNotSupported) << "OID_802_11_STATISTICS";
    // A port on 5 GHz makes the network type in use OFDM 5.
    pPort->Channel = 36;
    // The same query gave 3 in the table above; only the channel has changed since.
    EXPECT_EQ(Ask(0x0D010204, 4).buffer, Le(2, 4));
}

// The station-only rows answer nothing under access-point operation; the infrastructure mode answers
// infrastructure there.
TEST_F(LegacyQuery, StationOnlyRowsAnswerNothingUnderAccessPointOperation) {
    pAd->OpMode = OPMODE_AP;
    for (NDIS_OID oid : {0x0D01011Fu, 0x0D010216u, 0x0D010206u, 0x0D010207u, 0x0D010122u, 0x0D010119u}) {
        SCOPED_TRACE(oid);
        // 200 bytes are more than the 128 of the capability record, so its empty answer is not
        // caused by a short buffer.
        const kxtest::QueryAnswer a = Ask(oid, 200);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.needed, 0u);
        EXPECT_EQ(a.written, kUntouched);
    }
    EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(1, 4));
}

TEST_F(LegacyQuery, InfrastructureModeIsTheDesiredTypeOrIndependentForTheGroupOwner) {
    // pennoc answers the stored DOT11_BSS_TYPE; ostrel the legacy value: independent is Ndis802_11IBSS (0),
    // anything but the two types Ndis802_11AutoUnknown (2).
    for (const auto& [stored, legacy] : {std::pair<ULONG, uint32_t>{2, 0}, {3, 2}, {1, 1}}) {
        SCOPED_TRACE(stored);
        pAd->StaCfg.BssType = stored;
        EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(stored, 4));
        // Created after the first query, so that one still sees the running build. The object ends
        // with each pass of the loop, and the next pass starts with the original table again.
        AsNdis5Build ostrel;
        EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(legacy, 4));
    }
    pAd->StaCfg.BssType = 1;
    const kxtest::QueryAnswer s = Ask(kInfrastructureMode, 3);
    // A wrong length gets kInvalidLength here, where the general rows answer kBufferTooShort; the
    // size needed is reported all the same.
    EXPECT_EQ(s.status, kInvalidLength);
    EXPECT_EQ(s.needed, 4u);
    // The group owner answers independent: 2 stored, Ndis802_11IBSS (0) in the legacy values.
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    // The stored type is 1 at this point, so the answer 2 shows that these three connect states
    // override it for a group owner.
    for (ULONG state : {27u, 30u, 31u}) {
        SCOPED_TRACE(state);
        pPort->P2PCfg.P2PConnectState = state;
        EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(2, 4));
        AsNdis5Build ostrel;
        EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(0, 4));
    }
    // State 28 lies between the overriding states but is not one of them, so the stored type 1 is
    // answered. A range check from 27 to 31 would fail here.
    pPort->P2PCfg.P2PConnectState = 28;
    EXPECT_EQ(Ask(kInfrastructureMode, 4).buffer, Le(1, 4));
    pPort->P2PCfg.P2PConnectState = 0;
}

// The expected record: its own length at 0, the beacon period at 4, the ATIM window at 8 and the
// frequency at 12. The last 16 bytes stay zero.
QBytes Configuration(uint32_t beacon, uint32_t atim, uint32_t khz) {
    QBytes b(32, 0);
    kxtest::PutLe32(b, 0, 32);
    kxtest::PutLe32(b, 4, beacon);
    kxtest::PutLe32(b, 8, atim);
    kxtest::PutLe32(b, 12, khz);
    return b;
}

TEST_F(LegacyQuery, ConfigurationGivesTheChannelsFrequencyAndTheJoinedAtimWindow) {
    pPort->CommonCfg.BeaconPeriod = 100;
    // The joined network's window and the port's own differ, 7 against 9, so the answer shows
    // which one was used. A station must report 7.
    pAd->StaActive.AtimWin = 7;
    pPort->AtimWindow = 9;
    // On 2.4 GHz the frequency is 2407 + 5 * channel MHz, so channel 6 gives 2437, with channel 14
    // as the exception at 2484. On 5 GHz it is 5000 + 5 * channel, so 36 gives 5180. Channel 0
    // answers like channel 1.
    const struct {
        UCHAR channel;
        uint32_t khz;
    } cases[] = {{1, 2412000},   {6, 2437000},   {13, 2472000},  {14, 2484000},  {34, 5170000}, {36, 5180000},
                 {140, 5700000}, {144, 5720000}, {165, 5825000}, {173, 5865000}, {0, 2412000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.channel));
        pPort->Channel = c.channel;
        for (NDIS_OID oid : {kConfiguration, kPrivateConfiguration}) {
            // Here a buffer larger than the record is accepted. The eight bytes beyond it must
            // keep their fill, which is why the expected record is widened with kFill below.
            const kxtest::QueryAnswer a = Ask(oid, 40);
            EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
            QBytes want = Configuration(100, 7, c.khz);
            want.resize(40, kFill);
            EXPECT_EQ(a.buffer, want);
            EXPECT_EQ(a.written, 32u);
        }
    }
    const kxtest::QueryAnswer s = Ask(kConfiguration, 31);
    EXPECT_EQ(s.status, kBufferTooShort);
    EXPECT_EQ(s.needed, 32u);
    EXPECT_EQ(s.written, 0u);
}

// The driver's own access point reports its own ATIM window and takes exactly 32 bytes; ports of type 2
// are refused.
TEST_F(LegacyQuery, ConfigurationOnTheDriversAccessPoint) {
    pPort->CommonCfg.BeaconPeriod = 200;
    pPort->AtimWindow = 9;
    pPort->Channel = 6;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    // The same 40 bytes that a station port accepts are refused here, and nothing is written
    // although the record would fit.
    const kxtest::QueryAnswer wide = Ask(kConfiguration, 40);
    EXPECT_EQ(wide.status, kInvalidLength);
    EXPECT_EQ(wide.needed, 32u);
    EXPECT_EQ(wide.written, 0u);
    EXPECT_EQ(wide.buffer, QBytes(40, kFill));
    const kxtest::QueryAnswer exact = Ask(kConfiguration, 32);
    EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
    // The window is 9, the port's own, where the station case above reported 7 from the joined
    // network.
    EXPECT_EQ(exact.buffer, Configuration(200, 9, 2437000));
    // The subtype is cleared first, so the refusal below comes from the port type and not from the
    // driver's own access point. The length is exactly right, so it is not the reason either.
    pPort->PortSubtype = 0;
    AsAccessPoint();
    const kxtest::QueryAnswer refused = Ask(kConfiguration, 32);
    EXPECT_EQ(refused.status, kInvalidOid);
    EXPECT_EQ(refused.buffer, QBytes(32, kFill));
}

TEST_F(LegacyQuery, BssidByConnectionAndOperationMode) {
    const UCHAR bssid[6] = {0x02, 0x4B, 0x58, 0x01, 0x02, 0x03};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    // The address is already stored in the port, but neither connection flag is set: the flags
    // decide, not the address.
    const kxtest::QueryAnswer idle = Ask(kBssid, 6);
    EXPECT_EQ(idle.status, kAdapterNotReady);
    EXPECT_EQ(idle.buffer, QBytes(6, kFill));
    // Each flag is tried alone, since either one must be enough; it is cleared at the end of the
    // pass so that it cannot help the next one.
    for (ULONG flag : {fOP_STATUS_INFRA_ON, fOP_STATUS_ADHOC_ON}) {
        pPort->OpStatusFlags |= flag;
        const kxtest::QueryAnswer a = Ask(kBssid, 6);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.buffer, QBytes(bssid, bssid + 6));
        EXPECT_EQ(a.written, 6u);
        EXPECT_EQ(Ask(kBssid, 5).status, kBufferTooShort);
        // Any port type answers by its flags.
        AsAccessPoint();
        EXPECT_EQ(Ask(kBssid, 6).buffer, QBytes(bssid, bssid + 6));
        // Puts the station type back, so the next flag is tested on a station port first.
        pPort->PortType = 1;
        pPort->OpStatusFlags &= ~flag;
    }
    pAd->OpMode = OPMODE_AP;
    // Both flags are clear again, yet the answer is six zero bytes instead of kAdapterNotReady:
    // under access-point operation the connection state is not what decides.
    EXPECT_EQ(Ask(kBssid, 6).buffer, QBytes(6, 0));
}

TEST_F(LegacyQuery, AssociationInformationCarriesBothElementBlocks) {
    STA_CFG& sta = pAd->StaCfg;
    sta.AssocInfo = {};
    // The fixed part takes 40 bytes, the request elements follow at 40 and the response elements
    // at 40 + 30 = 70, so the whole answer is 90 bytes.
    sta.AssocInfo.Length = 40;
    sta.AssocInfo.RequestIELength = 30;
    sta.AssocInfo.OffsetRequestIEs = 40;
    // The two blocks get separate byte ranges, 0x10 to 0x2D and 0xA0 to 0xB3, so swapped or
    // overlapping copies are noticed.
    for (int i = 0; i < 30; ++i) sta.ReqVarIEs[i] = static_cast<UCHAR>(0x10 + i);
    for (int i = 0; i < 20; ++i) sta.ResVarIEs[i] = static_cast<UCHAR>(0xA0 + i);
    sta.ReqVarIELen = 30;
    sta.ResVarIELen = 20;
    const kxtest::QueryAnswer s = Ask(kAssociationInformation, 89);
    EXPECT_EQ(s.status, kBufferTooShort);
    EXPECT_EQ(s.needed, 90u);
    EXPECT_EQ(s.written, 0u);
    const kxtest::QueryAnswer a = Ask(kAssociationInformation, 90);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 90u);
    EXPECT_EQ(GetLe32(a.buffer, 0), 40u);
    EXPECT_EQ(GetLe32(a.buffer, 16), 30u);  // RequestIELength
    EXPECT_EQ(QBytes(a.buffer.begin() + 40, a.buffer.begin() + 70), QBytes(sta.ReqVarIEs, sta.ReqVarIEs + 30));
    EXPECT_EQ(QBytes(a.buffer.begin() + 70, a.buffer.end()), QBytes(sta.ResVarIEs, sta.ResVarIEs + 20));
    // A length past the element buffer is read no further than it.
    sta.ReqVarIELen = 5000;
    sta.ResVarIELen = 0;
    // The claimed 5000 bytes count as 1024, so 1064 are needed. The small buffer is enough to see
    // this, since the size is reported without copying the elements.
    EXPECT_EQ(Ask(kAssociationInformation, 8).needed, 40u + 1024u);
    sta.ReqVarIELen = 0;
}

TEST_F(LegacyQuery, CapabilityListsFourteenPairs) {
    const kxtest::QueryAnswer a = Ask(kCapability, 128);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 128u);
    QBytes want(128, 0);
    // The header holds the record's length, its version, the number of PMKIDs and the number of
    // pairs. 16 header bytes and 14 pairs of 8 make the 128.
    const uint32_t head[] = {128, 2, 4, 14};
    for (size_t i = 0; i < 4; ++i) kxtest::PutLe32(want, 4 * i, head[i]);
    // Each pair is an authentication mode and an encryption status. The whole buffer is compared,
    // so their order counts as well.
    const uint32_t pairs[14][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {3, 4}, {3, 6}, {4, 4},
                                   {4, 6}, {5, 4}, {5, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6}};
    for (size_t i = 0; i < 14; ++i) {
        // Pair i starts at 16 + 8 * i; the last one, i = 13, starts at 120 and ends with the
        // record.
        kxtest::PutLe32(want, 16 + 8 * i, pairs[i][0]);
        kxtest::PutLe32(want, 20 + 8 * i, pairs[i][1]);
    }
    EXPECT_EQ(a.buffer, want);
    const kxtest::QueryAnswer s = Ask(kCapability, 127);
    EXPECT_EQ(s.status, kBufferTooShort);
    EXPECT_EQ(s.needed, 128u);
    EXPECT_EQ(s.written, 0u);
}

// The encryption status: pennoc answers a station's stored cipher (1 without any key read as 2), ostrel the
// NDIS 5.1 status of its native cipher ("key absent" for WEP without keys); under access-point operation
// translated to a DOT11 cipher (pennoc) or kept as an NDIS 5.1 status (ostrel).
TEST_F(LegacyQuery, WepStatusByBuildAndOperationMode) {
    // All key slots are emptied first, because a key in one of them changes the WEP answers in
    // both builds.
    for (CIPHER_KEY& k : pPort->SharedKey) k.KeyLen = 0;
    // Without keys pennoc changes only WEP40, from 1 to 2, and answers WEP104 and CCMP as stored.
    // ostrel gives 2 for both WEP ciphers, while CCMP becomes 6 with or without a key.
    const struct {
        ULONG native;
        uint32_t pennoc, ostrel;
    } keyless[] = {{DOT11_CIPHER_ALGO_WEP40, 2, 2}, {DOT11_CIPHER_ALGO_WEP104, 5, 2}, {DOT11_CIPHER_ALGO_CCMP, 4, 6}};
    for (const auto& c : keyless) {
        SCOPED_TRACE(c.native);
        pPort->PortCfg.WepStatus = c.native;
        EXPECT_EQ(Ask(kWepStatus, 4).buffer, Le(c.pennoc, 4));
        AsNdis5Build ostrel;
        EXPECT_EQ(Ask(kWepStatus, 4).buffer, Le(c.ostrel, 4));
    }
    // One key in the last slot is enough: WEP40 now reads 1 instead of 2 in pennoc and 0 instead
    // of 2 in ostrel. A check of slot 0 alone would fail below.
    pPort->SharedKey[3].KeyLen = 5;
    const struct {
        ULONG native;
        uint32_t status;
    } station[] = {{DOT11_CIPHER_ALGO_WEP40, 0}, {DOT11_CIPHER_ALGO_WEP104, 0}, {DOT11_CIPHER_ALGO_WEP, 0},
                   {DOT11_CIPHER_ALGO_NONE, 1},  {DOT11_CIPHER_ALGO_TKIP, 4},   {DOT11_CIPHER_ALGO_CCMP, 6}};
    for (const auto& c : station) {
        SCOPED_TRACE(c.native);
        pPort->PortCfg.WepStatus = c.native;
        EXPECT_EQ(Ask(kWepStatus, 4).buffer, Le(c.native, 4)) << "pennoc answers the stored cipher";
        AsNdis5Build ostrel;
        EXPECT_EQ(Ask(kWepStatus, 4).buffer, Le(c.status, 4));
    }
    pAd->OpMode = OPMODE_AP;
    // The stored values are NDIS 5.1 statuses from here on, no longer native ciphers. Stored 4
    // becomes cipher 2 in pennoc and stays 4 in ostrel. The unlisted status 5 reads as no
    // encryption in both, which is 0 as a cipher and 1 as a status.
    const struct {
        ULONG stored;
        uint32_t pennoc;
        uint32_t ostrel;
    } cases[] = {{1, 0, 1}, {0, 0x101, 0}, {4, 2, 4}, {6, 4, 6}, {8, 0x80000000, 0x80000000}, {5, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        pPort->PortCfg.WepStatus = c.stored;
        EXPECT_EQ(GetLe32(Ask(kWepStatus, 4).buffer, 0), c.pennoc);
        AsNdis5Build ostrel;
        EXPECT_EQ(GetLe32(Ask(kWepStatus, 4).buffer, 0), c.ostrel);
    }
    pPort->PortCfg.WepStatus = 0;
}

// A station's authentication algorithm: pennoc answers it as stored, ostrel as the NDIS 5.1 mode.
TEST_F(LegacyQuery, StationAuthenticationModeByBuild) {
    constexpr NDIS_OID kAuthenticationMode = 0x0D010118;
    // Open and shared key tell the builds apart, since their native values 1 and 2 become 0 and 1.
    // WPA and RSNA PSK have the same number, 3 and 7, in both.
    const struct {
        ULONG native;
        uint32_t mode;
    } cases[] = {{DOT11_AUTH_ALGO_80211_OPEN, 0},
                 {DOT11_AUTH_ALGO_80211_SHARED_KEY, 1},
                 {DOT11_AUTH_ALGO_WPA, 3},
                 {DOT11_AUTH_ALGO_RSNA_PSK, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        pPort->PortCfg.AuthMode = c.native;
        EXPECT_EQ(Ask(kAuthenticationMode, 4).buffer, Le(c.native, 4));
        AsNdis5Build ostrel;
        EXPECT_EQ(Ask(kAuthenticationMode, 4).buffer, Le(c.mode, 4));
    }
}

TEST_F(LegacyQuery, PennocAnswersTheBssidListWithNoData) {
    // No AsNdis5Build object exists here, so the running build's own table decides. The query
    // succeeds with needed at 0 and the buffer untouched.
    const kxtest::QueryAnswer a = Ask(kBssidList, 64);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.needed, 0u);
    EXPECT_EQ(a.written, kUntouched);
    EXPECT_EQ(a.buffer, QBytes(64, kFill));
}

// ---- the NDIS 5.1 build's BSSID list after a scan of a simulated access point ---------------------------

constexpr UCHAR kApChannel = 6;
const kxpeer::Mac kApBssid = {0x02, 0x4B, 0x58, 0x5E, 0x11, 0x06};

// ExpectedItem repeats the SSID, the interval of 100 and the frequency of channel 6 as literals,
// so a change here has to be made there too.
kxpeer::ApConfig ListAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-legacy-list";
    c.bssid = kApBssid;
    c.channel = kApChannel;
    c.beaconIntervalTu = 100;
    return c;
}

class LegacyBssidList : public kxtest::HostApOnAir {
  protected:
    LegacyBssidList() : HostApOnAir(91, 91, ListAp()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        // A listener beside the driver keeps every beacon and probe response of the access point.
        sniffer_ = air_->AddRadio("sniffer", kApChannel, [this](const kxsim::AirFrame& f) {
            // 36 bytes are the 24-byte header and the 12 fixed bytes of a beacon (0x80) or probe
            // response (0x50). The size is tested first because the checks that follow read up to
            // byte 21.
            if (f.bytes.size() < 36 || (f.bytes[0] != 0x80 && f.bytes[0] != 0x50)) return;
            // The BSSID is the third address of the header, at offset 16.
            if (!std::equal(kApBssid.begin(), kApBssid.end(), f.bytes.begin() + 16)) return;
            heard_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    // The order matters: the simulation runs on while os_ still exists, then os_ gives back what
    // it holds and is destroyed. The radio goes next, because its callback captures this object
    // and writes to heard_, and the base fixture comes last.
    void TearDown() override {
        host_.Run(kxsim::Sec(11));
        os_->ReturnHeldNow();
        os_.reset();
        air_->RemoveRadio(sniffer_);
        HostApOnAir::TearDown();
    }
    // This fixture does not derive from QueryFixture, so it builds the request itself. A length of
    // zero passes a null buffer, and both counts are seeded to show whether the handler set them.
    kxtest::QueryAnswer Ask(NDIS_OID Oid, size_t Length) {
        QBytes buffer(Length, kFill);
        NDIS_OID_REQUEST r{};
        r.RequestType = NdisRequestQueryInformation;
        r.DATA.QUERY_INFORMATION.Oid = Oid;
        r.DATA.QUERY_INFORMATION.InformationBuffer = Length != 0 ? buffer.data() : nullptr;
        r.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<UINT>(Length);
        r.DATA.QUERY_INFORMATION.BytesWritten = kUntouched;
        r.DATA.QUERY_INFORMATION.BytesNeeded = kUntouched;
        const NDIS_STATUS s = ProcessOIDRequest(pAd, &r);
        return {s, r.DATA.QUERY_INFORMATION.BytesWritten, r.DATA.QUERY_INFORMATION.BytesNeeded, buffer};
    }

    kxsim::Medium::RadioId sniffer_ = 0;
    std::vector<QBytes> heard_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

// The item the NDIS 5.1 list must hold for the frame the access point sent last: written out from the
// NDIS_WLAN_BSSID_EX layout, its elements those of the frame but the SSID.
QBytes ExpectedItem(const QBytes& frame, int8_t rssi) {
    // The frame's header ends at 24. Timestamp, beacon interval and capability take the next 12
    // bytes, so the elements begin at 36.
    const size_t body = 24;
    QBytes ies;
    QBytes rates;
    // An element counts only if its two header bytes and its declared length lie inside the frame;
    // the walk stops at the first one that is cut off.
    for (size_t at = body + 12; at + 2 <= frame.size() && at + 2 + frame[at + 1] <= frame.size();
         at += 2 + frame[at + 1]) {
        const uint8_t id = frame[at];
        const uint8_t len = frame[at + 1];
        // The supported rates (1) and extended rates (50) are collected for the fixed rate array
        // and also stay in the element list below. Only the SSID is left out there.
        if (id == 1 || id == 50) rates.insert(rates.end(), frame.begin() + at + 2, frame.begin() + at + 2 + len);
        if (id == 0) continue;
        ies.insert(ies.end(), frame.begin() + at, frame.begin() + at + 2 + len);
    }
    // The fixed part is 128 bytes, and the total is rounded up to a multiple of 4. With 45 bytes
    // of elements it is 128 + 45 = 173, rounded to 176.
    const size_t length = (128 + ies.size() + 3) & ~size_t{3};
    QBytes b(length, 0);
    kxtest::PutLe32(b, 0, static_cast<uint32_t>(length));
    std::copy(kApBssid.begin(), kApBssid.end(), b.begin() + 4);
    const std::string ssid = "kx-legacy-list";
    kxtest::PutLe32(b, 12, static_cast<uint32_t>(ssid.size()));
    std::copy(ssid.begin(), ssid.end(), b.begin() + 16);
    kxtest::PutLe32(b, 48, 0);  // open network
    // The signed byte is widened with its sign, so -40 is stored as 0xFFFFFFD8 and not as 216.
    kxtest::PutLe32(b, 52, static_cast<uint32_t>(static_cast<int32_t>(rssi)));
    kxtest::PutLe32(b, 56, 3);  // CCK and OFDM rates on 2.4 GHz: Ndis802_11OFDM24
    kxtest::PutLe32(b, 60, 32);
    kxtest::PutLe32(b, 64, 100);
    kxtest::PutLe32(b, 68, 0);
    kxtest::PutLe32(b, 72, 2437000);
    kxtest::PutLe32(b, 92, 1);  // infrastructure
    // The rate array has 16 places, from 96 to 111. Further rates are dropped here and appear only
    // in the elements.
    for (size_t i = 0; i < rates.size() && i < 16; ++i) b[96 + i] = rates[i];
    // The element length counts the 12 fixed bytes as well but not the padding: with 45 bytes of
    // elements it is 57, while the item is 176 long.
    kxtest::PutLe32(b, 112, static_cast<uint32_t>(12 + ies.size()));
    std::copy(frame.begin() + body, frame.begin() + body + 12, b.begin() + 116);  // timestamp, interval, capability
    std::copy(ies.begin(), ies.end(), b.begin() + 128);
    return b;
}

TEST_F(LegacyBssidList, TheListHoldsTheScannedAccessPointByteByByte) {
    AsNdis5Build ostrel;
    ASSERT_EQ(os_->Set(kxhost::kOidDot11ScanRequest, kxhost::BuildScanRequest(3, 1, {""})).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Sec(4));
    ASSERT_GE(pAd->ScanTab.BssNr, 1);
    ASSERT_FALSE(heard_.empty()) << "the access point was heard";
    const ULONG idx = BssTableSearchByBssid(&pAd->ScanTab, kApBssid.data());
    ASSERT_NE(idx, BSS_NOT_FOUND);
    // The signal strength comes from the driver's scan table, since the frame itself does not
    // carry it.
    const int8_t rssi = pAd->ScanTab.BssEntry[idx].Rssi;
    // The frame the driver kept is the one whose timestamp it lists.
    const kxtest::QueryAnswer first = Ask(kBssidList, 2048);
    ASSERT_EQ(first.status, NDIS_STATUS_SUCCESS);
    // The item follows the four-byte count, and its timestamp lies at 116, so the eight bytes
    // start at 120 of the buffer.
    const QBytes tsf(first.buffer.begin() + 4 + 116, first.buffer.begin() + 4 + 124);
    // Points into heard_, so the simulation must not run again before ExpectedItem has read the
    // frame: another received frame could move the vector's storage.
    const QBytes* frame = nullptr;
    for (const QBytes& f : heard_)
        if (std::equal(tsf.begin(), tsf.end(), f.begin() + 24)) frame = &f;
    ASSERT_NE(frame, nullptr) << "the listed timestamp is one the access point sent";

    const QBytes item = ExpectedItem(*frame, rssi);
    ASSERT_EQ(item.size() % 4, 0u);
    // Guards against an empty comparison: with hardly any elements, the item could match without
    // showing that the elements were copied.
    ASSERT_GT(item.size(), 128u + 20u) << "the frame's elements are listed";
    const size_t whole = 4 + item.size();

    // One byte short: the size needed, only NumberOfItems written, the rest cleared.
    const kxtest::QueryAnswer s = Ask(kBssidList, whole - 1);
    EXPECT_EQ(s.status, kBufferTooShort);
    EXPECT_EQ(s.needed, whole);
    EXPECT_EQ(s.written, 0u);
    // Unlike the general rows, which leave a short buffer as it was, the list clears it and still
    // writes the number of items, here 1.
    QBytes cleared(whole - 1, 0);
    kxtest::PutLe32(cleared, 0, 1);
    EXPECT_EQ(s.buffer, cleared);

    const kxtest::QueryAnswer a = Ask(kBssidList, whole + 8);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, whole);
    // On success needed is 0 and the size stands only in written, where the general rows put it in
    // both.
    EXPECT_EQ(a.needed, 0u);
    QBytes want = Le(1, 4);
    want.insert(want.end(), item.begin(), item.end());
    // The eight spare bytes must be zero and not the fill, because the whole buffer is cleared
    // before the list is written.
    want.resize(whole + 8, 0);
    EXPECT_EQ(a.buffer, want);

    // Under access-point operation the build answers without a list.
    pAd->OpMode = OPMODE_AP;
    const kxtest::QueryAnswer ap = Ask(kBssidList, 16);
    // Station mode is put back before the checks, so the tear-down, which runs the simulation on,
    // finds the adapter as it was.
    pAd->OpMode = OPMODE_STA;
    EXPECT_EQ(ap.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ap.needed, 0u);
}

// Items follow one another without gaps, each 4-byte aligned, in signal order.
TEST_F(LegacyBssidList, ItemsArePackedAlignedAndOrderedBySignal) {
    AsNdis5Build ostrel;
    // Empties the table so that it holds only the three networks made by hand; no scan runs in
    // this test.
    BssTableInit(&pAd->ScanTab);
    // The element sizes give each kind of item end: 128 + 5 = 133 needs three bytes of padding,
    // 134 needs two and 136 none, so all three items are 136 bytes long. The order of the signal
    // strengths differs from the order of insertion.
    const struct {
        uint8_t id;
        CHAR rssi;
        USHORT ies;
    } nets[] = {{1, -70, 5}, {2, -40, 6}, {3, -55, 8}};
    for (const auto& n : nets) {
        BSS_ENTRY& e = pAd->ScanTab.BssEntry[pAd->ScanTab.BssNr++];
        // Clears what the slot may still hold, so the fields not set below are zero.
        e = BSS_ENTRY{};
        const UCHAR bssid[6] = {0x02, 0x4B, 0x58, 0x5E, 0x22, n.id};
        std::memcpy(e.Bssid, bssid, 6);
        e.Channel = 1;
        // The stored 2 means independent; the list must show it as 0, the legacy value checked at
        // offset 92.
        e.BssType = 2;
        e.Rssi = n.rssi;
        e.SsidLen = 4;
        std::memcpy(e.Ssid, "kx-n", 4);
        e.IeDataLen = n.ies;
        for (USHORT i = 0; i < n.ies; ++i) e.IeData[i] = static_cast<UCHAR>(n.id);
    }
    pPort->MlmeAux.SsidLen = 0;
    pAd->ScanListByRssi = 1;
    const kxtest::QueryAnswer a = Ask(kBssidList, 1024);
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(GetLe32(a.buffer, 0), 3u);
    size_t at = 4;
    // By falling signal, -40, -55 and -70 belong to the networks 2, 3 and 1.
    for (uint8_t want : {2, 3, 1}) {
        SCOPED_TRACE(int(want));
        const uint32_t length = GetLe32(a.buffer, at);
        // Takes off the 12 fixed bytes that the element length includes, which leaves the number
        // of element bytes before padding.
        const uint32_t ies = GetLe32(a.buffer, at + 112) - 12;
        EXPECT_EQ(length, (128 + ies + 3) & ~3u);
        // The address starts at 4 within the item, so offset 9 is its last byte, the one that
        // holds the network's id.
        EXPECT_EQ(a.buffer[at + 9], want);
        EXPECT_EQ(GetLe32(a.buffer, at + 92), 0u) << "an independent network";
        EXPECT_EQ(a.buffer[at + 128], want);
        for (size_t pad = 128 + ies; pad < length; ++pad) EXPECT_EQ(a.buffer[at + pad], 0) << pad;
        // Following each item's own length must lead exactly to the next one; a gap would make the
        // checks above read the wrong bytes.
        at += length;
    }
    // After the last item the position is 4 + 3 * 136 = 412, which must be the whole size
    // reported.
    EXPECT_EQ(a.written, at);
}

}  // namespace test_oid_query_legacy
