// ostrel's USB device start: the device descriptor, the one configuration with its one interface, and the
// bulk pipes in the senders' order; on the emulated chip and on devices made of hand-written descriptors.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/device/chip_usb_device.h"
#include "tests/ndis5/n5_usb_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_n5_usb_device {

// Checks how N5UsbInterfaceStart and ZPUSB_ConfigurePipes turn a device's descriptors into the
// state recorded in pPriv and pAd->pHifCfg. Ep lists become configuration bytes in
// DescriptorDevice, Attach puts that model or the emulated chip under the adapter, and the start
// then reads it. The table of pipe lists skips the device and hands an interface block straight to
// the pipe set-up. Tests that start several devices share one pPriv, so they call
// N5UsbIOFreeDeviceDescriptor before the next Attach.
struct Ep {
    uint8_t address;
    uint8_t attributes;  // 2 bulk, 3 interrupt
    uint16_t maxPacket;
};

// A device of hand-written descriptors: one configuration with the given interfaces; it answers no
// transfer (the tests here only read descriptors and select the configuration).
class DescriptorDevice : public kxsim::UsbDeviceModel {
  public:
    DescriptorDevice(uint16_t bcdUsb, std::vector<std::vector<Ep>> interfaces) {
        // 16-bit descriptor fields are stored low byte first, so bcdUsb 0x0210 becomes 0x10, 0x02.
        // The closing 1 is the number of configurations and must agree with the single one built
        // below.
        device_ = {18,
                   1,
                   static_cast<uint8_t>(bcdUsb),
                   static_cast<uint8_t>(bcdUsb >> 8),
                   0,
                   0,
                   0,
                   64,
                   0x4B,
                   0x58,
                   0x18,
                   0x44,
                   0,
                   1,
                   1,
                   2,
                   0,
                   1};
        // Bytes 2 and 3, the total length, stay 0 until everything is appended. Byte 5 is the
        // configuration value 1, which SetConfiguration should later receive.
        config_ = {9, 2, 0, 0, static_cast<uint8_t>(interfaces.size()), 1, 0, 0x80, 250};
        uint8_t number = 0;
        for (const auto& eps : interfaces) {
            // The endpoint count must equal the number of 7-byte endpoint descriptors appended
            // right after it, because a parser walks the block by these counts and lengths.
            config_.insert(config_.end(), {9, 4, number++, 0, static_cast<uint8_t>(eps.size()), 0xFF, 0xFF, 0xFF, 0});
            for (const Ep& e : eps)
                config_.insert(config_.end(), {7, 5, e.address, e.attributes, static_cast<uint8_t>(e.maxPacket),
                                               static_cast<uint8_t>(e.maxPacket >> 8), 0});
        }
        // The total covers the header, interfaces and endpoints, so it can only be filled in here.
        // One interface with eight endpoints gives 9 + 9 + 8 * 7 = 74; no interface leaves just
        // the 9 of the header.
        config_[2] = static_cast<uint8_t>(config_.size());
        config_[3] = static_cast<uint8_t>(config_.size() >> 8);
    }
    kxsim::UsbSpeed Speed() const override { return kxsim::UsbSpeed::High; }
    std::vector<uint8_t> DeviceDescriptor() const override { return device_; }
    std::vector<uint8_t> ConfigurationDescriptor() const override {
        ++configReads;
        return config_;
    }
    std::u16string Description() const override { return u"descriptor device"; }
    void Attached(kxsim::UsbBus*) override {}
    void Submit(const kxsim::UsbTransfer&) override {}
    void Ended(uint64_t) override {}
    void SetConfiguration(uint8_t value) override { configured = value; }
    void PipeReset(uint8_t) override {}
    void PortCycled() override {}

    // Mutable because the const descriptor getter counts its own calls; a test uses the count to
    // tell a one-step read from a two-step read.
    mutable int configReads = 0;
    // Stays 0 until a configuration is selected, so 1 proves that the start got that far.
    uint8_t configured = 0;

