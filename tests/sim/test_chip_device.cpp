// The emulated chip's USB face on the virtual bus, without the driver: its descriptors in the
// standard layout a USB host reads, its vendor requests, its bulk endpoints and the injected faults.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/tx_device.h"

namespace test_chip_device {

// What a completion callback reports. An empty status means the transfer has not ended, which lets
// a test tell a pending transfer from one that ended with an error.
struct Result {
    std::optional<NTSTATUS> status;
    uint32_t actual = 0;
};

class ChipDevice : public ::testing::Test {
  protected:
    // Each test gets a running kernel, a chip with the default configuration and a bus; a test
    // that needs another configuration calls Make again.
    void SetUp() override { Make(kxdev::ChipUsbConfig{}); }
    // The bus goes before the kernel stops. The chip pointer is kept and is dropped with the
    // fixture.
    void TearDown() override {
        bus.reset();
        kxsim::KernelStop();
    }
    // Builds the whole setup afresh, and may be called in the middle of a test. SetUp has already
    // started a kernel by then, so the old bus and that kernel are taken down first. Time,
    // counters and registers seen through chip and bus start over, and results of earlier
    // transfers should not be awaited across this call.
    void Make(const kxdev::ChipUsbConfig& cfg) {
        if (kxsim::KernelRunning()) {
            bus.reset();
            kxsim::KernelStop();
        }
        kxsim::KernelStart(3);
        chip = std::make_shared<kxdev::ChipUsbDevice>(cfg);
        bus = kxsim::UsbBus::Create(chip);
    }
    // Submits a control transfer on endpoint 0 and returns its id at once, without letting
    // simulated time run. The callback writes through r and the transfer uses data, so both must
    // live until the transfer has ended. Bit 7 of bmRequestType gives the direction: 0xC0 is a
    // read from the device, 0x40 a write to it.
    uint64_t Control(uint8_t bmRequestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                     uint16_t length, Result* r) {
        kxsim::UsbSetup s{bmRequestType, request, value, index, length};
        return bus->Submit(0, (bmRequestType & 0x80) != 0, &s, data, length, [r](NTSTATUS st, uint32_t n) {
            r->status = st;
            r->actual = n;
        });
    }
    // Control followed by 1 ms of simulated time. The callback points at the local r, so this
    // suits only transfers that end within that millisecond. Tests of slow, held or interrupted
    // transfers call Control with a Result of their own.
    Result ControlNow(uint8_t bmRequestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                      uint16_t length) {
        Result r;
        Control(bmRequestType, request, value, index, data, length, &r);
        kxsim::RunFor(kxsim::Ms(1));
        return r;
    }
    // The tests use this pointer to go round the bus: they set registers, inject faults and read
    // counters on the same object the bus drives.
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<kxsim::UsbBus> bus;
};

// The caller must make sure that at + 1 is inside the vector. Bytes 0x00, 0x02 give 0x0200, or
// 512.
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); }

