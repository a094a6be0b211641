// A host-initialised adapter (HostFixture) whose emulated chip's radio is on a simulated medium with one
// access point, set up before the adapter starts and taken down after its clean halt.
#pragma once

#include <cstdint>
#include <memory>

#include "host/native_wifi_os.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

class HostApOnAir : public HostFixture {
  protected:
    HostApOnAir(uint64_t hostSeed, uint64_t airSeed, const kxpeer::ApConfig& ap)
        : HostFixture(hostSeed), airSeed_(airSeed), apConfig_(ap) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(airSeed_);
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, apConfig_);
        ASSERT_TRUE(host_.AttachAir(air_.get()).has_value());
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
    }
    void TearDown() override {
        HostFixture::TearDown();
        host_.DetachAir();
        ap_.reset();
        air_.reset();
    }

    // Runs `span`, then on until the chip has sent every frame it took (each takes its time on the air, and
    // frames at the lowest basic rate take milliseconds), at most a second more.
    void RunUntilSent(uint64_t span) {
        host_.Run(span);
        host_.RunUntil([this] { return host_.TxSide() == nullptr || host_.TxSide()->HeldPages() == 0; }, kxsim::Sec(1));
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxpeer::AccessPoint> ap_;

  private:
    uint64_t airSeed_;
    kxpeer::ApConfig apConfig_;
};

// The same, with the operating system's native Wi-Fi side (os_) on the adapter; the received frames it
// holds are handed back before the adapter halts.
class HostOsApOnAir : public HostApOnAir {
  protected:
    using HostApOnAir::HostApOnAir;
    void SetUp() override {
        HostApOnAir::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
    }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

}  // namespace kxtest