  private:
    std::vector<uint8_t> device_;
    std::vector<uint8_t> config_;
};

// Two bulk-in endpoints, then bulkOut bulk-out endpoints numbered upward from 0x04: a count of 6
// gives 0x04 to 0x09, eight endpoints in all.
std::vector<Ep> ChipLikePipes(uint8_t bulkOut) {
    std::vector<Ep> eps = {{0x84, 2, 512}, {0x85, 2, 512}};
    for (uint8_t i = 0; i < bulkOut; ++i) eps.push_back({static_cast<uint8_t>(0x04 + i), 2, 512});
    return eps;
}

class N5UsbDeviceTest : public kxtest::N5UsbFixture {};

TEST_F(N5UsbDeviceTest, EmulatedChipStartsWithItsPipesInTheSendersOrder) {
    auto chip = std::make_shared<kxdev::ChipUsbDevice>();
    Attach(chip);
    ASSERT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
    const std::vector<uint8_t> dd = chip->DeviceDescriptor();
    // The expected ids are read from the model's own descriptor, at offsets 8 and 10 with the low
    // byte first, so the test holds for whatever ids the chip reports.
    EXPECT_EQ(pPriv->VendorID, dd[8] | dd[9] << 8);
    EXPECT_EQ(pPriv->ProductID, dd[10] | dd[11] << 8);
    EXPECT_EQ(pPriv->UsbVersion, 2);
    EXPECT_EQ(pAd->pHifCfg->NumberOfBulkInPipes, 2);
    EXPECT_EQ(pAd->pHifCfg->NumberOfBulkOutPipes, 6);
    EXPECT_EQ(Endpoint(pPriv->BulkInPipeHandle[0]), 0x84);
    EXPECT_EQ(Endpoint(pPriv->BulkInPipeHandle[1]), 0x85);
    // The chip lists its bulk-out endpoints E0..E5 as 0x04..0x09: the senders' order is E2 E1 E3 E4 E0 E5.
    const uint8_t expected[6] = {0x06, 0x05, 0x07, 0x08, 0x04, 0x09};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Endpoint(pPriv->BulkOutPipeHandle[i]), expected[i]) << i;
}

// Pipe lists given straight to the pipe set-up, and the handles it records.
struct PipeCase {
    const char* name;
    std::vector<std::pair<USBD_PIPE_TYPE, uint8_t>> pipes;  // type and endpoint, in the interface's order
    std::vector<uint8_t> in;                                // recorded bulk-in endpoints
    std::vector<uint8_t> out;                               // recorded bulk-out endpoints, final order
    // Counts the pipes read, of whatever type, up to 12. It can exceed the recorded handles: three
    // bulk-in pipes give 3 here but only two entries in the array.
    ULONG numberOfPipes;
};

