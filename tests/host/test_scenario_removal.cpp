// What each driver answers its operating system after its device was pulled. A scenario's removed adapter is
// asked nothing more (its later steps are not run), as a real operating system stops asking a device it was
// told is gone; these answers are proven here with the operating system's side driven directly, each driver
// loaded as a module on the air with a WPA2-PSK access point. Sends after the pull complete with a failure and
// nothing reaches the distribution system; the disconnect is answered at once (no firmware command and no
// poll waits out an answer from the gone device): pennoc refuses it, ostrel answers the disassociation with
// success (and the media disconnect when its link was up), also when the device went in the middle of a connect.
// A device power state asked after the pull is refused by both.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/ndis5_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/scenario_shared.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/ndis51_host.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"

namespace test_scenario_removal {

using kxhost::Bytes;

constexpr const char* kPassphrase = "kx-home-passphrase";
const kxpeer::Mac kDs = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr NDIS_STATUS kMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
// OID_PNP_SET_POWER's device states.
const Bytes kD0 = {1, 0, 0, 0};
const Bytes kD3 = {4, 0, 0, 0};
// How long an answer from a driver whose device is gone may take: no firmware command's wait (a second), no
// register poll run out.
const uint64_t kAtOnce = kxsim::Ms(20);

// A driver module on the air with a WPA2-PSK access point on channel 6; the halt at the end (surprise removed)
// leaves nothing behind.
class PulledDevice : public ::testing::Test {
  protected:
    void Start(const char* module) {
        host_ = std::make_unique<kxhost::Host>(1);
        air_ = std::make_unique<kxsim::Medium>(3);
        kxpeer::ApConfig c;
        c.ssid = "kx-home";
        c.channel = 6;
        c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
        ap_->SetDsObserver([this](const kxpeer::Msdu&) { ++intoDs_; });
        std::string error;
        ASSERT_TRUE(host_->LoadModule(module, &error)) << error;
        ASSERT_TRUE(host_->AttachAir(air_.get()).has_value());
        ASSERT_EQ(host_->CallDriverEntry(), STATUS_SUCCESS);
        ASSERT_EQ(host_->InitializeAdapter(), NDIS_STATUS_SUCCESS);
        if (!host_->Ndis51()) host_->Restart();
    }
    void TearDown() override {
        if (host_ == nullptr) return;
        host_->HaltAdapter();
        host_->DetachAir();
        ap_.reset();
        air_.reset();
        host_->Unload();
        const kxhost::HaltReport report = host_->Report();
        EXPECT_EQ(report.driverAllocs, report.driverFrees);
        EXPECT_EQ(report.poolOutstanding, 0u);
    }

    std::unique_ptr<kxhost::Host> host_;
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    size_t intoDs_ = 0;
};

TEST_F(PulledDevice, PennocFailsTheSendsAndRefusesTheDisconnectAtOnce) {
    Start(PENNOC_MODULE_PATH);
    if (HasFatalFailure()) return;
    {
        kxhost::NativeWifiOs os(*host_);
        const kxpeer::Mac own = kxhost::OsCurrentAddress(os).value_or(kxpeer::Mac{});
        kxhost::OsConnectProfile p;
        p.ssid = "kx-home";
        p.security = "wpa2-psk";
        p.passphrase = kPassphrase;
        const kxhost::OsConnectOutcome c = kxhost::OsConnect(*host_, os, p, kxsim::Sec(12));
        ASSERT_TRUE(c.connected && c.keysSet);
        auto frame = [&](uint8_t mark) { return kxhost::ToDsDataFrame(c.bssid, own, kDs, 0x0800, Bytes(40, mark)); };
        // Before the pull a frame goes through; after it none does, each send completing with a failure.
        const size_t before = os.Send({frame(1)});
        host_->Run(kxsim::Ms(200));
        EXPECT_EQ(os.CompletionOf(before), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        ASSERT_EQ(intoDs_, 1u);
        host_->SurpriseRemove();
        const size_t first = os.Send({frame(2), frame(3), frame(4)});
        host_->Run(kxsim::Ms(200));
        for (size_t i = 0; i < 3; ++i) {
            const std::optional<NDIS_STATUS> s = os.CompletionOf(first + i);
            ASSERT_TRUE(s.has_value()) << i;
            EXPECT_NE(*s, NDIS_STATUS_SUCCESS) << i;
        }
        EXPECT_EQ(intoDs_, 1u) << "a frame sent after the pull reached the distribution system";
        const uint64_t asked = kxsim::Now();
        const kxhost::OidResult d = os.Set(kxhost::kOidDot11DisconnectRequest, {});
        EXPECT_EQ(d.status, NDIS_STATUS_FAILURE);
        EXPECT_LT(kxsim::Now() - asked, kAtOnce);
        // Every later request is refused at the entry, a device power state too.
        EXPECT_EQ(os.Set(kxhost::kOidPnpSetPower, kD3).status, NDIS_STATUS_FAILURE);
        EXPECT_EQ(os.OutstandingSends(), 0u);
        os.ReturnHeldNow();
    }
}

// Under ostrel: pulled once connected, or while its connect scans (the bus gone mid-transfer before the driver
// is told). Either way the disassociation is answered with success at once, and a link that was up is said to be down
// (the media disconnect) at once too.
class OstrelPulled : public PulledDevice {
  protected:
    void DisassociatesAtOnce(bool midConnect) {
        Start(OSTREL_MODULE_PATH);
        if (HasFatalFailure()) return;
        kxhost::Ndis51Os os(*host_);
        if (!midConnect) {
            ASSERT_TRUE(os.ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10)).complete);
            host_->SurpriseRemove();
        } else {
            ASSERT_TRUE(os.StartConnect(kxhost::Ndis51Os::PskRequest("kx-home", kPassphrase, false), kxsim::Sec(10)));
            host_->Run(kxsim::Ms(50));
            host_->Bus()->Unplug();
            host_->Run(kxsim::Ms(5));
            host_->SurpriseRemove();
            // The connect goes on to its end and never sees the media connect.
            while (os.Connecting()) {
                const uint64_t next = os.ConnectNextLook();
                if (next > kxsim::Now()) host_->Run(next - kxsim::Now());
                os.StepConnect();
            }
        }
        const uint64_t statuses = os.StatusCount();
        const uint64_t asked = kxsim::Now();
        EXPECT_EQ(os.Set(kxhost::kOid80211Disassociate, {}).status, NDIS_STATUS_SUCCESS);
        EXPECT_LT(kxsim::Now() - asked, kAtOnce);
        // A link that was up is said to be down, at once too.
        host_->Run(kAtOnce);
        bool down = false;
        for (const auto& s : os.StatusesSince(statuses)) down = down || s.status == kMediaDisconnect;
        EXPECT_EQ(down, !midConnect);
        // A device power state for the gone device is not taken.
        EXPECT_NE(os.Set(kxhost::kOidPnpSetPower, kD0).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(intoDs_, 0u);
    }
};

TEST_F(OstrelPulled, OnceConnectedTheDisassociationIsAnsweredAtOnce) { DisassociatesAtOnce(false); }

TEST_F(OstrelPulled, MidConnectTheDisassociationIsAnsweredAtOnce) { DisassociatesAtOnce(true); }

}  // namespace test_scenario_removal
