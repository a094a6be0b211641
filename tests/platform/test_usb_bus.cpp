// The virtual USB bus's contract, seen from a device model that records what it is handed and a platform
// side that records each ending: every transfer ends exactly once and after the device's delay, a cancel
// wins over a completion still under way, an abandoned transfer ends without its callback, a completion
// for a transfer that ended does nothing, and a pulled device ends every live transfer, in the order they
// were submitted, and fails the later ones at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"

namespace test_usb_bus {

class RecordingDevice : public kxsim::UsbDeviceModel {
  public:
    kxsim::UsbSpeed Speed() const override { return kxsim::UsbSpeed::High; }
    std::vector<uint8_t> DeviceDescriptor() const override { return {}; }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return {}; }
    std::u16string Description() const override { return u"recording device"; }
    void Attached(kxsim::UsbBus* bus) override { bus_ = bus; }
    void Submit(const kxsim::UsbTransfer& t) override { submitted.push_back(t); }
    void Ended(uint64_t id) override { ended.push_back(id); }
    void SetConfiguration(uint8_t) override {}
    void PipeReset(uint8_t) override {}
    void PortCycled() override {}

    kxsim::UsbBus* bus_ = nullptr;
    std::vector<kxsim::UsbTransfer> submitted;
    std::vector<uint64_t> ended;  // the transfers the bus ended without the device
};

struct Ending {
    int transfer;  // the test's own number of the transfer
    NTSTATUS status;
    uint32_t actual;
    uint64_t at;
};

class UsbBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(1);
        device_ = std::make_shared<RecordingDevice>();
        bus_ = kxsim::UsbBus::Create(device_);
    }
    void TearDown() override {
        bus_.reset();
        kxsim::KernelStop();
    }
    uint64_t Submit(int n, uint8_t endpoint = 0x84, bool in = true, const kxsim::UsbSetup* setup = nullptr) {
        return bus_->Submit(endpoint, in, setup, buffer_, sizeof(buffer_), [this, n](NTSTATUS s, uint32_t a) {
            endings_.push_back(Ending{n, s, a, kxsim::Now()});
        });
    }

    std::shared_ptr<RecordingDevice> device_;
    std::shared_ptr<kxsim::UsbBus> bus_;
    std::vector<Ending> endings_;
    uint8_t buffer_[64] = {};
};

TEST_F(UsbBusTest, EachTransferEndsOnceWhateverEndsIt) {
    kxsim::UsbSetup setup;
    setup.bmRequestType = 0xC0;
    setup.wLength = 4;
    const uint64_t a = Submit(1);
    const uint64_t b = Submit(2, 0, true, &setup);
    const uint64_t c = Submit(3, 0x01, false);
    const uint64_t d = Submit(4);
    const uint64_t e = Submit(5);
    ASSERT_EQ(device_->submitted.size(), 5u);
    EXPECT_EQ(device_->submitted[1].setup.bmRequestType, 0xC0);
    EXPECT_EQ(bus_->LiveCount(), 5u);
    EXPECT_EQ(bus_->GetStats().controlLive, 1u);

    bus_->Complete(b, STATUS_SUCCESS, 4, 30);  // after 3 us
    bus_->Complete(a, STATUS_SUCCESS, 12, 0);
    EXPECT_TRUE(bus_->Cancel(c));
    bus_->Complete(c, STATUS_SUCCESS, 64, 0);  // the cancel came first: this completion does nothing
    bus_->Abandon(d);
    EXPECT_FALSE(bus_->Live(d));
    EXPECT_TRUE(bus_->Live(e));
    kxsim::RunFor(100);

    ASSERT_EQ(endings_.size(), 3u);
    EXPECT_EQ(endings_[0].transfer, 1);
    EXPECT_EQ(endings_[0].actual, 12u);
    EXPECT_EQ(endings_[1].transfer, 3);
    EXPECT_EQ(endings_[1].status, STATUS_CANCELLED);
    EXPECT_EQ(endings_[1].actual, 0u);
    EXPECT_EQ(endings_[2].transfer, 2);
    EXPECT_EQ(endings_[2].actual, 4u);
    EXPECT_EQ(endings_[2].at, endings_[0].at + 30);
    EXPECT_EQ(device_->ended, (std::vector<uint64_t>{d, c}));
    const kxsim::UsbBus::Stats stats = bus_->GetStats();
    EXPECT_EQ(stats.submitted, 5u);
    EXPECT_EQ(stats.completedByDevice, 2u);
    EXPECT_EQ(stats.cancelled, 1u);
    EXPECT_EQ(stats.bulkOutCancelled, 1u);
    EXPECT_EQ(stats.bulkOutByDevice, 0u);
    EXPECT_EQ(stats.controlLive, 0u);
    EXPECT_EQ(stats.maxControlLive, 1u);

    // Ended transfers stay ended: no second ending, no cancel, no completion.
    EXPECT_FALSE(bus_->Cancel(a));
    EXPECT_FALSE(bus_->Live(a));
    bus_->Complete(b, STATUS_SUCCESS, 4, 0);
    kxsim::RunFor(100);
    EXPECT_EQ(endings_.size(), 3u);
    EXPECT_EQ(bus_->LiveCount(), 1u);
    EXPECT_TRUE(bus_->Live(e));
}

