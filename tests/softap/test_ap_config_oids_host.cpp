// The access point's configuration requests as the operating system sends them to an extensible-AP port:
// a well-formed SSID list, authentication algorithm and ciphers are taken; every short, oversized or
// inconsistent request (and any request while the access point runs) answers its status, and the access
// point's configuration stays as it was.
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/platform_memory.h"
#include "driver/oid/oid.h"
#include "driver/softap/ap.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "tests/support/host_fixture.h"

namespace test_ap_config_oids_host {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kOidOperationMode = 0x0D010308;
constexpr NDIS_OID kOidReset = 0x0D010310;

// Writes v in little-endian order at any offset and zero-fills up to it when the buffer is too
// short; a longer buffer keeps its length. For example 0x101 becomes 01 01 00 00.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A DOT11_SSID_LIST: header {type, revision, size}, the two counts, then `ssids` DOT11_SSIDs of `ssidLen`.
Bytes SsidList(uint8_t type, uint8_t revision, uint16_t size, uint32_t entries, uint32_t total, uint32_t ssidLen,
               size_t ssids = 1) {
    // The size field is whatever the caller passes, not the real length, so a test can send a
    // header that disagrees with its data. 48 is stored as 30 00.
    Bytes b = {type, revision, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    PutLe32(b, 4, entries);
    PutLe32(b, 8, total);
    // Each entry takes 36 bytes, a 4-byte length and 32 bytes of name, so one entry ends at 12 +
    // 36 = 48 and two at 84.
    for (size_t i = 0; i < ssids; ++i) {
        PutLe32(b, 12 + 36 * i, ssidLen);
        // The name area is filled with 'x' whatever ssidLen says, which lets lengths of 0 and 33
        // be sent in an entry of normal size.
        b.resize(12 + 36 * (i + 1), 'x');
    }
    return b;
}
// A DOT11_AUTH_ALGORITHM_LIST / DOT11_CIPHER_ALGORITHM_LIST with the header size and the values.
Bytes AlgoList(uint16_t headerSize, uint32_t entries, const std::vector<uint32_t>& values) {
    // Both counts get the same number, while the values actually written depend only on the
    // vector. AlgoList(16, 2, {1}) thus announces two entries in 16 bytes where 20 are needed.
    Bytes b = {0x80, 1, static_cast<uint8_t>(headerSize), static_cast<uint8_t>(headerSize >> 8)};
    PutLe32(b, 4, entries);
    PutLe32(b, 8, entries);
    for (size_t i = 0; i < values.size(); ++i) PutLe32(b, 12 + 4 * i, values[i]);
    return b;
}
Bytes ResetRequest(uint32_t type) {
    Bytes b;
    PutLe32(b, 0, type);
    // The type is followed by eight zero bytes, giving the 12 bytes that the reset request demands
    // as its least input.
    b.resize(12, 0);
    return b;
}

// The access point's configuration as the requests leave it.
struct ApConfig {
    UCHAR ssid[32];
    UCHAR ssidLen;
    DOT11_SSID desired;
    ULONG authMode, wepStatus, unicast, multicast;
    UCHAR ready;
    LONG startState;
    // A whole-object comparison includes the padding between fields, so it is meaningful only for
    // objects zeroed before they are filled, as Snapshot does.
    bool operator==(const ApConfig& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

class ApConfigOids : public kxtest::HostFixture {
  protected:
    ApConfig Snapshot() {
        ApConfig c;
        // Clears the padding that operator== compares; without it two equal configurations could
        // differ in bytes nobody set.
        std::memset(&c, 0, sizeof(c));
        // All 32 bytes are taken, not just ssidLen of them, so a rejected request that scribbles
        // past the current name is noticed too.
        std::memcpy(c.ssid, pPort->PortCfg.Ssid, sizeof(c.ssid));
        c.ssidLen = pPort->PortCfg.SsidLen;
        c.desired = pPort->PortCfg.DesiredSSID;
        c.authMode = pPort->PortCfg.AuthMode;
        c.wepStatus = pPort->PortCfg.WepStatus;
        c.unicast = pPort->PortCfg.UnicastCipherAlgorithm;
        c.multicast = pPort->PortCfg.MulticastCipherAlgorithm;
        c.ready = pPort->SoftAP.bSoftApReady;
        c.startState = ApPortGetStartState(pPort);
        return c;
    }
};

// Sets up one good configuration, then sends each bad request against it and compares a snapshot,
// so a request that is refused but leaves a partial write behind fails as well.
TEST_F(ApConfigOids, BadRequestsAnswerTheirStatusAndChangeNothing) {
    kxhost::NativeWifiOs os(host_);
    Bytes mode;
    // The mode request is two words: a leading zero, then the mode itself.
    PutLe32(mode, 0, 0);
    PutLe32(mode, 4, 8);  // extensible access point
    ASSERT_EQ(os.Set(kOidOperationMode, mode).status, NDIS_STATUS_SUCCESS);
    // The switch has to take effect first, as the requests below are those of an extensible access
    // point port.
    ASSERT_EQ(pPort->PortType, PORT_TYPE_EXT_AP);

    // A well-formed configuration is taken, the SSID from the list's first DOT11_SSID.
    ASSERT_EQ(os.Set(kxhost::kOidDot11EnabledAuthenticationAlgorithm, AlgoList(16, 1, {7})).status,
              NDIS_STATUS_SUCCESS);
    // The cipher follows the authentication algorithm because it is judged against it: 4 (CCMP) is
    // accepted with 7 (RSNA-PSK), while the table below expects WEP-40 and no cipher to be refused
    // with it.
    ASSERT_EQ(os.Set(kxhost::kOidDot11EnabledUnicastCipherAlgorithm, AlgoList(16, 1, {4})).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(os.Set(kxhost::kOidDot11DesiredSsidList, kxhost::BuildSsidList("kx-ext-ap")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->PortCfg.Ssid), pPort->PortCfg.SsidLen), "kx-ext-ap");
    EXPECT_EQ(pPort->PortCfg.AuthMode, 7u);
    EXPECT_EQ(pPort->PortCfg.WepStatus, 4u);
    EXPECT_EQ(pPort->SoftAP.bSoftApReady, 1);

    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        NDIS_STATUS status;
        // The length the driver asks for. It is nonzero only in the rows that expect
        // NDIS_STATUS_INVALID_LENGTH.
        uint32_t needed;
        bool running = false;  // sent while the access point is started
    };
    const NDIS_OID ssidOid = kxhost::kOidDot11DesiredSsidList;
    const NDIS_OID authOid = kxhost::kOidDot11EnabledAuthenticationAlgorithm;
    const NDIS_OID ucOid = kxhost::kOidDot11EnabledUnicastCipherAlgorithm;
    const NDIS_OID mcOid = kxhost::kOidDot11EnabledMulticastCipherAlgorithm;
    // Needed lengths are 12 + 36 per SSID and 12 + 4 per algorithm. Length is judged before the
    // count: two entries announced in 48 bytes ask for 84, while two that are really present are
    // refused as invalid data. A count of 0xFFFFFFFF has no 32-bit length, so it is invalid data
    // with nothing asked for.
    const std::vector<Case> cases = {
        {"SSID list shorter than one entry", ssidOid, Bytes(40, 0), NDIS_STATUS_INVALID_LENGTH, 48},
        {"SSID list of another object type", ssidOid, SsidList(0x81, 1, 48, 1, 1, 5), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID list of revision 0", ssidOid, SsidList(0x80, 0, 48, 1, 1, 5), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID list header size 40", ssidOid, SsidList(0x80, 1, 40, 1, 1, 5), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID list of two entries", ssidOid, SsidList(0x80, 1, 48, 2, 2, 5, 2), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID list of one entry counting two in all", ssidOid, SsidList(0x80, 1, 48, 1, 2, 5),
         NDIS_STATUS_INVALID_DATA, 0},
        {"SSID of length 0", ssidOid, SsidList(0x80, 1, 48, 1, 1, 0), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID of length 33", ssidOid, SsidList(0x80, 1, 48, 1, 1, 33), NDIS_STATUS_INVALID_DATA, 0},
        {"SSID list announcing two entries, holding one", ssidOid, SsidList(0x80, 1, 48, 2, 2, 5),
         NDIS_STATUS_INVALID_LENGTH, 84},
        {"SSID list whose length overflows", ssidOid, SsidList(0x80, 1, 48, 0xFFFFFFFF, 1, 5), NDIS_STATUS_INVALID_DATA,
         0},
        {"SSID list while the access point runs", ssidOid, SsidList(0x80, 1, 48, 1, 1, 5),
         static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE), 0, true},
        {"authentication list shorter than one entry", authOid, Bytes(12, 0), NDIS_STATUS_INVALID_LENGTH, 16},
        {"authentication list announcing two entries, holding one", authOid, AlgoList(16, 2, {1}),
         NDIS_STATUS_INVALID_LENGTH, 20},
        {"authentication list header size 12", authOid, AlgoList(12, 1, {1}), NDIS_STATUS_INVALID_DATA, 0},
        {"two authentication algorithms", authOid, AlgoList(16, 2, {1, 7}), NDIS_STATUS_INVALID_DATA, 0},
        {"shared key authentication", authOid, AlgoList(16, 1, {2}), NDIS_STATUS_INVALID_DATA, 0},
        {"WPA-PSK authentication", authOid, AlgoList(16, 1, {4}), NDIS_STATUS_INVALID_DATA, 0},
        {"authentication while the access point runs", authOid, AlgoList(16, 1, {1}),
         static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE), 0, true},
        {"unicast cipher list shorter than one entry", ucOid, Bytes(12, 0), NDIS_STATUS_INVALID_LENGTH, 16},
        {"two unicast ciphers", ucOid, AlgoList(16, 2, {2, 4}), NDIS_STATUS_INVALID_DATA, 0},
        {"WEP-40 with RSNA-PSK", ucOid, AlgoList(16, 1, {1}), NDIS_STATUS_INVALID_DATA, 0},
        {"no cipher with RSNA-PSK", ucOid, AlgoList(16, 1, {0}), NDIS_STATUS_INVALID_DATA, 0},
        {"unicast cipher while the access point runs", ucOid, AlgoList(16, 1, {4}),
         static_cast<NDIS_STATUS>(STATUS_INVALID_DEVICE_STATE), 0, true},
        {"multicast cipher list shorter than one entry", mcOid, Bytes(12, 0), NDIS_STATUS_INVALID_LENGTH, 16},
        {"WEP with RSNA-PSK as multicast cipher", mcOid, AlgoList(16, 1, {0x101}), NDIS_STATUS_INVALID_DATA, 0},
    };
    // Taken after the good configuration, so the rejected requests have real values they could
    // damage.
    const ApConfig before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The started state is set by hand, without running the access point's start, and only
        // around the one request.
        if (c.running) ApPortSetStartState(pPort, AP_START_STATE_STARTED);
        const kxhost::OidResult r = os.Set(c.oid, c.data);
        // Put back before the snapshot, which includes the start state and would otherwise differ
        // from before.
        if (c.running) ApPortSetStartState(pPort, AP_START_STATE_INIT);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        // A refused set request reports no bytes consumed, even where the contents had to be
        // examined to refuse it.
        EXPECT_EQ(r.bytesRead, 0u);
        EXPECT_TRUE(Snapshot() == before) << "the configuration changed";
    }

    // The reset request: short buffers and other reset types.
    const struct {
        const char* what;
        Bytes input;
        // A method request has an input and an output length. The 7-byte row is short on both, and
        // the expected answer of 8 shows that the output is checked before the input, which would
        // ask for 12.
        uint32_t outputLength;
        NDIS_STATUS status;
        uint32_t needed;
        uint32_t read;
    } resets[] = {
        {"output of 7 bytes", Bytes(7, 3), 7, NDIS_STATUS_INVALID_LENGTH, 8, 0},
        {"input of 11 bytes", Bytes(11, 0), 16, NDIS_STATUS_INVALID_LENGTH, 12, 0},
        {"reset type 1", ResetRequest(1), 16, NDIS_STATUS_INVALID_DATA, 0, 12},
    };
    for (const auto& c : resets) {
        SCOPED_TRACE(c.what);
        // Starting from STARTED makes an unwanted reset visible, since a reset would return the
        // state to INIT.
        ApPortSetStartState(pPort, AP_START_STATE_STARTED);
        const kxhost::OidResult r = os.Method(kOidReset, c.input, c.outputLength, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        // Unlike the set requests, a refused reset type still reports its 12 bytes as read; the
        // two length failures report none.
        EXPECT_EQ(r.bytesRead, c.read);
        EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_STARTED) << "not reset";
        ApPortSetStartState(pPort, AP_START_STATE_INIT);
        EXPECT_TRUE(Snapshot() == before) << "the configuration changed";
    }
    os.ReturnHeldNow();
}

// A well-formed reset of a started access point stops it and lets go of the extra elements and privacy
// exemptions the operating system stored (the halt's count shows the blocks freed).
TEST_F(ApConfigOids, AResetStopsTheAccessPointAndFreesWhatTheSystemStored) {
    kxhost::NativeWifiOs os(host_);
    Bytes mode;
    PutLe32(mode, 0, 0);
    PutLe32(mode, 4, 8);
    ASSERT_EQ(os.Set(kOidOperationMode, mode).status, NDIS_STATUS_SUCCESS);
    // Each pair holds the addresses of a pointer field and its length field, so the loop fills the
    // port itself and not copies. Both pairs must have the same type for the braced list to
    // compile.
    for (auto [pp, plen] : {std::pair{&pPort->pApProbeRspIE, &pPort->ApProbeRspIELen},
                            std::pair{&pPort->pPrivacyExemptionList, &pPort->PrivacyExemptionListLen}}) {
        // The blocks come from the driver's own allocator because the driver is the one to free
        // them during the reset.
        ASSERT_EQ(PlatformAllocateMemory(pAd, pp, 16, KxTag("tsKX")), NDIS_STATUS_SUCCESS);
        *plen = 16;
    }
    ApPortSetStartState(pPort, AP_START_STATE_STARTED);
    const kxhost::OidResult r = os.Method(kOidReset, ResetRequest(3), 16, 0);
    // The port is examined only after 20 ms of virtual time, which leaves room for work the reset
    // set going.
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesRead, 12u);
    // Guards the range below, which would run past the end of a shorter answer.
    ASSERT_GE(r.buffer.size(), 8u);
    // The answer is two little-endian words, 4 and then 0, the value of NDIS_STATUS_SUCCESS. These
    // 8 bytes are also the least output length the request accepts.
    EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + 8), (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ApPortGetStartState(pPort), AP_START_STATE_INIT);
    EXPECT_EQ(pPort->pApProbeRspIE, nullptr);
    EXPECT_EQ(pPort->pPrivacyExemptionList, nullptr);
    // This test never sets the field, so the check only holds that the reset leaves it null along
    // with the list.
    EXPECT_EQ(pPort->PrivacyExemptionEntries, nullptr);
    os.ReturnHeldNow();
}

}  // namespace test_ap_config_oids_host
