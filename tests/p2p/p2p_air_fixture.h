// An adapter that the host initialised over the emulated chip on a simulated medium with Wi-Fi Direct on
// port 0 (registry WifiDirectControl), the medium writing its pcap for tshark, and the Wi-Fi Direct period
// driven on the virtual clock. Derived fixtures add the simulated peers; they are released before the air.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>

#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

class P2pAirFixture : public HostFixture {
  protected:
    P2pAirFixture(uint64_t seed, const char* pcapName) : HostFixture(seed), seed_(seed), pcapName_(pcapName) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(seed_);
        air_->SetDefaultLink(kxsim::Medium::Link{-50, 0.0, 0});
        pcap_ = ::testing::TempDir() + pcapName_ + "_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        host_.SetRegistry(kxhost::ParseRegistryText("WifiDirectControl = " + std::to_string(control_) + "\n"));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(pAd->pP2pCtrll->pP2pDevicePort, pPort);
    }
    // The peers go first (ReleasePeers), then the adapter, then the air; the pcap stays when a test failed.
    virtual void ReleasePeers() {}
    void TearDown() override {
        ReleasePeers();
        HostFixture::TearDown();
        host_.DetachAir();
        if (air_) air_->ClosePcap();
        air_.reset();
        if (!HasFailure()) unlink(pcap_.c_str());
    }
    // `n` Wi-Fi Direct periods of 100 ms on the virtual clock: the driver's own tick queues each one.
    void Periods(int n) {
        for (int i = 0; i < n; ++i) {
            host_.Run(kxsim::Ms(100));
        }
    }

    // The registry's Wi-Fi Direct control word (a derived fixture may change it before SetUp).
    unsigned control_ = 0x3B8B78 | 1;
    uint64_t seed_;
    std::string pcapName_;
    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;  // the adapter's radio on the medium
    std::string pcap_;
};

}  // namespace kxtest