TEST_F(ChipDevice, DescriptorsFollowTheUsbLayout) {
    for (auto speed : {kxsim::UsbSpeed::High, kxsim::UsbSpeed::Full}) {
        kxdev::ChipUsbConfig cfg;
        cfg.speed = speed;
        // The speed is part of the chip's configuration, so each round needs a new chip; this also
        // replaces the one SetUp made.
        Make(cfg);
        auto dev = chip->DeviceDescriptor();
        ASSERT_EQ(dev.size(), 18u);
        EXPECT_EQ(dev[0], 18);
        EXPECT_EQ(dev[1], 1);
        EXPECT_EQ(dev[17], 1) << "one configuration";

        auto c = chip->ConfigurationDescriptor();
        ASSERT_GE(c.size(), 9u);
        EXPECT_EQ(c[1], 2);
        EXPECT_EQ(Le16(c, 2), c.size()) << "wTotalLength";
        EXPECT_EQ(c[4], 1) << "one interface";
        // Walk the descriptors by their lengths and collect the endpoints.
        struct Ep {
            uint8_t address, attributes;
            uint16_t packet;
        };
        std::vector<Ep> eps;
        int interfaces = 0;
        // Starts behind the configuration descriptor, whose own length is c[0]. The condition
        // keeps both the length byte and the type byte of the next descriptor readable.
        for (size_t at = c[0]; at + 2 <= c.size(); at += c[at]) {
            // A length of 0 would keep the walk on the same spot forever, so the test stops here
            // instead of stepping on.
            ASSERT_GE(c[at], 2);
            ASSERT_LE(at + c[at], c.size());
            // Type 4 is an interface descriptor and type 5 an endpoint descriptor. In the latter,
            // the address is at offset 2, the attributes at 3 and the 16-bit packet size at 4.
            if (c[at + 1] == 4) {
                interfaces++;
                EXPECT_EQ(c[at + 4], 8) << "bNumEndpoints";
            }
            if (c[at + 1] == 5) eps.push_back({c[at + 2], c[at + 3], Le16(c, at + 4)});
        }
        EXPECT_EQ(interfaces, 1);
        ASSERT_EQ(eps.size(), 8u);
        // The order counts too, since the comparison goes index by index. Bit 7 of the address
        // marks an IN endpoint: two of them come first, then six OUT endpoints.
        const uint8_t expect[] = {0x84, 0x85, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
        for (size_t i = 0; i < eps.size(); ++i) {
            EXPECT_EQ(eps[i].address, expect[i]);
            EXPECT_EQ(eps[i].attributes, 2) << "bulk";
            EXPECT_EQ(eps[i].packet, speed == kxsim::UsbSpeed::High ? 512 : 64);
        }
    }
}

// The register address travels in the setup packet, its upper half in value and its lower half in
// index: 0x6033 and 0x0018 address 0x60330018. Request 0x66 writes and 0x63 reads. Checking the
// register directly between the two proves the byte order, which a round trip alone would not: a
// swap in both directions would cancel out.
TEST_F(ChipDevice, RegisterRequestsReadAndWriteTheRegisterFileLittleEndian) {
    uint8_t out[4] = {0x78, 0x56, 0x34, 0x12};
    Result w = ControlNow(0x40, 0x66, 0x6033, 0x0018, out, 4);
    ASSERT_EQ(w.status, STATUS_SUCCESS);
    EXPECT_EQ(chip->Register(0x60330018), 0x12345678u);
    // Zeroed, so that the bytes compared below can only have come from the chip.
    uint8_t in[4] = {};
    Result r = ControlNow(0xC0, 0x63, 0x6033, 0x0018, in, 4);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.actual, 4u);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), std::vector<uint8_t>(out, out + 4));
    // The USB-speed register and the version registers have their power-on values.
    r = ControlNow(0xC0, 0x63, 0x5002, 0x2800, in, 4);
    EXPECT_EQ(in[0] & 7, 3) << "high speed";
    // An address no window decodes reads 0 and is counted.
    r = ControlNow(0xC0, 0x63, 0, 0, in, 4);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(in[0] | in[1] | in[2] | in[3], 0);
    // Exactly one: the earlier write and reads went to decoded addresses and added nothing.
    EXPECT_EQ(chip->StrayAccesses(), 1u);
}