TEST_F(N5UsbDeviceTest, PipeSetUpOrdersAndBoundsTheHandles) {
    using P = std::pair<USBD_PIPE_TYPE, uint8_t>;
    const P bi84{UsbdPipeTypeBulk, 0x84}, bi85{UsbdPipeTypeBulk, 0x85}, bi86{UsbdPipeTypeBulk, 0x86};
    // Endpoints are numbered from 1, so an expected list reads as positions in the interface's
    // order: {3, 2, 4, 5, 1, 6} puts the third listed pipe first and the first listed pipe fifth.
    auto outs = [](int n) {
        std::vector<P> v;
        for (int i = 0; i < n; ++i) v.push_back({UsbdPipeTypeBulk, static_cast<uint8_t>(i + 1)});
        return v;
    };
    std::vector<P> six = {bi84, bi85};
    for (auto& p : outs(6)) six.push_back(p);
    // The interrupt pipe sits between the two bulk-in pipes, so 0x85 lands in the second slot only
    // if bulk-in pipes are counted apart from the loop position.
    std::vector<P> withInterrupt = {bi84, {UsbdPipeTypeInterrupt, 0x8A}, bi85};
    for (auto& p : outs(6)) withInterrupt.push_back(p);
    std::vector<P> threeIn = {bi84, bi85, bi86};
    std::vector<P> fourteen = {bi84, bi85};
    for (auto& p : outs(12)) fourteen.push_back(p);
    std::vector<P> one = {bi84, bi85, {UsbdPipeTypeBulk, 0x01}};
    std::vector<P> two = {bi84, bi85, {UsbdPipeTypeBulk, 0x01}, {UsbdPipeTypeBulk, 0x02}};
    const PipeCase cases[] = {
        {"six bulk-out", six, {0x84, 0x85}, {3, 2, 4, 5, 1, 6}, 8},
        {"interrupt pipe between", withInterrupt, {0x84, 0x85}, {3, 2, 4, 5, 1, 6}, 9},
        {"three bulk-in", threeIn, {0x84, 0x85}, {}, 3},
        {"two bulk-out", two, {0x84, 0x85}, {2, 1}, 4},
        {"one bulk-out", one, {0x84, 0x85}, {1}, 3},
        // 12 pipes read: 2 in, 10 out; the 11th and 12th bulk-out are never reached.
        {"fourteen pipes", fourteen, {0x84, 0x85}, {3, 2, 4, 5, 6, 7, 8, 9, 1, 10}, 12},
    };
    for (const PipeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The interface information with room for every pipe; each handle is its endpoint address.
        std::vector<uint8_t> mem(sizeof(USBD_INTERFACE_INFORMATION) + c.pipes.size() * sizeof(USBD_PIPE_INFORMATION));
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(mem.data());
        info->NumberOfPipes = static_cast<ULONG>(c.pipes.size());
        USBD_PIPE_INFORMATION* pipes = info->Pipes;
        for (size_t i = 0; i < c.pipes.size(); ++i) {
            pipes[i].PipeType = c.pipes[i].first;
            pipes[i].EndpointAddress = c.pipes[i].second;
            pipes[i].MaximumPacketSize = 512;
            pipes[i].PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<uintptr_t>(c.pipes[i].second));
        }
        // Clears the handles of the previous row, which may have had more pipes, and gives the
        // checks for untouched neighbouring fields their known zero.
        std::memset(pPriv, 0, sizeof(*pPriv));
        ASSERT_EQ(ZPUSB_ConfigurePipes(pAd, info), STATUS_SUCCESS);
        EXPECT_EQ(pPriv->NumberOfPipes, c.numberOfPipes);
        ASSERT_EQ(pAd->pHifCfg->NumberOfBulkInPipes, c.in.size());
        ASSERT_EQ(pAd->pHifCfg->NumberOfBulkOutPipes, c.out.size());
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pPriv->BulkInPipeHandle[i]), c.in[i]);
        // Walks the whole array, not just the recorded part: with two bulk-out pipes, slots 0 and
        // 1 hold 2 and 1 and each later slot must still be null.
        for (size_t i = 0; i < N5_MAX_BULKOUT_PIPES; ++i)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pPriv->BulkOutPipeHandle[i]), i < c.out.size() ? c.out[i] : 0u) << i;
        // Nothing written beside the array.
        EXPECT_EQ(pPriv->UsbVersion, 0);
        EXPECT_EQ(pPriv->pUsbDeviceDescriptor, nullptr);
    }
}

