// ostrel (the NDIS 5.1 module) on a simulated medium, run through the NDIS 5.1 operating system's side. A
// fixture derives from it: its SetUp opens the air (StartAir), puts its peers on it and starts the adapter
// (StartOstrel) with the registry it wants; TearDown halts the adapter, lets the fixture drop its peers
// (DropPeers), closes the air and checks that the driver left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ndis5_os.h"
#include "host/registry_file.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/peers/peer_bytes.h"
#include "sim/peers/radio_peer.h"

namespace kxtest {

// The address at byte `at` of a frame.
inline kxpeer::Mac MacAt(const std::vector<uint8_t>& f, size_t at) {
    kxpeer::Mac m{};
    std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(at), 6, m.begin());
    return m;
}

class OstrelAirFixture : public ::testing::Test {
  protected:
    // The host and the air (seeded), its capture named after the fixture and the test.
    void StartAir(const std::string& name, uint64_t seed) {
        pcap_ = ::testing::TempDir() + name + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".pcap";
        host_ = std::make_unique<kxhost::Host>(1);
        air_ = std::make_unique<kxsim::Medium>(seed);
        ASSERT_TRUE(air_->OpenPcap(pcap_));
    }
    // The module loaded with the registry, on the air, initialised; the OS side and the adapter's address.
    void StartOstrel(const char* module, const kxhost::RegistryFile& registry) {
        std::string error;
        ASSERT_TRUE(host_->LoadModule(module, &error)) << error;
        host_->SetRegistry(registry);
        ASSERT_TRUE(host_->AttachAir(air_.get()).has_value());
        ASSERT_EQ(host_->CallDriverEntry(), STATUS_SUCCESS);
        ASSERT_TRUE(host_->Ndis51());
        ASSERT_EQ(host_->InitializeAdapter(), NDIS_STATUS_SUCCESS);
        os_ = std::make_unique<kxhost::Ndis51Os>(*host_);
        const kxhost::N51Result address = os_->Query(kxhost::kOid8023CurrentAddress, 6);
        ASSERT_EQ(address.status, NDIS_STATUS_SUCCESS);
        std::copy_n(address.buffer.begin(), 6, own_.begin());
    }
    // The fixture's peers leave the air (after the adapter halted, before the air closes).
    virtual void DropPeers() {}
    void TearDown() override {
        if (host_ == nullptr) return;
        os_.reset();
        host_->HaltAdapter();
        host_->DetachAir();
        DropPeers();
        if (air_ != nullptr) air_->ClosePcap();
        air_.reset();
        host_->Unload();
        const kxhost::HaltReport report = host_->Report();
        EXPECT_EQ(report.driverAllocs, report.driverFrees);
        EXPECT_EQ(report.poolOutstanding, 0u);
        EXPECT_TRUE(kxsim::Bugs().empty()) << ::testing::PrintToString(kxsim::Bugs());
        host_.reset();
        if (!keepFailedPcap_ || !HasFailure()) std::remove(pcap_.c_str());
    }

    std::string pcap_;
    bool keepFailedPcap_ = false;  // a failed test's capture stays for a look
    std::unique_ptr<kxhost::Host> host_;
    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::Ndis51Os> os_;
    kxpeer::Mac own_{};
};

}  // namespace kxtest
