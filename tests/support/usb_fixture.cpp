/*
 * Sets up a USB adapter over an emulated chip for tests and checks at the end that no WDF object
 * or pool block is left.
 */
#include "tests/support/usb_fixture.h"

#include "platform/kernel/sim_kernel.h"
#include "tests/support/pool_probe.h"

namespace kxtest {

void UsbFixture::Start(const kxdev::ChipUsbConfig& config) {
    ASSERT_TRUE(StartUsb(5));
    chip = std::make_shared<kxdev::ChipUsbDevice>(config);
    Attach(chip);
}

void UsbFixture::Stop() {
    ReleaseUsb();
    // Both checks sit between the release and EndUsb, so they count what ReleaseUsb left behind.
    EXPECT_EQ(kxsim::WdfHostLiveObjects(), 0u);
    EXPECT_EQ(kxsim::PoolOutstanding(), 0u) << PoolLeakedTags();
    EndUsb();
    chip.reset();
}

void UsbFixture::OpenDevice() {
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    ASSERT_EQ(NdisCommonUsbInitTransmit(pAd), STATUS_SUCCESS);
    ASSERT_EQ(NdisCommonUsbInitRecv(pAd), STATUS_SUCCESS);
}

uint64_t UsbFixture::Outstanding(const char (&tag)[5]) { return PoolTagOutstanding(KxTag(tag)); }

}  // namespace kxtest
