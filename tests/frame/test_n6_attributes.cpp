// The miniport attributes as NDIS receives them: every record compared byte for byte with an image built
// here from NDIS's published layouts (64-bit offsets), the supported-OID list, the NDIS versions, the
// surprise-removal flag, the unwinding when a record cannot be built or NDIS refuses it, and the whole
// initialize handler reporting the three records in order without leaving an "18KX" block behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "driver/frame/n6_attributes.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/n6_oid_list.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/user_cfg.h"
#include "tests/support/adapter_fixture.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/pool_probe.h"

namespace test_n6_attributes {

// The fault cases at the end make every allocation under this tag fail to stand for "no memory for
// the records", and the leak checks count blocks under it, so both stay blind to the driver's
// other allocations.
constexpr uint32_t kTag18 = KxTag("18KX");

// ---- layouts: the offsets NDIS defines for the 64-bit build -----------------------------------------
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, MiniportAdapterContext) == 8);
// The images below are written at literal offsets, so a header with another pointer size or
// packing has to stop the build here. Otherwise it would surface as a puzzling byte difference at
// run time. InterfaceType at 24 also gives the registration record its length: 24 + 4 = 28.
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, InterfaceType) == 24);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES, NumSupportedPhys) == 20);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES, SupportedPhyAttributes) == 24);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES, ExtSTAAttributes) == 32);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, MaxXmitLinkSpeed) == 24);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, PowerManagementCapabilities) == 72);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, MacAddressLength) == 92);
// The permanent address starts at 94 and its array takes 32 bytes whatever MacAddressLength says,
// which puts the current address at 94 + 32 = 126. That one ends at 158, and the next pointer is
// aligned up to 160.
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, CurrentMacAddress) == 126);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, RecvScaleCapabilities) == 160);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, IfType) == 180);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, SupportedOidList) == 200);
static_assert(offsetof(NDIS_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, AutoNegotiationFlags) == 212);
static_assert(offsetof(DOT11_PHY_ATTRIBUTES, PhySpecificAttributes) == 24);
static_assert(offsetof(DOT11_PHY_ATTRIBUTES, uNumberSupportedPowerLevels) == 36);
static_assert(offsetof(DOT11_PHY_ATTRIBUTES, DataRateMappingEntries) == 76);
// The mapping table holds 126 entries of four bytes: 76 + 126 * 4 = 580. Two rate arrays of 255
// bytes follow and end at 1090, which rounds up to the record size of 1092.
static_assert(offsetof(DOT11_PHY_ATTRIBUTES, SupportedDataRatesValue) == 580);
static_assert(offsetof(DOT11_EXTSTA_ATTRIBUTES, uNumSupportedCountryOrRegionStrings) == 48);
static_assert(offsetof(DOT11_EXTSTA_ATTRIBUTES, pInfraSupportedUcastAlgoPairs) == 72);
static_assert(offsetof(DOT11_EXTSTA_ATTRIBUTES, uAdhocNumSupportedMcastAlgoPairs) == 112);

// A little-endian image of a record, written field by field at its offset.
struct Image {
    // Everything starts at zero, so a byte that no setter touches is an expectation too: padding,
    // unused array slots and cleared pointers must all be zero in the driver's record.
    explicit Image(size_t n) : b(n, 0) {}
    Image& U8(size_t at, uint8_t v) {
        // at() throws on an offset past the end, so a mistyped offset fails the test instead of
        // writing outside the image.
        b.at(at) = v;
        return *this;
    }
    // The wider setters split the value and write the low half first, so the image does not depend
    // on the machine running the test. U16(2, 1092) stores 0x44 at 2 and 0x04 at 3; U64(24,
    // 600000000) stores 00 46 C3 23 and four zero bytes.
    Image& U16(size_t at, uint16_t v) { return U8(at, v & 0xFF).U8(at + 1, v >> 8); }
    Image& U32(size_t at, uint32_t v) { return U16(at, v & 0xFFFF).U16(at + 2, v >> 16); }
    Image& U64(size_t at, uint64_t v) { return U32(at, static_cast<uint32_t>(v)).U32(at + 4, v >> 32); }
    Image& Bytes(size_t at, const std::vector<uint8_t>& v) {
        for (size_t i = 0; i < v.size(); ++i) U8(at + i, v[i]);
        return *this;
    }
    std::vector<uint8_t> b;
};

