// An adapter that the host initialised through the NDIS 6 handlers over the emulated chip, with the driver
// linked into the test; at the end the host halts it and unloads the driver, and the halt must be clean.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "tests/support/driver_host.h"

namespace kxtest {

// A clean halt: the driver freed as many blocks as it allocated, and the pool holds nothing.
void ExpectCleanHalt(const kxhost::HaltReport& report);

class HostFixture : public ::testing::Test {
  protected:
    // (The entry is named here, not in the library, so that a test that only loads the module file does not
    // link the driver.)
    explicit HostFixture(uint64_t seed = 1) : host_(seed, &DriverEntry) {}
    // Driver entry and initialize must succeed; pAd and pPort are the adapter and its port 0.
    void SetUp() override;
    // Halt and unload: a clean halt, and no bug found by the kernel.
    void TearDown() override;

    DriverHost host_;
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
};

}  // namespace kxtest
