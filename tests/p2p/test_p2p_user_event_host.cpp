// The utility's Wi-Fi Direct event, end to end: the utility registers an event object through its vendor
// request (the kernel's handle table holds the object), an independent simulated P2P device sends a
// Provision Discovery Request on the air to the driver's group owner, and the utility's object is
// signalled with the event record naming the display-PIN event and the requesting device's address, read
// back through the status request. Without a registration the same request signals nothing.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "host/native_wifi_os.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_ie.h"
#include "tests/support/host_fixture.h"

namespace test_p2p_user_event_host {

using kxpeer::Bytes;
using kxpeer::Mac;

constexpr Mac kRequester = {0x02, 0x50, 0x6F, 0x00, 0x06, 0x66};
constexpr NDIS_OID kSetP2pEvent = 0xFFF101D3;
constexpr NDIS_OID kSetP2pEventReady = 0xFFF101D6;
constexpr NDIS_OID kQueryP2pStatus = 0xFF7101D1;
constexpr NDIS_OID kSetGoPassphrase = 0xFFF101D9;
constexpr size_t kStatusLen = 1808;
constexpr uint16_t kMethodLabel = 0x0004;
constexpr UCHAR kEventDisplayPin = 13;
constexpr UCHAR kEventGroupKeyReady = 18;

Bytes Le32(uint32_t v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }

class P2pUserEventHost : public kxtest::HostFixture {
  protected:
    P2pUserEventHost() : HostFixture(166) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(166);
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(0x3B8B78 | 1) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        const unsigned channel = air_->Channel(*radio);
        pPort->Channel = static_cast<UCHAR>(channel);
        P2P_CFG& c = pPort->P2PCfg;
        c.P2PDiscoProvState = P2P_LISTEN;
        c.P2PConnectState = P2P_CONNECT_IDLE;
        c.ListenChannel = c.OperatingChannel = static_cast<UCHAR>(channel);
        // The driver runs a group whose password is not chosen yet: a label request has it show a PIN.
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        c.Dpid = P2P_DPID_NONE;
        std::memcpy(own_.data(), pPort->CurrentAddress, 6);
        kxpeer::P2pDeviceConfig pc;
        pc.name = "requester";
        pc.address = kRequester;
        pc.listenChannel = channel;
        pc.answerActions = true;
        peer_ = std::make_unique<kxpeer::P2pDevice>(*air_, pc);
        peer_->Listen();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        pPort->PortSubtype = 0;
        peer_.reset();
        HostFixture::TearDown();
        host_.DetachAir();
        air_.reset();
    }
    void SendLabelRequest(uint8_t token) {
        kxpeer::ProvisionDiscovery pd;
        pd.device = peer_->DeviceInfo();
        pd.configMethod = kMethodLabel;
        peer_->SendPublicAction(own_, kxpeer::kP2pProvDiscRequest, token,
                                kxpeer::ProvisionDiscoveryElements(kxpeer::kP2pProvDiscRequest, pd));
        host_.Run(kxsim::Ms(30));
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::P2pDevice> peer_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    Mac own_{};
};

TEST_F(P2pUserEventHost, AProvisionDiscoveryRequestReachesTheUtilityWithTheRequestersAddress) {
    const uint32_t ev = kxsim::UserEventCreate();
    // Not registered yet: the request is answered, nothing is signalled.
    SendLabelRequest(31);
    EXPECT_FALSE(kxsim::UserEventTake(ev));

    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(ev)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxsim::UserEventTake(ev)) << "registered: event 1";
    ASSERT_EQ(os_->Set(kSetP2pEventReady, Le32(1)).status, NDIS_STATUS_SUCCESS);

    SendLabelRequest(32);
    EXPECT_TRUE(kxsim::UserEventTake(ev)) << "the utility's event was signalled";
    const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, kStatusLen);
    ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(rec.buffer.size(), kStatusLen);
    EXPECT_EQ(rec.buffer[0], kEventDisplayPin);
    Mac peer{};
    std::memcpy(peer.data(), rec.buffer.data() + 4, 6);
    EXPECT_EQ(peer, kRequester) << "the requester's address";
    // The requester was answered on the air (its own parser read the response).
    bool answered = false;
    for (const auto& a : peer_->ActionFrames()) answered = answered || a.subtype == kxpeer::kP2pProvDiscResponse;
    EXPECT_TRUE(answered);
    kxsim::UserEventClose(ev);
}

TEST_F(P2pUserEventHost, EventsRaisedWhileTheGroupRunsReachTheUtilitysObject) {
    const uint32_t ev = kxsim::UserEventCreate();
    ASSERT_EQ(os_->Set(kSetP2pEvent, Le32(ev)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxsim::UserEventTake(ev));
    pPort->P2PCfg.P2PConnectState = P2P_I_AM_GO_OP;
    // A role port of its own that registered nothing.
    const auto other = std::make_unique<PORT>();
    const struct {
        const char* what;
        std::function<void()> raise;
        UCHAR event;
    } kRaises[] = {
        {"a new group passphrase: the group key is ready",
         [&] {
             Bytes rec(ZEV_P2P_PASSPHRASE_LEN, 0);
             std::memcpy(rec.data(), "fresh-group-key", 15);
             rec[64] = 15;
             EXPECT_EQ(os_->Set(kSetGoPassphrase, rec).status, NDIS_STATUS_SUCCESS);
             EXPECT_EQ(pPort->P2PCfg.bGoPassphraseChanged, 1) << "the running group rekeys its clients";
         },
         kEventGroupKeyReady},
        {"a raise on a port without its own registration uses port 0's",
         [&] {
             ASSERT_EQ(other->P2PCfg.pP2pEvent, nullptr);
             EXPECT_TRUE(P2pKeSetEvent(pAd, other.get(), kEventDisplayPin));
         },
         kEventDisplayPin},
    };
    for (const auto& r : kRaises) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(os_->Set(kSetP2pEventReady, Le32(1)).status, NDIS_STATUS_SUCCESS);
        r.raise();
        EXPECT_TRUE(kxsim::UserEventTake(ev)) << "the utility's event was signalled";
        const kxhost::OidResult rec = os_->Query(kQueryP2pStatus, kStatusLen);
        ASSERT_EQ(rec.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rec.buffer[0], r.event);
    }
    kxsim::UserEventClose(ev);
}

}  // namespace test_p2p_user_event_host