// Copies the raw object bytes, padding included, so a comparison passes only if the record was
// zeroed before it was filled. The caller must keep n within sizeof(T); it is the record's
// reported length, which can be shorter than the padded structure.
template <typename T>
std::vector<uint8_t> BytesOf(const T& rec, size_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    return std::vector<uint8_t>(p, p + n);
}

// The first byte that differs, for a readable failure.
::testing::AssertionResult SameBytes(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    // The lengths are compared first because the loop below indexes both vectors with the size of
    // one.
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "size " << got.size();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            // The casts to int make the bytes print as numbers rather than characters. The index
            // goes out before std::hex, so it stays decimal and can be looked up directly in the
            // offsets above.
            return ::testing::AssertionFailure()
                   << "byte " << i << ": 0x" << std::hex << int(got[i]) << ", want 0x" << int(want[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// The two addresses differ in every byte, so a record that swaps them or uses one of them twice
// cannot match.
const std::vector<uint8_t> kPermanent = {0x00, 0x0C, 0x43, 0x44, 0x18, 0x01};
const std::vector<uint8_t> kCurrent = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// 802.11b and 802.11g rates in 500 kb/s, as the user configuration gives them; HT has no rate record.
const std::vector<uint8_t> kHrDsssRates = {2, 4, 11, 22};
// The four 802.11b rates come first and the OFDM rates follow, so the list is not sorted (22
// precedes 12). The comparison depends on this order. In these units 22 is 11 Mb/s and 108 is 54
// Mb/s.
const std::vector<uint8_t> kErpRates = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};

// A PHY record: type, the radio states, and the PHY-specific part at offset 24.
std::vector<uint8_t> PhyImage(uint32_t type, uint8_t hw, uint8_t sw, const std::vector<uint8_t>& rates) {
    // Builds the whole expected record from the few things that differ between PHYs; the rest is
    // written as constants because all three records share it.
    Image im(1092);
    im.U8(0, 0x80).U8(1, 1).U16(2, 1092).U32(4, type).U8(8, hw).U8(9, sw).U8(10, 0);
    im.U32(12, 2346).U32(16, 1).U32(20, 3);
    // The PHY-specific part is a union of 12 bytes, from 24 to 35. The ERP form begins with the
    // HR/DSSS fields and adds three flags at 32 to 34. Type 7 (HT) matches neither line, so its 12
    // bytes are expected to be zero.
    if (type == 5) im.U8(24, 0).U8(25, 0).U8(26, 0).U32(28, 2);
    if (type == 6) im.U8(24, 1).U8(25, 0).U8(26, 0).U32(28, 2).U8(32, 0).U8(33, 0).U8(34, 1);
    // Four power levels are in use out of eight slots, so the bytes from 56 to 71 must stay zero.
    im.U32(36, 4).U32(40, 10).U32(44, 20).U32(48, 30).U32(52, 50);
    im.U32(72, static_cast<uint32_t>(rates.size()));
    // Each mapping entry is an index byte, a flag byte and a 16-bit rate, and the index is the
    // rate value itself rather than its position. For the fifth ERP rate (j = 4, rate 12) that
    // gives 12 at offset 92, 0 at 93 and 12 at 94.
    for (size_t j = 0; j < rates.size(); ++j) im.U8(76 + 4 * j, rates[j]).U8(77 + 4 * j, 0).U16(78 + 4 * j, rates[j]);
    // The same rates are expected twice, as the transmit array at 580 and the receive array at
    // 835. An empty list, as for HT, writes nothing here and leaves both arrays zero.
    im.Bytes(580, rates).Bytes(580 + 255, rates);
    return im.b;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
// Authentication: 1 open, 2 shared key, 3 WPA, 4 WPA-PSK, 6 RSNA, 7 RSNA-PSK. Cipher: 0 none, 1 WEP-40,
// 2 TKIP, 4 CCMP, 5 WEP-104, 0x101 WEP.
const Pairs kInfraUcast = {{1, 0}, {1, 1}, {1, 5}, {1, 0x101}, {2, 1}, {2, 5}, {2, 0x101}, {3, 2},
                           {3, 4}, {4, 2}, {4, 4}, {6, 2},     {6, 4}, {7, 2}, {7, 4}};
// The multicast list is longer than the unicast one because each of the four WPA and RSNA modes
// also accepts WEP-40 and WEP-104 for group traffic: 15 + 4 * 2 = 23 pairs. Within a mode the WEP
// ciphers come before TKIP and CCMP.
const Pairs kInfraMcast = {{1, 0}, {1, 1}, {1, 5}, {1, 0x101}, {2, 1}, {2, 5}, {2, 0x101}, {3, 1},
                           {3, 5}, {3, 2}, {3, 4}, {4, 1},     {4, 5}, {4, 2}, {4, 4},     {6, 1},
                           {6, 5}, {6, 2}, {6, 4}, {7, 1},     {7, 5}, {7, 2}, {7, 4}};
// One list serves both ad hoc directions; of the WPA and RSNA modes only RSNA-PSK with CCMP is
// offered.
const Pairs kAdhoc = {{1, 0}, {1, 1}, {1, 5}, {1, 0x101}, {7, 4}};

// Order and repeats are kept, so comparing the result with a table also checks the order in which
// the driver lists its pairs.
Pairs AsPairs(const std::vector<DOT11_AUTH_CIPHER_PAIR>& v) {
    Pairs p;
    for (auto& x : v) p.emplace_back(x.AuthAlgoId, x.CipherAlgoId);
    return p;
}

uint64_t Tag18Outstanding() { return kxtest::PoolTagOutstanding(kTag18); }

// ---- the supported-OID list -------------------------------------------------------------------------
TEST(SupportedOidList, SizeClassesAndRepeatedCodes) {
    // The size is in bytes: 436 entries of four bytes each.
    EXPECT_EQ(sizeof(N6SupportedOidList), 1744u);
    std::map<uint32_t, int> byClass;
    std::map<uint32_t, int> count;
    for (NDIS_OID oid : N6SupportedOidList) {
        // The top byte of an OID is its class. The six class counts checked below add up to 436,
        // so together with the check on the number of classes they account for the whole list.
        byClass[oid >> 24]++;
        count[oid]++;
    }
    EXPECT_EQ(byClass[0xFF], 192);
    EXPECT_EQ(byClass[0x0D], 163);
    EXPECT_EQ(byClass[0x0E], 37);
    EXPECT_EQ(byClass[0x00], 35);
    EXPECT_EQ(byClass[0x01], 7);
    EXPECT_EQ(byClass[0xFD], 2);
    EXPECT_EQ(byClass.size(), 6u);
    EXPECT_EQ(count.size(), 434u);
    std::set<uint32_t> twice;
    for (auto& [oid, n] : count)
        if (n > 1) twice.insert(oid);
    // Two codes appear twice, which explains 436 entries but 434 distinct codes. Removing the
    // repeats would change the length reported to NDIS.
    EXPECT_EQ(twice, (std::set<uint32_t>{0x0DF101C2, 0x00010105}));
    EXPECT_EQ(count[0x0DF101C2], 2);
    EXPECT_EQ(count[0x00010105], 2);
}

TEST(SupportedOidList, LeavesOutThreeTableCodesAndAddsCodesWithoutRows) {
    // Going through a set folds the repeated codes, so each lookup below gives exactly 0 or 1.
    std::set<uint32_t> in(std::begin(N6SupportedOidList), std::end(N6SupportedOidList));
    for (uint32_t oid : {0x0D010211u, 0x0DF1013Bu, 0x0E01029Au}) EXPECT_EQ(in.count(oid), 0u) << std::hex << oid;
    std::vector<uint32_t> extra = {0x00010112, 0x00010209, 0x0D010316, 0x0D01031B, 0x0D010347, 0x0D010348, 0x0D010365,
                                   0x0D010705, 0x0D7101C0, 0x0D7101C2, 0x0D7101C3, 0x0DF101C3, 0x0E010191, 0x0E01019F,
                                   0xFF710159, 0xFF7101BD, 0xFF7101BE, 0xFF710502, 0xFF710503, 0xFF710505, 0xFF710506,
                                   0xFFF10155, 0xFFF10721, 0xFFF10728, 0xFFF10731};
    // The range 0x03 to 0x1B has 25 values; without the two skipped ones it adds 23 to the 25
    // codes written out above, hence 48. Checking that total guards the test's own list against a
    // slip.
    for (uint32_t v = 0xFF000003; v <= 0xFF00001B; ++v)
        if (v != 0xFF000009 && v != 0xFF00000E) extra.push_back(v);
    EXPECT_EQ(extra.size(), 48u);
    for (uint32_t oid : extra) EXPECT_EQ(in.count(oid), 1u) << std::hex << oid;
    // A sample of table rows, one per range and class.
    for (uint32_t oid : {0x0E010179u, 0xFD010101u, 0x0001020Eu, 0x00010101u, 0x01010103u, 0x0D010123u, 0xFF710163u,
                         0x0DF10294u, 0x0D710181u}) {
        EXPECT_EQ(in.count(oid), 1u) << std::hex << oid;
    }
}

// ---- the records, built from an adapter record ------------------------------------------------------
class AttributesTest : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        // The base fixture goes first because the lines after it write through pAd.
        kxtest::AdapterFixture::SetUp();
        ZPMPInitPhyType(pAd);
        pAd->pNicCfg->NdisVersion = 0x00060001;
        std::copy(kPermanent.begin(), kPermanent.end(), pAd->PermanentAddress);
        std::copy(kCurrent.begin(), kCurrent.end(), pAd->CurrentAddress);
        // The radio states are set to different values so that swapping the hardware and software
        // bytes (offsets 8 and 9 of a PHY record) shows up in the byte comparison.
        pAd->HwRadio = 1;
        pAd->SwRadio = 0;
    }
    // Takes a fresh snapshot at each call, so it has to be called after the setter under test; a
    // result kept from earlier does not follow later reports.
    kxsim::NdisAdapterAttributes Recorded() const { return kxsim::NdisHostAttributes(handle_); }
};

TEST_F(AttributesTest, RegistrationRecordAndSurpriseRemoval) {
    struct Case {
        const char* what;
        int safelyRemoveOff;  // -1: absent
        uint32_t flags;
    };
    // Flag 0x4 tells NDIS that surprise removal is acceptable, and 0x2 is expected in every case.
    // The value 7 shows that any non-zero setting counts, not just 1.
    for (Case c : {Case{"absent", -1, 0x2}, Case{"zero", 0, 0x2}, Case{"set", 1, 0x6}, Case{"any non-zero", 7, 0x6}}) {
        SCOPED_TRACE(c.what);
        if (c.safelyRemoveOff >= 0) {
            kxsim::NdisHostSetConfigInt(handle_, u"SafelyRemoveOff", static_cast<uint32_t>(c.safelyRemoveOff));
        } else {
            // The value is removed explicitly so that the absent case does not depend on what the
            // configuration held before.
            kxsim::NdisHostRemoveConfig(handle_, u"SafelyRemoveOff");
        }
        ASSERT_EQ(N6IniMiniportAttributes(pAd), NDIS_STATUS_SUCCESS);
        auto r = Recorded();
        ASSERT_TRUE(r.hasRegistration);
        EXPECT_EQ(r.registrationContext, pAd);
        EXPECT_EQ(kxsim::NdisHostAdapterContext(handle_), pAd);
        // The reported length stops after the last field at 28, short of the structure's padded
        // size. The context pointer at 8 stays zero in the image because the recorded copy has it
        // cleared; its value is checked separately above.
        Image want(28);
        want.U8(0, 0x9E).U8(1, 1).U16(2, 28).U32(16, c.flags).U32(20, 6).U32(24, 16);
        EXPECT_TRUE(SameBytes(BytesOf(r.registration, 28), want.b));
    }
}

TEST_F(AttributesTest, GeneralRecordByteForByte) {
    ASSERT_EQ(N6SetGeneralAttributes(pAd), NDIS_STATUS_SUCCESS);
    auto r = Recorded();
    ASSERT_TRUE(r.hasGeneral);
    Image want(216);
    want.U8(0, 0x9F).U8(1, 1).U16(2, 216);
    want.U32(8, 16).U32(12, 9).U32(16, 2318);
    // The four speeds are maximum and current, for transmit and then receive, all 600 Mb/s in bits
    // per second.
    for (size_t at : {24, 32, 40, 48}) want.U64(at, 600000000);
    want.U32(56, 1).U32(60, 2).U32(64, 220);
    // Only six bytes of each 32-byte address array are used, so the rest of both arrays must be
    // zero.
    want.U32(80, 0x0D).U32(84, 0x0F).U32(88, 32).U16(92, 6).Bytes(94, kPermanent).Bytes(126, kCurrent);
    // The OID list length at 208 is in bytes, not entries: 1744 for 436 OIDs.
    want.U32(168, 2).U32(172, 0).U16(180, 71).U8(182, 1).U32(192, 0).U32(208, 1744);
    // The copy's pointer fields are cleared; what they pointed to is checked below.
    EXPECT_TRUE(SameBytes(BytesOf(r.general, 216), want.b));
    EXPECT_TRUE(r.hasPowerManagementCapabilities);
    // The capabilities structure has to be supplied, but with every field zero.
    EXPECT_TRUE(SameBytes(BytesOf(r.powerManagementCapabilities, 16), std::vector<uint8_t>(16, 0)));
    // The size must be asserted before std::equal, which takes no end for the second range checked
    // here and would otherwise accept a shorter list that merely matches so far.
    ASSERT_EQ(r.supportedOids.size(), 436u);
    EXPECT_TRUE(std::equal(r.supportedOids.begin(), r.supportedOids.end(), std::begin(N6SupportedOidList)));
}

TEST_F(AttributesTest, Native80211RecordsByteForByte) {
    // The counters run on from earlier work, so only the differences from these starting values
    // mean anything.
    const ULONG allocs = PlatformGetAllocCount();
    const ULONG frees = PlatformGetFreeCount();
    ASSERT_EQ(N6SetNative80211Attributes(pAd), NDIS_STATUS_SUCCESS);
    auto r = Recorded();
    ASSERT_TRUE(r.hasNative80211);
    Image native(40);
    native.U8(0, 0xA1).U8(1, 1).U16(2, 40).U32(4, 0x80000004).U32(8, 0).U32(12, 128).U8(16, 0).U32(20, 3);
    EXPECT_TRUE(SameBytes(BytesOf(r.native80211, 40), native.b));

    // HR/DSSS, ERP and HT, in that order, each with the rates of its own record.
    ASSERT_EQ(r.phyAttributes.size(), 3u);
    EXPECT_TRUE(SameBytes(BytesOf(r.phyAttributes[0], 1092), PhyImage(5, 1, 0, kHrDsssRates)));
    EXPECT_TRUE(SameBytes(BytesOf(r.phyAttributes[1], 1092), PhyImage(6, 1, 0, kErpRates)));
    EXPECT_TRUE(SameBytes(BytesOf(r.phyAttributes[2], 1092), PhyImage(7, 1, 0, {})));

    ASSERT_TRUE(r.hasExtSta);
    Image ext(128);
    ext.U8(0, 0x80).U8(1, 1).U16(2, 128);
    ext.U32(4, 4).U32(8, 1).U32(12, 1).U32(16, 4).U32(20, 32).U32(24, 12).U32(28, 4).U32(32, 13).U32(36, 3);
    ext.U32(40, 12).U8(44, 0).U8(45, 1).U8(46, 1).U32(48, 0);
    // These are the lengths of the four pair lists: infrastructure unicast and multicast, then ad
    // hoc unicast and multicast. Each is followed eight bytes on by its list pointer, which is
    // zero in the copy; the pairs themselves are compared below.
    ext.U32(64, 15).U32(80, 23).U32(96, 5).U32(112, 5);
    EXPECT_TRUE(SameBytes(BytesOf(r.extSta, 128), ext.b));
    EXPECT_EQ(AsPairs(r.infraUcastPairs), kInfraUcast);
    EXPECT_EQ(AsPairs(r.infraMcastPairs), kInfraMcast);
    EXPECT_EQ(AsPairs(r.adhocUcastPairs), kAdhoc);
    EXPECT_EQ(AsPairs(r.adhocMcastPairs), kAdhoc);

    // The supported-PHY list now names the three types, with room for five.
    EXPECT_EQ(pAd->pSupportedPhyTypes->uNumOfEntries, 3u);
    EXPECT_EQ(pAd->pSupportedPhyTypes->uTotalNumOfEntries, 5u);
    const DOT11_PHY_TYPE* types = pAd->pSupportedPhyTypes->dot11PHYType;
    EXPECT_EQ(types[0], dot11_phy_type_hrdsss);
    EXPECT_EQ(types[1], dot11_phy_type_erp);
    EXPECT_EQ(types[2], dot11_phy_type_ht);

    // Six blocks (PHY records, ExtSTA record, four pair lists), all freed again.
    EXPECT_EQ(PlatformGetAllocCount() - allocs, 6u);
    EXPECT_EQ(PlatformGetFreeCount() - frees, 6u);
    EXPECT_EQ(Tag18Outstanding(), 0u);
}

TEST_F(AttributesTest, RadioStatesReachEveryPhyRecord) {
    // The remaining combination, hardware on and software off, is what SetUp leaves and the byte
    // comparison above already covers.
    for (auto [hw, sw] : {std::pair<UCHAR, UCHAR>{0, 0}, {0, 1}, {1, 1}}) {
        pAd->HwRadio = hw;
        pAd->SwRadio = sw;
        ASSERT_EQ(N6SetNative80211Attributes(pAd), NDIS_STATUS_SUCCESS);
        // Binding the loop to a member of the temporary keeps the whole snapshot alive until the
        // loop ends. Returning the vector by reference from an accessor would not.
        for (auto& p : Recorded().phyAttributes) {
            EXPECT_EQ(p.bHardwarePhyState, hw);
            EXPECT_EQ(p.bSoftwarePhyState, sw);
        }
    }
}

// Later NDIS versions get the same revision-1 records as 6.0 and 6.1.
TEST_F(AttributesTest, RevisionOneForEveryNdisVersion) {
    // The minor version is in the low 16 bits, so 0x14 is 6.20 and 0x32 is 6.50.
    for (ULONG version : {0x00060000u, 0x00060001u, 0x00060014u, 0x00060032u}) {
        SCOPED_TRACE(version);
        pAd->pNicCfg->NdisVersion = version;
        ASSERT_EQ(N6SetNative80211Attributes(pAd), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(N6SetGeneralAttributes(pAd), NDIS_STATUS_SUCCESS);
        auto r = Recorded();
        EXPECT_EQ(r.native80211.Header.Revision, 1);
        EXPECT_EQ(r.native80211.Header.Size, 40);
        EXPECT_EQ(r.native80211.OpModeCapability, 0x80000004u);
        EXPECT_EQ(r.general.Header.Revision, 1);
        EXPECT_EQ(r.general.Header.Size, 216);
    }
}

// Each of the six blocks fails in turn: the status is NDIS_STATUS_RESOURCES, NDIS never sees the record,
// and every block made before the failure is freed.
TEST_F(AttributesTest, EachAllocationFailingInTurnLeavesNothing) {
    // The argument is the number of allocations allowed to succeed, from 0 to 5. With 3, the
    // fourth block fails, and the probe must then see exactly three allocations and three frees.
    kxtest::SweepAllocationFailures(0, 5, 1, [&](uint64_t ok) {
        kxtest::PoolProbe probe;
        {
            // The fault lives in its own scope so that it is lifted before the checks ask the host
            // for its records.
            kxtest::FailAllocationsAfter fault(ok);
            EXPECT_EQ(N6SetNative80211Attributes(pAd), NDIS_STATUS_RESOURCES);
        }
        EXPECT_FALSE(Recorded().hasNative80211);
        EXPECT_EQ(probe.DriverAllocs(), ok);
        EXPECT_EQ(probe.DriverFrees(), ok);
        EXPECT_EQ(Tag18Outstanding(), 0u);
        return false;
    });
}

TEST_F(AttributesTest, RefusedRecordsAreFreedAndTheStatusReturned) {
    // Each record is refused with a different status, so a setter that returned a fixed error
    // instead of the one from NDIS would fail at least one check.
    kxsim::NdisHostFailAttributes(NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_NATIVE_802_11_ATTRIBUTES, NDIS_STATUS_FAILURE);
    kxsim::NdisHostFailAttributes(NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_GENERAL_ATTRIBUTES, NDIS_STATUS_RESOURCES);
    kxsim::NdisHostFailAttributes(NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES,
                                  NDIS_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(N6SetNative80211Attributes(pAd), NDIS_STATUS_FAILURE);
    EXPECT_EQ(N6SetGeneralAttributes(pAd), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(N6IniMiniportAttributes(pAd), NDIS_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Tag18Outstanding(), 0u);
    EXPECT_FALSE(Recorded().hasNative80211);
}

// ---- the initialize handler ------------------------------------------------------------------------
TEST(AttributesInit, InitializeReportsTheThreeRecordsInOrder) {
    kxtest::DriverHost host(21, &DriverEntry);
    ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
    NDIS_HANDLE handle = host.AdapterHandle();
    PADAPTER pAd = host.Adapter();
    std::vector<uint32_t> types;
    // The host logs other calls too, so they are filtered by name; the first argument logged is
    // the record's type. NDIS requires the registration record (0x9E) before the others.
    for (auto& c : kxsim::NdisHostCalls())
        if (c.call == "NdisMSetMiniportAttributes") types.push_back(c.a);
    EXPECT_EQ(types, (std::vector<uint32_t>{0x9E, 0xA1, 0x9F}));
    auto r = kxsim::NdisHostAttributes(handle);
    EXPECT_EQ(r.registrationContext, pAd);
    ASSERT_EQ(r.phyAttributes.size(), 3u);
    EXPECT_EQ(r.phyAttributes[0].PhyType, dot11_phy_type_hrdsss);
    EXPECT_EQ(r.phyAttributes[1].PhyType, dot11_phy_type_erp);
    EXPECT_EQ(r.phyAttributes[2].PhyType, dot11_phy_type_ht);
    EXPECT_EQ(r.phyAttributes[1].uNumDataRateMappingEntries, 12u);
    EXPECT_EQ(r.general.MtuSize, 2318u);
    EXPECT_EQ(r.general.XmitLinkSpeed, 600000000u);
    EXPECT_EQ(r.supportedOids.size(), 436u);
    // Compared with the adapter's own address rather than a constant, since here it comes out of
    // the real initialisation and not from a fixture.
    EXPECT_EQ(0, std::memcmp(r.general.CurrentMacAddress, pAd->CurrentAddress, 6));
    EXPECT_EQ(Tag18Outstanding(), 0u);
    kxtest::ExpectCleanHalt(host.Stop());
}

// A record that cannot be built or that NDIS refuses fails the initialisation with its status and unwinds
// everything that was made.
TEST(AttributesInit, AFailedRecordUnwindsInitialize) {
    struct Case {
        const char* what;
        UCHAR refuse;  // 0: no refusal; the attribute blocks cannot be allocated instead
        NDIS_STATUS status;
    };
    for (Case c : {Case{"registration refused", 0x9E, NDIS_STATUS_INVALID_PARAMETER},
                   Case{"native 802.11 refused", 0xA1, NDIS_STATUS_FAILURE},
                   Case{"general refused", 0x9F, NDIS_STATUS_RESOURCES},
                   Case{"no memory for the records", 0, NDIS_STATUS_RESOURCES}}) {
        SCOPED_TRACE(c.what);
        kxtest::DriverHost host(22, &DriverEntry);
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        // The fault is armed after loading and before initialising, so driver entry itself runs
        // undisturbed.
        if (c.refuse != 0) {
            kxsim::NdisHostFailAttributes(c.refuse, c.status);
        } else {
            // Only blocks with the records' tag fail, which lets initialisation get as far as
            // building the records before it runs out of memory.
            kxsim::PoolFailTag(kTag18, true);
        }
        kxtest::PoolProbe probe;
        EXPECT_EQ(host.InitializeAdapter(), c.status);
        kxsim::PoolClearFaults();
        EXPECT_EQ(host.AdapterContext(), nullptr);
        // Unloading comes before the leak check so that anything driver entry made has had its
        // chance to be freed as well.
        host.Unload();
        // Only the host's own adapter handle is left until the host goes.
        EXPECT_EQ(kxtest::PoolOutstandingBesides(KxTag("NdAh")), 0u) << kxtest::PoolLeakedTags();
        EXPECT_EQ(probe.DriverAllocs(), probe.DriverFrees());
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
}

}  // namespace test_n6_attributes
