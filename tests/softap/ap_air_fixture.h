// An adapter the host initialised over the emulated chip whose radio sits on a simulated medium that
// writes a pcap file: the fixture of the SoftAP tests that read the air. The capture of a test that passed
// is removed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/air/medium.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

class ApAirFixture : public HostFixture {
  protected:
    ApAirFixture(uint64_t seed, uint64_t airSeed) : HostFixture(seed), airSeed_(airSeed) {}
    // Opens the medium and its capture (named after `prefix` and the test) and puts the chip's radio on it;
    // call before HostFixture::SetUp.
    void OpenAir(const std::string& prefix) {
        air_ = std::make_unique<kxsim::Medium>(airSeed_);
        air_->SetStandInAcks(true);  // the test plays the stations the frames are meant for
        path_ = ::testing::TempDir() + prefix + "_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        for (char& c : path_)
            if (c == '/' && &c > &path_[::testing::TempDir().size()]) c = '_';
        ASSERT_TRUE(air_->OpenPcap(path_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
    }
    // Halts the adapter (HostFixture::TearDown), then takes the radio off the medium and closes the capture.
    void TearDown() override {
        if (pAd != nullptr) HostFixture::TearDown();
        if (air_ == nullptr) return;
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure()) unlink(path_.c_str());
    }

    uint64_t airSeed_;
    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    std::string path_;
};

}  // namespace kxtest
