// The connection indications' payloads byte by byte, at the offsets of the native 802.11 records: the
// association completion with its variable part and its fallback when no block can be had, connection and
// roaming starts, disassociation, the ad hoc association and the TKIP MIC failure.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/frame/port.h"
#include "driver/softap/ap.h"
#include "tests/datapath/indicate_fixture.h"
#include "tests/support/pool_probe.h"

namespace test_indicate_payloads {

using kxtest::ExpectDefaultHeader;
using kxtest::SliceOf;
using kxtest::U32;

// The access point address is stored in the port and the peer address is passed as an argument, so
// a record shows which of the two sources was used.
constexpr UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
constexpr UCHAR kPeer[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
constexpr NDIS_STATUS kAssocStart = 0x40030002, kAssocDone = 0x40030003, kConnStart = 0x40030004,
                      kRoamStart = 0x40030006, kRoamDone = 0x40030007, kDisassoc = 0x40030008, kTkip = 0x40030009,
                      kLinkState = 0x40010017;
constexpr ULONG kWpa2Psk = 7, kCcmp = 4, kTkipCipher = 2;

// Byte i is seed + 7i modulo 256, so Pattern(n, 1) has 169 at index 24. Neighbouring bytes differ,
// and a body copied from the wrong offset does not match.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Sets up a port joined to an access point with a known address, security and PHY. The tests call
// one indication at a time and read the raw record at fixed offsets.
class Payloads : public kxtest::IndicateFixture {
  public:
    void SetUp() override {
        IndicateFixture::SetUp();
        std::memcpy(pPort->MlmeAux.Bssid, kAp, 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
        pPort->MlmeAux.BssType = 1;
        pPort->PortCfg.AuthMode = kWpa2Psk;
        pPort->PortCfg.PairCipher = kCcmp;
        // The group cipher differs from the pairwise one, so a swap of the two fields in a record
        // would show.
        pPort->PortCfg.GroupCipher = kTkipCipher;
        pAd->ActivePhyId = 2;
    }
    // Writes the stored frames straight into the adapter, as if they had been captured during an
    // association. The copies are not checked against the driver's arrays, so the sizes must fit
    // them. A length of 0 means that the frame is absent, whatever bytes remain.
    void SetFrames(size_t beacon, size_t request, size_t response) {
        const auto b = Pattern(beacon, 1), q = Pattern(request, 50), s = Pattern(response, 99);
        std::copy(b.begin(), b.end(), pAd->AssocBeaconBody);
        std::copy(q.begin(), q.end(), pAd->AssocReqFrame);
        std::copy(s.begin(), s.end(), pAd->AssocRspFrame);
        pAd->AssocBeaconLen = static_cast<USHORT>(beacon);
        pAd->AssocReqFrameLen = static_cast<USHORT>(request);
        pAd->AssocRspFrameLen = static_cast<USHORT>(response);
    }
    // The one indication made since the last Take, of that code.
    kxsim::StatusIndicationRecord One(NDIS_STATUS code) {
        auto v = Take();
        EXPECT_EQ(v.size(), 1u);
        // EXPECT does not stop the function, so an empty result has to be caught before the first
        // element is read.
        if (v.empty()) return {};
        EXPECT_EQ(v[0].code, code);
        kxtest::ExpectStatusIndicationHeader(v[0], pAd->AdapterHandle);
        EXPECT_EQ(v[0].requestId, nullptr);
        return v[0];
    }
};

// The offsets count from the start of the record. The expected layout is 88 fixed bytes, the
// 4-byte PHY list, the beacon, then the request and response without their 24-byte frame headers.
struct AssocCase {
    const char* name;
    size_t beacon, request, response;
    ULONG status;
    size_t size;
    uint32_t beaconOffset, requestOffset, requestSize, responseOffset, responseSize;
};

TEST_F(Payloads, AssociationCompletionCarriesThePhyListBeaconRequestAndResponseBodies) {
    // In the first case the beacon runs from 92 to 292, the request body of 60 - 24 = 36 bytes to
    // 328 and the response body of 80 - 24 = 56 bytes to 384. A frame of exactly 24 bytes keeps
    // its offset with size 0; a shorter one gets 0 for both.
    const AssocCase cases[] = {
        {"beacon 200, request 60, response 80", 200, 60, 80, 0, 384, 92, 292, 36, 328, 56},
        {"no request or response stored", 200, 0, 0, 0, 292, 92, 0, 0, 0, 0},
        {"failed association", 120, 60, 0, 2, 248, 92, 212, 36, 0, 0},
        {"request of a bare header", 10, 24, 30, 0, 108, 92, 102, 0, 102, 6},
        {"frames shorter than a header are left out", 10, 23, 1, 0, 102, 92, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFrames(c.beacon, c.request, c.response);
        // Set again for each case, because the failed association moves it to 41.
        pPort->P2PCfg.P2pMsState = 43;
        N6PlatformIndicateAssociationCompletion(pAd, pPort, c.status, 60);
        const auto r = One(kAssocDone);
        const auto& b = r.buffer;
        ASSERT_EQ(b.size(), c.size);
        ExpectDefaultHeader(b, 88);
        EXPECT_EQ(SliceOf(b, 4, 6), std::vector<uint8_t>(kAp, kAp + 6));
        EXPECT_EQ(U32(b, 12), c.status);
        EXPECT_EQ(b[16], 0);  // no reassociation
        EXPECT_EQ(b[17], 0);
        EXPECT_EQ(U32(b, 20), c.requestOffset);
        EXPECT_EQ(U32(b, 24), c.requestSize);
        EXPECT_EQ(U32(b, 28), c.responseOffset);
        EXPECT_EQ(U32(b, 32), c.responseSize);
        EXPECT_EQ(U32(b, 36), c.beaconOffset);
        EXPECT_EQ(U32(b, 40), c.beacon);
        EXPECT_EQ(U32(b, 64), 88u);  // active PHY list offset and size
        EXPECT_EQ(U32(b, 68), 4u);
        EXPECT_EQ(U32(b, 88), 2u);  // ActivePhyId
        // The negotiated security and the DS information are filled in only on success; after a
        // failure these fields must be 0.
        const bool ok = c.status == 0;
        EXPECT_EQ(U32(b, 52), ok ? kWpa2Psk : 0u);
        EXPECT_EQ(U32(b, 56), ok ? kCcmp : 0u);
        EXPECT_EQ(U32(b, 60), ok ? kTkipCipher : 0u);
        EXPECT_EQ(U32(b, 76), ok ? 2u : 0u);  // DSInfo unknown
        EXPECT_EQ(SliceOf(b, c.beaconOffset, c.beacon), Pattern(c.beacon, 1));
        if (c.requestSize != 0) {
            // The expected slice starts at 24 because the record carries the frame body without
            // the 802.11 management header.
            EXPECT_EQ(SliceOf(b, c.requestOffset, c.requestSize), SliceOf(Pattern(c.request, 50), 24, c.requestSize));
        }
        if (c.responseSize != 0) {
            EXPECT_EQ(SliceOf(b, c.responseOffset, c.responseSize),
                      SliceOf(Pattern(c.response, 99), 24, c.responseSize));
        }
        // The request and response are used once; the beacon stays.
        EXPECT_EQ(pAd->AssocReqFrameLen, 0);
        EXPECT_EQ(pAd->AssocRspFrameLen, 0);
        EXPECT_EQ(pAd->AssocBeaconLen, c.beacon);
        // A failure takes the Wi-Fi Direct state machine back to idle.
        EXPECT_EQ(pPort->P2PCfg.P2pMsState, ok ? 43u : 41u);
    }
}

// When the block for the variable part cannot be had, the completion still goes out, so the
// operating system is not left waiting for the end of the association. The caller learns of the
// shortage from the returned status.
TEST_F(Payloads, AssociationCompletionWithoutMemoryIndicatesTheBareRecord) {
    SetFrames(200, 60, 80);
    kxtest::PoolProbe probe;
    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    {
        // The very first allocation fails. The inner scope ends the failure before the checks run.
        kxtest::FailAllocationsAfter fail(0);
        result = N6PlatformIndicateAssociationCompletion(pAd, pPort, 0, 60);
    }
    EXPECT_EQ(result, static_cast<NDIS_STATUS>(0xC000009A));
    const auto r = One(kAssocDone);
    ASSERT_EQ(r.buffer.size(), 88u);
    ExpectDefaultHeader(r.buffer, 88);
    EXPECT_EQ(U32(r.buffer, 12), 0u);
    EXPECT_EQ(U32(r.buffer, 52), kWpa2Psk);
    // Offsets and sizes of the request, response, beacon and PHY list are all 0, so the 88-byte
    // record points to nothing beyond its end.
    for (size_t off : {20u, 24u, 28u, 32u, 36u, 40u, 64u, 68u}) EXPECT_EQ(U32(r.buffer, off), 0u) << off;
    // The stored request is used up on this path too, so it cannot turn up in a later completion.
    EXPECT_EQ(pAd->AssocReqFrameLen, 0);
    probe.ExpectNothingLeft();
}

TEST_F(Payloads, ConnectionStartCarriesTheAdhocNetworkOnly) {
    // The last two fields hold what the record must show. The infrastructure case passes a BSSID
    // and an SSID length as well, and both must be ignored.
    struct Case {
        const char* name;
        ULONG bssType;
        const UCHAR* bssid;
        size_t ssidLength;
        std::vector<uint8_t> bssidSeen;
        size_t ssidSeen;
    } cases[] = {
        {"infrastructure: the BSS type alone", 1, kPeer, 5, std::vector<uint8_t>(6, 0), 0},
        {"ad hoc with its BSSID", 2, kPeer, 5, std::vector<uint8_t>(kPeer, kPeer + 6), 5},
        {"ad hoc without one: the port's", 2, nullptr, 0, std::vector<uint8_t>(kAp, kAp + 6), 0},
        {"ad hoc SSID of 40 bytes: 32 kept", 2, kPeer, 40, std::vector<uint8_t>(kPeer, kPeer + 6), 32},
    };
    // Longer than the 32 bytes an SSID may have, so the last case can check the cut.
    const auto ssid = Pattern(40, 'a');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        N6PlatformIndicateConnectionStart(pAd, pPort, c.bssType, c.bssid, ssid.data(), static_cast<UCHAR>(c.ssidLength),
                                          76);
        const auto r = One(kConnStart);
        // 4 bytes of header, 4 of BSS type, 6 of BSSID with 2 of padding, 4 of SSID length and 32
        // of SSID.
        ASSERT_EQ(r.buffer.size(), 52u);
        ExpectDefaultHeader(r.buffer, 52);
        EXPECT_EQ(U32(r.buffer, 4), c.bssType);
        EXPECT_EQ(SliceOf(r.buffer, 8, 6), c.bssidSeen);
        EXPECT_EQ(U32(r.buffer, 16), c.ssidSeen);
        EXPECT_EQ(SliceOf(r.buffer, 20, c.ssidSeen), SliceOf(ssid, 0, c.ssidSeen));
    }
}

TEST_F(Payloads, RoamingStartOncePerRoamAndTheAdhocRoamingStart) {
    N6PlatformIndicateRoamingStart(pAd, pPort, 0x11, 1);
    auto r = One(kRoamStart);
    ASSERT_EQ(r.buffer.size(), 52u);
    ExpectDefaultHeader(r.buffer, 52);
    EXPECT_EQ(U32(r.buffer, 48), 0x11u);
    EXPECT_EQ(SliceOf(r.buffer, 4, 6), std::vector<uint8_t>(6, 0));
    // A second one before the roaming completion: nothing.
    N6PlatformIndicateRoamingStart(pAd, pPort, 0x11, 1);
    EXPECT_TRUE(Take().empty());
    // The completion ends the roam and lets the next start through, which the following call with
    // a different reason confirms.
    N6PlatformIndicateRoamingCompletion(pAd, pPort, 6, 2);
    r = One(kRoamDone);
    ASSERT_EQ(r.buffer.size(), 8u);
    EXPECT_EQ(U32(r.buffer, 4), 6u);
    N6PlatformIndicateRoamingStart(pAd, pPort, 0x12, 3);
    EXPECT_EQ(U32(One(kRoamStart).buffer, 48), 0x12u);

    const auto ssid = Pattern(33, 'n');
    // The roam started just before is still open, yet this start goes out: the once-per-roam rule
    // does not hold back the ad hoc one.
    N6PlatformIndicateAdhocRoamingStart(pAd, pPort, kPeer, ssid.data(), 33, 85);
    r = One(kRoamStart);
    EXPECT_EQ(SliceOf(r.buffer, 4, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(U32(r.buffer, 12), 32u);
    EXPECT_EQ(SliceOf(r.buffer, 16, 32), SliceOf(ssid, 0, 32));
    // The reason is fixed by the ad hoc call and does not come from an argument.
    EXPECT_EQ(U32(r.buffer, 48), 13u);  // roaming in an ad hoc network
}

TEST_F(Payloads, AssociationStartAndDisassociationRecords) {
    const char ssid[] = "home-network";
    // The terminating zero is not part of an SSID, so the length is 12.
    pPort->PortCfg.DesiredSSID.uSSIDLength = sizeof(ssid) - 1;
    std::memcpy(pPort->PortCfg.DesiredSSID.ucSSID, ssid, sizeof(ssid) - 1);
    // With no address given, the record takes the access point's address from the port, and the
    // SSID comes from the desired one set above.
    N6PlatformIndicateAssociationStart(pAd, pPort, nullptr, 0, 50);
    auto r = One(kAssocStart);
    ASSERT_EQ(r.buffer.size(), 56u);
    ExpectDefaultHeader(r.buffer, 56);
    EXPECT_EQ(SliceOf(r.buffer, 4, 6), std::vector<uint8_t>(kAp, kAp + 6));
    EXPECT_EQ(U32(r.buffer, 12), sizeof(ssid) - 1);
    EXPECT_EQ(SliceOf(r.buffer, 16, sizeof(ssid) - 1), std::vector<uint8_t>(ssid, ssid + sizeof(ssid) - 1));
    // Not an infrastructure join and no flag: nothing.
    pPort->MlmeAux.BssType = 2;
    N6PlatformIndicateAssociationStart(pAd, pPort, nullptr, 0, 50);
    EXPECT_TRUE(Take().empty());

    N6PlatformIndicateDisassociation(pAd, pPort, kPeer, 0x20003, 116);
    r = One(kDisassoc);
    ASSERT_EQ(r.buffer.size(), 24u);
    ExpectDefaultHeader(r.buffer, 24);
    EXPECT_EQ(SliceOf(r.buffer, 4, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(U32(r.buffer, 12), 0x20003u);
    EXPECT_EQ(U32(r.buffer, 16), 0u);
    EXPECT_EQ(U32(r.buffer, 20), 0u);
}

// An ad hoc peer has no association exchange of its own, so one call produces the whole series.
// The order matters: the link state comes first, and the start comes before its completion.
TEST_F(Payloads, AdhocAssociationIsLinkStateThenStartAndCompletionOfThePeer) {
    SetFrames(40, 0, 0);
    N6PlatformIndicateAdhocAssociation(pAd, pPort, kPeer, 120);
    const auto v = Take();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].code, kLinkState);
    EXPECT_EQ(v[1].code, kAssocStart);
    EXPECT_EQ(SliceOf(v[1].buffer, 4, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    ASSERT_EQ(v[2].code, kAssocDone);
    const auto& b = v[2].buffer;
    // The same 92 bytes and beacon as in an infrastructure completion, but in another order: the
    // beacon fills 88 to 128 and the 4-byte PHY list follows it.
    ASSERT_EQ(b.size(), 92u + 40u);
    EXPECT_EQ(SliceOf(b, 4, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(U32(b, 36), 88u);  // beacon first
    EXPECT_EQ(U32(b, 40), 40u);
    EXPECT_EQ(SliceOf(b, 88, 40), Pattern(40, 1));
    EXPECT_EQ(U32(b, 64), 128u);  // then the PHY list
    EXPECT_EQ(U32(b, 128), 2u);
    EXPECT_EQ(U32(b, 52), kWpa2Psk);
    EXPECT_EQ(pAd->AssociationState, 3u);
}

TEST_F(Payloads, AdhocAssociationWithoutMemoryIndicatesOnlyTheLinkState) {
    SetFrames(40, 0, 0);
    // A value other than the 3 that a successful call leaves, so that an unchanged state can be
    // recognised.
    pAd->AssociationState = 1;
    {
        kxtest::FailAllocationsAfter fail(0);
        N6PlatformIndicateAdhocAssociation(pAd, pPort, kPeer, 120);
    }
    // The start is withheld along with the completion, so the operating system does not see an
    // association that opens and never ends.
    EXPECT_EQ(TakeCodes(), std::vector<NDIS_STATUS>{kLinkState});
    EXPECT_EQ(pAd->AssociationState, 1u);
}

TEST_F(Payloads, TkipMicFailureGoesOutOnPortZero) {
    // The two numbers land in different fields: 2 in the 32-bit word at offset 8 and 1 in the byte
    // at offset 4.
    N6PlatformIndicateTkipMicFailure(pAd, kPeer, 2, 1);
    const auto r = One(kTkip);
    ASSERT_EQ(r.buffer.size(), 20u);
    ExpectDefaultHeader(r.buffer, 20);
    EXPECT_EQ(r.buffer[4], 1);
    EXPECT_EQ(U32(r.buffer, 8), 2u);
    EXPECT_EQ(SliceOf(r.buffer, 12, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(r.port, 0u);
    // Halting: not indicated.
    pAd->Flags |= fZPMP_ADAPTER_HALT_IN_PROGRESS;
    N6PlatformIndicateTkipMicFailure(pAd, kPeer, 2, 1);
    EXPECT_TRUE(Take().empty());
    // The flag is taken back so that the teardown finds the adapter as the fixture set it up.
    pAd->Flags &= ~fZPMP_ADAPTER_HALT_IN_PROGRESS;
}

}  // namespace test_indicate_payloads

namespace test_indicate_payloads {

// Builds the record directly, checks its bytes, then uses it as the expected payload of the real
// indication, so both paths must agree.
TEST_F(Payloads, AnAccessPointsDisassociationRecordReachesTheOperatingSystem) {
    // Left uninitialised, so the zero field checked below has to be written by the builder.
    DOT11_DISASSOCIATION_PARAMETERS p;
    APPlatformMakeDisassociationParameters(pAd, kPeer, 0x20004, &p);
    std::vector<uint8_t> b(sizeof(p));
    std::memcpy(b.data(), &p, sizeof(p));
    ASSERT_EQ(b.size(), 24u);
    ExpectDefaultHeader(b, 24);
    EXPECT_EQ(SliceOf(b, 4, 6), std::vector<uint8_t>(kPeer, kPeer + 6));
    EXPECT_EQ(U32(b, 12), 0x20004u);
    EXPECT_EQ(U32(b, 16), 0u);
    // A station that left the access point is news the operating system gets.
    APPlatformIndicateDisassociationStatus(pAd, pPort, kPeer, 0x20004, 7);
    const auto r = One(NDIS_STATUS_DOT11_DISASSOCIATION);
    // The whole buffer is compared, including the two padding bytes after the address, so these
    // must have a settled value as well.
    EXPECT_EQ(r.buffer, b);
}

}  // namespace test_indicate_payloads