// Which bus addresses the chip decodes: the first and last word of windows at both ends of the map and
// between others, and the words just outside them, which read 0 and count as stray accesses.
TEST_F(ChipDevice, RegisterReadsOutsideEveryWindowCountAsStray) {
    const struct {
        uint32_t address;
        bool decoded;
    } cases[] = {
        {0x00000000, false}, {0x4FFFFFFC, false}, {0x50000000, true},  {0x5003FFFC, true},  {0x50040000, false},
        {0x5FFFFFFC, false}, {0x60000000, true},  {0x600001FC, true},  {0x60000200, false}, {0x60180FFC, true},
        {0x60181000, false}, {0x6020FFFC, true},  {0x60210000, false}, {0x60400000, true},  {0x60400200, false},
        {0x80000000, true},  {0x80001FFC, true},  {0x80002000, false}, {0x80020000, true},  {0x80021FFC, true},
        {0x80022000, true},  {0x80022004, false}, {0x800C00FC, true},  {0x800C0100, false}, {0xA0007FFC, true},
        {0xA0008000, false}, {0xA5000000, true},  {0xA503FFFC, true},  {0xA5040000, false}, {0xFFFFFFFC, false},
    };
    // The chip's counter runs on across the cases, so the expected value is a running total.
    // Comparing it after each read ties a mismatch to the address that caused it.
    uint32_t stray = 0;
    for (const auto& c : cases) {
        uint8_t in[4] = {};
        // 0x6020FFFC, for example, goes out as value 0x6020 and index 0xFFFC.
        Result r = ControlNow(0xC0, 0x63, static_cast<uint16_t>(c.address >> 16),
                              static_cast<uint16_t>(c.address & 0xFFFF), in, 4);
        // A stray read still succeeds on the bus; only the counter shows that nothing decoded it.
        ASSERT_EQ(r.status, STATUS_SUCCESS) << std::hex << c.address;
        if (!c.decoded) ++stray;
        EXPECT_EQ(chip->StrayAccesses(), stray) << std::hex << c.address << (c.decoded ? " decoded" : " not decoded");
    }
}

TEST_F(ChipDevice, MalformedOrUnknownRequestsStall) {
    uint8_t b[8] = {};
    struct Case {
        uint8_t type, request;
        uint16_t length;
    };
    // The cases vary one thing against a request the chip answers: a register read of 2 bytes
    // instead of 4, the read request sent as a write, a class request type (0xA0) instead of a
    // vendor one, and a device command with data. The others are a read of 8 bytes with request
    // 0x0B and the unknown request 0x55.
    for (Case c : {Case{0xC0, 0x63, 2}, Case{0x40, 0x63, 4}, Case{0xC0, 0x0B, 8}, Case{0xC0, 0x55, 4},
                   Case{0xA0, 0x63, 4}, Case{0x40, 0x01, 4}}) {
        // The address cannot be the reason for a failure, because even a register read outside
        // every window succeeds.
        Result r = ControlNow(c.type, c.request, 0x8002, 0x1000, b, c.length);
        EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
        EXPECT_EQ(r.actual, 0u);
    }
}

