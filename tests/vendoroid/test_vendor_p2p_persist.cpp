// The persistent-group switch and the access point leaving: the station connects to a simulated access
// point on the air, the utility registers its event object and sets the switch through the vendor
// requests, and the access point deauthenticates or disassociates the station (ordinary reasons, no Wi-Fi
// Direct management). With the switch on and an object registered, the object is signalled and the status
// record read through the vendor query names event 26 and the access point's address; with the switch off
// or no object, nothing is signalled and the record keeps what it held. Also the band preference the
// push-button search starts with, and what a WPS mode start resets for its join.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "platform/kernel/sim_kernel.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/trace_probe.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_vendor_p2p_persist {

using Bytes = kxpeer::Bytes;

constexpr char kSsid[] = "kx-persist-ap";
constexpr char kPassphrase[] = "persistent-groups-on";
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0x50, 0x47, 0x26};

constexpr NDIS_OID kSetP2pEvent = 0xFFF101D3;
constexpr NDIS_OID kSetP2pEventReady = 0xFFF101D6;
constexpr NDIS_OID kQueryP2pStatus = 0xFF7101D1;
constexpr NDIS_OID kSetP2pPersist = 0xFFF101DA;
constexpr NDIS_OID kQueryP2pPersist = 0xFF7101DA;
constexpr UCHAR kEventTaken = 1;
constexpr UCHAR kEventApLeft = 26;

Bytes Le32(uint32_t v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }

class VendorP2pPersistOnAir : public kxtest::HostOsApOnAir {
  protected:
    VendorP2pPersistOnAir()
        : HostOsApOnAir(67, 67, kxtest::WpsPinAccessPoint(kSsid, kBssid, "49226874", kPassphrase)) {}
    kxpeer::Mac Own() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
};

TEST_F(VendorP2pPersistOnAir, TheAccessPointLeavingWritesEvent26OnlyWhilePersistentGroupsAreOn) {
    struct Case {
        const char* name;
        bool persistent;
        bool registered;
        bool disassociate;  // else deauthenticate
        uint16_t reason;
        bool signalled;
    } const cases[] = {
        // First: no object was ever registered with this adapter.
        {"disassociation, switch on, no object", true, false, true, 8, false},
        {"deauthentication, switch on", true, true, false, 3, true},
        {"disassociation, switch on", true, true, true, 8, true},
        {"deauthentication, switch off", false, true, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        kxhost::OsConnectProfile profile;
        profile.ssid = kSsid;
        profile.security = "wpa2-psk";
        profile.passphrase = kPassphrase;
        ASSERT_TRUE(kxhost::OsConnect(host_, *os_, profile, kxsim::Sec(12)).connected);

        const uint32_t ev = kxsim::UserEventCreate();
        if (c.registered) {
            ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(ev)).status, NDIS_STATUS_SUCCESS);
            ASSERT_TRUE(kxsim::UserEventTake(ev)) << "registered";
            ASSERT_EQ(os_->Set(kSetP2pEventReady, Le32(1)).status, NDIS_STATUS_SUCCESS);
        }
        const size_t mark = kxtest::TraceMark();
        ASSERT_EQ(os_->Set(kSetP2pPersist, Le32(c.persistent ? 1 : 0)).status, NDIS_STATUS_SUCCESS);
        // The set traces the control word bit by bit, the persistent-group bit as it now stands.
        EXPECT_EQ(kxtest::CountFunctionTraces(mark, "P2pShowP2pControl",
                                              c.persistent ? "EnablePresistent 1" : "EnablePresistent 0"),
                  1u);
        const kxhost::OidResult persist = os_->Query(kQueryP2pPersist, 4);
        ASSERT_EQ(persist.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(persist.buffer[0], c.persistent ? 1 : 0);
        const UCHAR before = os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN).buffer[0];

        if (c.disassociate) {
            ap_->Disassociate(Own(), c.reason);
        } else {
            ap_->Deauthenticate(Own(), c.reason);
        }
        host_.Run(kxsim::Ms(100));
        EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u) << "the link went down";

        EXPECT_EQ(kxsim::UserEventTake(ev), c.signalled);
        const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, ZEV_P2P_STATUS_LEN);
        ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
        if (c.signalled) {
            EXPECT_EQ(rec.buffer[0], kEventApLeft);
            EXPECT_EQ(0, std::memcmp(rec.buffer.data() + 4, kBssid.data(), 6)) << "the access point's address";
        } else {
            EXPECT_EQ(rec.buffer[0], before);
            EXPECT_NE(rec.buffer[0], kEventApLeft);
        }
        if (c.registered) {
            EXPECT_EQ(before, kEventTaken);
        }
        kxsim::UserEventClose(ev);
    }
}

// The start-up band preference of the push-button search, read through the utility's query: either band.
TEST_F(VendorP2pPersistOnAir, TheBandPreferenceStartsWithEitherBand) {
    constexpr NDIS_OID kQueryPreferredPhy = 0xFF710151;
    const kxhost::OidResult r = os_->Query(kQueryPreferredPhy, 4);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(r.buffer.size(), 4u);
    EXPECT_EQ(r.buffer, Bytes({2, 0, 0, 0}));
}

// A PIN registration started while the port is the Wi-Fi Direct enrollee: the Wi-Fi Direct rounds are held
// off 100 periods only when Wi-Fi Direct runs on a port of its own; every start clears the WPS-disconnect
// mark and the connect attempts of the join it queues.
TEST_F(VendorP2pPersistOnAir, AWpsStartResetsTheJoinsMarksAndHoldsWiFiDirectOnItsOwnPort) {
    constexpr NDIS_OID kSetWscMode = 0xFF8C002A;
    struct Case {
        const char* name;
        ULONG portMode;
        ULONG hold;
    } const cases[] = {
        {"Wi-Fi Direct on its own port", 3, 100},
        {"Wi-Fi Direct on the station port", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        pAd->P2pPortMode = c.portMode;
        pPort->P2PCfg.P2PConnectState = P2P_DO_WPS_ENROLLEE;
        pPort->P2PCfg.PortNumber = 0;
        pPort->P2PCfg.P2pCounter.CounterWscHold = 0;
        pAd->StaCfg.bWscDisconnect = TRUE;
        pAd->ScanCompleteCount = 2;
        Bytes record(ZEV_WSC_MODE_PARAM_LEN, 0);
        record[3] = 0x10;  // PIN
        std::memcpy(record.data() + 4, "49226874", 8);
        std::memcpy(record.data() + 48, kBssid.data(), 6);
        record[54] = 6;
        record[55] = WSC_ENROLLEE;
        ASSERT_EQ(os_->Set(kSetWscMode, record).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->P2PCfg.P2pCounter.CounterWscHold, c.hold);
        EXPECT_FALSE(pAd->StaCfg.bWscDisconnect);
        EXPECT_EQ(pAd->ScanCompleteCount, 0u);
        EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_CONN_AP);
        WscStop(pAd, pPort);
        pPort->P2PCfg.P2PConnectState = P2P_CONNECT_IDLE;
        host_.Run(kxsim::Ms(50));
    }
}

}  // namespace test_vendor_p2p_persist
