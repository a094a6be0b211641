// The framework model's object records across simulations: a reset forgets every object of the earlier
// simulation, requests included, so that nothing of it is looked at again (a memory object's deletion looks
// through the live requests for those formatted with it; ASan sees a forgotten request looked at).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/ke.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/wdf/wdf_host.h"

namespace test_wdf_objects {

TEST(WdfObjects, AResetForgetsTheEarlierSimulationsRequests) {
    kxsim::KernelStart(1);
    kxsim::WdfHostReset();
    WDFREQUEST request = nullptr;
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, nullptr, &request), STATUS_SUCCESS);
    WDFMEMORY memory = nullptr;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &memory, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 2u);
    kxsim::KernelStop();  // the simulation ends with both still live

    kxsim::KernelStart(2);
    kxsim::WdfHostReset();
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &memory, nullptr), STATUS_SUCCESS);
    WdfObjectDelete(memory);
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    kxsim::WdfHostReset();
    kxsim::KernelStop();
}

// A handle the driver used a moment ago is remembered as live; once its object is deleted it is refused
// like any stale handle (the framework reports the bug, and the call fails), and a live one still passes.
TEST(WdfObjects, ADeletedObjectsHandleIsRefusedThoughJustUsed) {
    kxsim::KernelStart(1);
    kxsim::WdfHostReset();
    std::vector<std::string> bugs;
    kxsim::SetBugHandler([&](const std::string& what) { bugs.push_back(what); });
    WDFMEMORY kept = nullptr;
    WDFMEMORY gone = nullptr;
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &kept, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPool, 0, 64, &gone, nullptr), STATUS_SUCCESS);
    size_t size = 0;
    for (int round = 0; round < 2; ++round) {
        EXPECT_NE(WdfMemoryGetBuffer(kept, &size), nullptr);
        EXPECT_NE(WdfMemoryGetBuffer(gone, &size), nullptr);
    }
    EXPECT_TRUE(bugs.empty());
    WdfObjectDelete(gone);
    EXPECT_EQ(WdfMemoryGetBuffer(gone, &size), nullptr);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_NE(bugs[0].find("WdfMemoryGetBuffer: not a live framework object"), std::string::npos) << bugs[0];
    EXPECT_NE(WdfMemoryGetBuffer(kept, &size), nullptr);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(bugs.size(), 1u);
    EXPECT_EQ(WdfMemoryGetBuffer(nullptr, &size), nullptr);  // no handle at all
    EXPECT_EQ(bugs.size(), 2u);
    // A live handle just used, of another kind than the call takes: refused as well.
    EXPECT_EQ(WdfRequestGetStatus(reinterpret_cast<WDFREQUEST>(kept)), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(bugs.size(), 3u);
    EXPECT_NE(bugs[2].find("not a live framework object of the expected type"), std::string::npos) << bugs[2];
    EXPECT_NE(WdfMemoryGetBuffer(kept, &size), nullptr);
    EXPECT_EQ(bugs.size(), 3u);
    WdfObjectDelete(kept);
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    kxsim::WdfHostReset();
    kxsim::KernelStop();
}

}  // namespace test_wdf_objects
