// Two adapters of the driver, each with its own emulated chip and USB bus, on one simulated medium: the
// second one's start and the halts of both, each with its own counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "tests/support/driver_host.h"

namespace kxtest {

// The second adapter of the driver `first` loaded (already started on `air`), with its own registry key; then
// NDIS runs each miniport before it passes traffic. nullptr, with the failure recorded, when it does not
// come up. Its radio on the medium goes to `radio` when given.
inline std::unique_ptr<kxhost::Host> StartSecondAdapter(kxhost::Host& first, const kxhost::RegistryFile& registry,
                                                        kxsim::Medium& air,
                                                        std::optional<kxsim::Medium::RadioId>* radio = nullptr) {
    auto second = std::make_unique<kxhost::Host>(kxhost::Host::AnotherAdapterOf{first});
    second->SetRegistry(registry);
    const std::optional<kxsim::Medium::RadioId> id = second->AttachAir(&air);
    if (radio != nullptr) *radio = id;
    const bool up = id.has_value() && second->InitializeAdapter() == NDIS_STATUS_SUCCESS &&
                    first.Restart() == NDIS_STATUS_SUCCESS && second->Restart() == NDIS_STATUS_SUCCESS;
    EXPECT_TRUE(up) << "the second adapter comes up and both run";
    return up ? std::move(second) : nullptr;
}

// Each stack's one send completed with success, to that stack only; then both stop returning received frames
// later and give back the ones they hold.
inline void ExpectOneSendEachThenRelease(kxhost::NativeWifiOs& a, kxhost::NativeWifiOs& b) {
    for (kxhost::NativeWifiOs* os : {&a, &b}) {
        const auto done = os->TakeSendCompletions();
        EXPECT_EQ(done.size(), 1u);
        if (!done.empty()) {
            EXPECT_EQ(done[0].status, NDIS_STATUS_SUCCESS);
        }
        EXPECT_EQ(os->StraySendCompletions(), 0u);
        os->StopReturning();
    }
    a.ReturnHeldNow();
    b.ReturnHeldNow();
}

struct PairHaltReports {
    kxhost::HaltReport first, second;
};

// Halts the second adapter while the first still runs (for `between` of virtual time after it), then the
// first: each halt's own counts.
inline PairHaltReports HaltSecondThenFirst(DriverHost& first, kxhost::Host& second, uint64_t between = 0) {
    PairHaltReports r;
    second.HaltAdapter();
    r.second = second.Report();
    if (between != 0) first.Run(between);
    second.DetachAir();
    r.first = first.Stop();
    return r;
}

// Each adapter gave back every block it took, though the other still ran at the first halt.
inline void ExpectEveryBlockReturned(const PairHaltReports& r) {
    for (const kxhost::HaltReport* h : {&r.first, &r.second}) {
        EXPECT_GT(h->driverAllocs, 0u);
        EXPECT_EQ(h->driverAllocs, h->driverFrees);
    }
    EXPECT_EQ(r.first.poolOutstanding, 0u);
}

}  // namespace kxtest