// Request 0x01 carries its command in value: 1 resets, 4 sets test mode from index (1 on, 0 off),
// and 2 unplugs. The unplug has to come last, since every request after it ends with
// STATUS_NO_SUCH_DEVICE.
TEST_F(ChipDevice, DeviceCommandsResetTestModeAndUnplug) {
    // A value different from the power-on one, so that the check after the reset can tell a
    // restored register from an untouched one.
    chip->SetRegister(0x80021004, 0xDEAD);
    EXPECT_EQ(ControlNow(0x40, 0x01, 1, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_EQ(chip->ResetCount(), 1u);
    EXPECT_EQ(chip->Register(0x80021004), 0x100u) << "the reset restores the power-on values";
    EXPECT_EQ(ControlNow(0x40, 0x01, 4, 1, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_TRUE(chip->TestMode());
    EXPECT_EQ(ControlNow(0x40, 0x01, 4, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_FALSE(chip->TestMode());
    EXPECT_EQ(ControlNow(0x40, 0x01, 2, 0, nullptr, 0).status, STATUS_SUCCESS);
    EXPECT_TRUE(bus->Removed()) << "the unplug command pulls the device after answering";
    EXPECT_EQ(ControlNow(0x40, 0x01, 1, 0, nullptr, 0).status, STATUS_NO_SUCH_DEVICE);
}

// Each fault is injected for one transfer and used up by the request that follows it, so the
// sections do not disturb each other. RemoveDuring stands last because it takes the device off the
// bus.
TEST_F(ChipDevice, FaultsOnControlTransfers) {
    uint8_t in[4] = {};
    chip->InjectControlFault(kxdev::UsbFault::NoData, 1);
    Result r = ControlNow(0xC0, 0x63, 0x8002, 0x1000, in, 4);
    EXPECT_EQ(r.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(r.actual, 0u);

    chip->InjectControlFault(kxdev::UsbFault::Slow, 1, kxsim::Ms(300));
    Result slow;
    Control(0xC0, 0x63, 0x8002, 0x1008, in, 4, &slow);
    // The two runs bracket the 300 ms delay: still pending at 299 ms, ended by 301 ms.
    kxsim::RunFor(kxsim::Ms(299));
    EXPECT_FALSE(slow.status.has_value());
    kxsim::RunFor(kxsim::Ms(2));
    EXPECT_EQ(slow.status, STATUS_SUCCESS);
    // Only the low half of the register is compared: bytes 0x18 and 0x44 make 0x4418.
    EXPECT_EQ(in[0] | (in[1] << 8), 0x4418);

    chip->InjectControlFault(kxdev::UsbFault::NoAnswer, 1);
    Result held;
    // The id is kept because a held transfer ends here only through Cancel. The callback then
    // writes to held, which therefore must still exist.
    uint64_t id = Control(0xC0, 0x63, 0x8002, 0x1000, in, 4, &held);
    kxsim::RunFor(kxsim::Sec(10));
    EXPECT_FALSE(held.status.has_value()) << "the answer never comes";
    EXPECT_EQ(chip->HeldTransfers(), 1u);
    EXPECT_TRUE(bus->Cancel(id));
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(held.status, STATUS_CANCELLED);
    EXPECT_EQ(chip->HeldTransfers(), 0u);
    EXPECT_FALSE(bus->Cancel(id)) << "a transfer ends once";

    chip->InjectControlFault(kxdev::UsbFault::RemoveDuring, 1, kxsim::Ms(5));
    Result gone;
    // The removal is due after 5 ms, inside this run, so it meets the transfer while it is still
    // under way.
    Control(0xC0, 0x63, 0x8002, 0x1000, in, 4, &gone);
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_EQ(gone.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(bus->Removed());
}

TEST_F(ChipDevice, BulkEndpointsAcceptAndHoldTransfers) {
    std::vector<uint8_t> frame(300, 0xAB);
    Result out;
    bus->Submit(0x06, false, nullptr, frame.data(), 300, [&](NTSTATUS s, uint32_t n) { out = {s, n}; });
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.actual, 300u);
    ASSERT_EQ(chip->BulkOutData(0x06).size(), 1u);
    EXPECT_EQ(chip->BulkOutData(0x06)[0], frame);

    std::vector<uint8_t> buffer(64, 0);
    Result in;
    bus->Submit(0x84, true, nullptr, buffer.data(), 64, [&](NTSTATUS s, uint32_t n) { in = {s, n}; });
    kxsim::RunFor(kxsim::Ms(5));
    EXPECT_FALSE(in.status.has_value()) << "a read waits for data";
    EXPECT_EQ(chip->PendingBulkIn(0x84), 1u);
    // Three bytes end the 64-byte read: the transfer completes short, with actual telling how much
    // of the buffer is filled.
    chip->QueueBulkIn(0x84, {1, 2, 3});
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(in.status, STATUS_SUCCESS);
    EXPECT_EQ(in.actual, 3u);
    EXPECT_EQ(buffer[2], 3);

    // Data queued first fills the next read at once; a bulk fault fails one transfer.
    chip->QueueBulkIn(0x85, {9});
    Result in2;
    bus->Submit(0x85, true, nullptr, buffer.data(), 64, [&](NTSTATUS s, uint32_t n) { in2 = {s, n}; });
    // The fault belongs to endpoint 0x07 alone, so the read already submitted on 0x85 still gets
    // its byte.
    chip->InjectBulkFault(0x07, kxdev::UsbFault::Error, 1);
    Result failed;
    bus->Submit(0x07, false, nullptr, frame.data(), 10, [&](NTSTATUS s, uint32_t n) { failed = {s, n}; });
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(in2.actual, 1u);
    EXPECT_EQ(failed.status, STATUS_UNSUCCESSFUL);
    // A faulted transfer leaves no trace in the chip's count of bulk-out data, unlike the 300
    // bytes accepted on 0x06 above.
    EXPECT_EQ(chip->BulkOutCount(0x07), 0u);
}

// Two reads are left waiting on different endpoints with no data queued. After the unplug both
// must have ended, with neither the chip nor the bus still holding one.
TEST_F(ChipDevice, UnplugEndsEveryLiveTransfer) {
    std::vector<uint8_t> buffer(64);
    Result a, b;
    bus->Submit(0x84, true, nullptr, buffer.data(), 64, [&](NTSTATUS s, uint32_t n) { a = {s, n}; });
    bus->Submit(0x85, true, nullptr, buffer.data(), 64, [&](NTSTATUS s, uint32_t n) { b = {s, n}; });
    chip->Unplug();
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(a.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(b.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(chip->HeldTransfers(), 0u);
    EXPECT_EQ(bus->LiveCount(), 0u);
}

}  // namespace test_chip_device

namespace test_chip_device {

// A fault injected on a frame endpoint reaches it through the chip's transmit side: the faulted transfer
// ends with an error and never reaches the transmit engine (nor the air); the next one goes on to it.
TEST(ChipTxFaults, ABulkOutFaultOnAFrameEndpointEndsItsTransferWithAnError) {
    kxsim::KernelStart(5);
    {
        // The inner scope releases the chip, the transmit side and the bus before the kernel is
        // stopped below.
        auto chip = std::make_shared<kxdev::ChipUsbDevice>();
        auto tx = std::make_shared<kxdev::TxDevice>(chip, false);
        // The bus drives the transmit side, which was given the chip. The fault is still injected
        // on the chip, so it has to take effect along that path.
        auto bus = kxsim::UsbBus::Create(tx);
        chip->InjectBulkFault(kxdev::kEndpointMgmtAndData0, kxdev::UsbFault::Error, 1);
        std::vector<uint8_t> data(64, 0);
        std::optional<NTSTATUS> first, second;
        bus->Submit(kxdev::kEndpointMgmtAndData0, false, nullptr, data.data(), 64,
                    [&](NTSTATUS s, uint32_t) { first = s; });
        kxsim::RunFor(kxsim::Ms(1));
        ASSERT_TRUE(first.has_value());
        EXPECT_NE(*first, STATUS_SUCCESS);
        EXPECT_EQ(tx->Engine().GetStats().transfers, 0u) << "the faulted transfer never reached the engine";
        bus->Submit(kxdev::kEndpointMgmtAndData0, false, nullptr, data.data(), 64,
                    [&](NTSTATUS s, uint32_t) { second = s; });
        kxsim::RunFor(kxsim::Ms(1));
        // Only the end of the transfer is checked, not its status; the engine's counter is what
        // shows that it got through.
        EXPECT_TRUE(second.has_value());
        EXPECT_EQ(tx->Engine().GetStats().transfers, 1u) << "the next transfer is the engine's again";
        bus.reset();
    }
    kxsim::KernelStop();
}

// The chip's record of what its faults hit: each transfer a fault met, with its time and length; a held one the
// host cancelled, with when and the transfers its pipe took after that; a bulk-out whose bytes (past the 32-byte
// descriptor, packed behind other bytes) came again on its pipe, with when. A transfer with other bytes, or the
// same bytes on another pipe, is no resend.
TEST(ChipTxFaults, TheFaultRecordSaysWhatEachFaultHitAndWhatCameAgain) {
    kxsim::KernelStart(5);
    {
        auto chip = std::make_shared<kxdev::ChipUsbDevice>();
        auto tx = std::make_shared<kxdev::TxDevice>(chip, false);
        auto bus = kxsim::UsbBus::Create(tx);
        constexpr uint8_t kPipe = kxdev::kEndpointMgmtAndData0;
        // Both faults wait on the same pipe and are used in this order: a meets the error, b is
        // the one held without an answer.
        chip->InjectBulkFault(kPipe, kxdev::UsbFault::Error, 1);
        chip->InjectBulkFault(kPipe, kxdev::UsbFault::NoAnswer, 1);
        std::vector<uint8_t> a(96), b(96, 0x5A);
        // Rising bytes 0 to 95 make the part of a past its first 32 bytes distinct from the
        // constant fill of the other buffers.
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
        const auto ignore = [](NTSTATUS, uint32_t) {};
        bus->Submit(kPipe, false, nullptr, a.data(), 96, ignore);
        kxsim::RunFor(kxsim::Ms(1));
        const uint64_t held = bus->Submit(kPipe, false, nullptr, b.data(), 96, ignore);
        kxsim::RunFor(kxsim::Ms(2));
        std::vector<uint8_t> before(96, 0x44);  // goes while b is held: not after its end
        bus->Submit(kPipe, false, nullptr, before.data(), 96, ignore);
        kxsim::RunFor(kxsim::Ms(1));
        bus->Cancel(held);
        kxsim::RunFor(kxsim::Ms(1));
        // Other bytes, then a's on another pipe: no resend of a.
        std::vector<uint8_t> other(96, 0x11);
        bus->Submit(kPipe, false, nullptr, other.data(), 96, ignore);
        std::vector<uint8_t> elsewhere(a);
        bus->Submit(kxdev::kEndpointMgmtAndData0 + 1, false, nullptr, elsewhere.data(), 96, ignore);
        kxsim::RunFor(kxsim::Ms(1));
        // A copy taken at this moment. It does not follow later transfers, so the record is
        // fetched again after the resend.
        std::vector<kxdev::ChipUsbDevice::FaultHit> hits = chip->FaultHits();
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_FALSE(hits[0].sentAgainAt.has_value());
        // a's frame behind a new descriptor, after another unit: sent again.
        std::vector<uint8_t> again(40, 0x22);
        // The transfer is 40 foreign bytes, a 32-byte descriptor unlike a's, then a's last 64
        // bytes: 136 in all, with the matching bytes starting at offset 72. The record must
        // therefore search inside the transfer, not compare it from the start.
        again.insert(again.end(), 32, 0x33);
        again.insert(again.end(), a.begin() + 32, a.end());
        // Read just before the submit with no simulated time run between, so the recorded time can
        // be compared for equality.
        const uint64_t resentAt = kxsim::Now();
        bus->Submit(kPipe, false, nullptr, again.data(), static_cast<uint32_t>(again.size()), ignore);
        kxsim::RunFor(kxsim::Ms(1));
        hits = chip->FaultHits();
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(chip->FaultHitCount(), 2u);
        EXPECT_EQ(hits[0].endpoint, kPipe);
        EXPECT_EQ(hits[0].fault, kxdev::UsbFault::Error);
        EXPECT_EQ(hits[0].length, 96u);
        EXPECT_FALSE(hits[0].held);
        EXPECT_EQ(hits[0].sentAgainAt, std::optional<uint64_t>(resentAt));
        EXPECT_EQ(hits[1].fault, kxdev::UsbFault::NoAnswer);
        EXPECT_TRUE(hits[1].held);
        EXPECT_TRUE(hits[1].endedAt.has_value());
        // Simulated time ran for 3 ms between b's submit and its cancel, so the end must be
        // strictly later than the hit.
        EXPECT_GT(*hits[1].endedAt, hits[1].time);
        EXPECT_FALSE(hits[1].sentAgainAt.has_value()) << "b's bytes never came again";
        // The pipe went on after the cancel: other and again on it (not the one before, nor a's on another pipe).
        EXPECT_EQ(hits[1].takenAfterEnd, 2u);
        EXPECT_EQ(hits[0].takenAfterEnd, 0u) << "a transfer the host never ended counts none";
        bus.reset();
    }
    kxsim::KernelStop();
}

}  // namespace test_chip_device