// Devices the start refuses, and the status it refuses them with.
TEST_F(N5UsbDeviceTest, StartRefusesDevicesItCannotDrive) {
    struct Case {
        const char* name;
        std::shared_ptr<kxsim::UsbDeviceModel> device;
    };
    kxdev::ChipUsbConfig oneOut;
    oneOut.bulkOutCount = 1;
    const Case cases[] = {
        {"two interfaces",
         std::make_shared<DescriptorDevice>(0x0200, std::vector<std::vector<Ep>>{ChipLikePipes(6), ChipLikePipes(6)})},
        {"no interface", std::make_shared<DescriptorDevice>(0x0200, std::vector<std::vector<Ep>>{})},
        {"one bulk-out pipe (emulated chip)", std::make_shared<kxdev::ChipUsbDevice>(oneOut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from null handles, so a handle found after the refusal can only come
        // from this start.
        std::memset(pPriv, 0, sizeof(*pPriv));
        Attach(c.device);
        EXPECT_EQ(N5UsbInterfaceStart(pAd), STATUS_UNSUCCESSFUL);
        // Slot 0 is left out because a device with one bulk-out pipe has a candidate for it; no
        // row may fill a later slot.
        for (size_t i = 1; i < N5_MAX_BULKOUT_PIPES; ++i) EXPECT_EQ(pPriv->BulkOutPipeHandle[i], nullptr) << i;
        // Needed after a refused start too: the next row's memset would wipe the descriptor
        // pointer before its memory could be released.
        N5UsbIOFreeDeviceDescriptor(pAd);
    }
}

// Major versions 1 to 3 are reduced to the high byte, so 0x0210 gives 2. Other values are kept
// whole, as 0x0400 shows, and bring a trace, yet the start still succeeds.
TEST_F(N5UsbDeviceTest, UsbVersionFromBcdUsb) {
    const std::pair<uint16_t, USHORT> cases[] = {{0x0110, 1}, {0x0200, 2}, {0x0210, 2},     {0x0300, 3},
                                                 {0x0310, 3}, {0x0000, 0}, {0x0400, 0x0400}};
    for (const auto& [bcd, version] : cases) {
        SCOPED_TRACE(bcd);
        Attach(std::make_shared<DescriptorDevice>(bcd, std::vector<std::vector<Ep>>{ChipLikePipes(6)}));
        // Taken just before the start, so traces from earlier rows are not counted.
        const size_t mark = kxtest::TraceMark();
        EXPECT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
        EXPECT_EQ(pPriv->UsbVersion, version);
        EXPECT_EQ(kxtest::CountTraces(mark, "Unknown pAd->UsbVersion") > 0, version > 3 || version == 0);
        N5UsbIOFreeDeviceDescriptor(pAd);
    }
}

TEST_F(N5UsbDeviceTest, ConfigurationIsReadTwiceOnlyWhenLongerThanItsHeader) {
    // This configuration is 74 bytes long: one read for the 9-byte header that tells the total,
    // and a second for the whole.
    auto longer = std::make_shared<DescriptorDevice>(0x0200, std::vector<std::vector<Ep>>{ChipLikePipes(6)});
    Attach(longer);
    EXPECT_EQ(N5UsbInterfaceStart(pAd), STATUS_SUCCESS);
    EXPECT_EQ(longer->configReads, 2);
    EXPECT_EQ(longer->configured, 1);
    N5UsbIOFreeDeviceDescriptor(pAd);

    // Without interfaces the total is 9, the header itself, so the first read already has
    // everything. The start then fails for want of an interface.
    auto header = std::make_shared<DescriptorDevice>(0x0200, std::vector<std::vector<Ep>>{});
    Attach(header);
    EXPECT_EQ(N5UsbInterfaceStart(pAd), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(header->configReads, 1);
}

TEST_F(N5UsbDeviceTest, DeviceMarkedGoneIsNotAsked) {
    auto chip = std::make_shared<kxdev::ChipUsbDevice>();
    auto bus = Attach(chip);
    // Set after Attach, so a working device is in place and only the flag can keep the start from
    // asking it.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST);
    EXPECT_EQ(N5UsbInterfaceStart(pAd), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pPriv->pUsbDeviceDescriptor, nullptr);
    EXPECT_EQ(bus->GetStats().submitted, 0u);
}

}  // namespace test_n5_usb_device