TEST_F(UsbBusTest, PulledDeviceEndsTheLiveTransfersInTheirOrderAndFailsLaterOnes) {
    std::vector<uint64_t> ids;
    for (int n = 0; n < 6; ++n) ids.push_back(Submit(n));
    bus_->Complete(ids[2], STATUS_SUCCESS, 8, 0);
    kxsim::RunFor(1);
    EXPECT_TRUE(bus_->Cancel(ids[4]));
    bus_->Unplug();
    EXPECT_TRUE(bus_->Removed());
    kxsim::RunFor(1);
    std::vector<std::pair<int, NTSTATUS>> got;
    for (const Ending& e : endings_) got.emplace_back(e.transfer, e.status);
    const std::vector<std::pair<int, NTSTATUS>> want = {{2, STATUS_SUCCESS},        {4, STATUS_CANCELLED},
                                                        {0, STATUS_NO_SUCH_DEVICE}, {1, STATUS_NO_SUCH_DEVICE},
                                                        {3, STATUS_NO_SUCH_DEVICE}, {5, STATUS_NO_SUCH_DEVICE}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(bus_->LiveCount(), 0u);

    endings_.clear();
    Submit(7);
    EXPECT_EQ(device_->submitted.size(), 6u);  // the device sees no more transfers
    kxsim::RunFor(1);
    ASSERT_EQ(endings_.size(), 1u);
    EXPECT_EQ(endings_[0].transfer, 7);
    EXPECT_EQ(endings_[0].status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(bus_->GetStats().completedByDevice, 1u) << "the pulled device answered only transfer 2";
}

// What ended each transfer is counted where it belongs: the device's answers (a bulk-out one also as a
// bulk-out), the platform's cancels (a status of STATUS_CANCELLED the device gave is still the device's
// answer), a pull neither; a cancel and a pull end their transfers at once, without the device's delay.
TEST_F(UsbBusTest, TheStatisticsCountWhatEndedEachTransfer) {
    kxsim::UsbSetup setup;
    setup.bmRequestType = 0x40;
    const uint64_t out = Submit(1, 0x01, false);
    const uint64_t in = Submit(2, 0x84, true);
    const uint64_t control = Submit(3, 0, false, &setup);
    const uint64_t cancelledIn = Submit(4, 0x84, true);
    const uint64_t deviceCancelled = Submit(5, 0x02, false);
    Submit(6, 0x03, false);
    EXPECT_EQ(bus_->GetStats().controlLive, 1u);
    kxsim::RunFor(10);
    const uint64_t t0 = kxsim::Now();
    bus_->Complete(out, STATUS_SUCCESS, 64, 5);
    bus_->Complete(in, STATUS_SUCCESS, 8, 5);
    bus_->Complete(control, STATUS_SUCCESS, 0, 5);
    bus_->Complete(deviceCancelled, STATUS_CANCELLED, 0, 5);
    EXPECT_TRUE(bus_->Cancel(cancelledIn));
    kxsim::RunFor(2);
    ASSERT_EQ(endings_.size(), 1u);
    EXPECT_EQ(endings_[0].transfer, 4);
    EXPECT_EQ(endings_[0].at, t0) << "a cancel ends the transfer at once";
    kxsim::RunFor(10);
    ASSERT_EQ(endings_.size(), 5u);
    EXPECT_EQ(endings_[4].transfer, 5);
    EXPECT_EQ(endings_[4].status, STATUS_CANCELLED);
    EXPECT_EQ(endings_[4].at, t0 + 5);
    kxsim::UsbBus::Stats stats = bus_->GetStats();
    EXPECT_EQ(stats.completedByDevice, 4u);
    EXPECT_EQ(stats.bulkOutByDevice, 2u);
    EXPECT_EQ(stats.cancelled, 1u);
    EXPECT_EQ(stats.bulkOutCancelled, 0u) << "the cancelled transfer was a bulk-in";
    EXPECT_EQ(stats.controlLive, 0u);
    EXPECT_EQ(device_->ended, std::vector<uint64_t>{cancelledIn});

    // The pull: the last one ends at once, counted as neither.
    const uint64_t t1 = kxsim::Now();
    bus_->Unplug();
    kxsim::RunFor(1);
    ASSERT_EQ(endings_.size(), 6u);
    EXPECT_EQ(endings_[5].transfer, 6);
    EXPECT_EQ(endings_[5].status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(endings_[5].at, t1);
    stats = bus_->GetStats();
    EXPECT_EQ(stats.completedByDevice, 4u);
    EXPECT_EQ(stats.cancelled, 1u);
    EXPECT_EQ(stats.bulkOutCancelled, 0u);
    EXPECT_EQ(stats.submitted, 6u);
}

// A bus with no device fails every transfer at once; a bus going away detaches its device.
TEST_F(UsbBusTest, WithoutADeviceTransfersFailAndTheDeviceIsDetachedAtTheEnd) {
    std::shared_ptr<kxsim::UsbBus> empty = kxsim::UsbBus::Create(nullptr);
    EXPECT_EQ(empty->Device(), nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    uint64_t at = 0;
    const uint64_t now = kxsim::Now();
    empty->Submit(0x84, true, nullptr, buffer_, sizeof(buffer_), [&](NTSTATUS s, uint32_t) {
        status = s;
        at = kxsim::Now();
    });
    kxsim::RunFor(1);
    EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(at, now);
    EXPECT_EQ(empty->LiveCount(), 0u);
    empty.reset();

    EXPECT_EQ(device_->bus_, bus_.get());
    EXPECT_EQ(bus_->Device(), device_.get());
    bus_.reset();
    EXPECT_EQ(device_->bus_, nullptr) << "the device was detached from the bus that went away";
}

}  // namespace test_usb_bus
