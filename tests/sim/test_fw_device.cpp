// The emulated boot loader and firmware on the bus, without the driver: which transfers they take, the
// events they answer with, the running state and its reset by a port cycle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "sim/byte_order.h"
#include "sim/device/bulk_in_events.h"
#include "sim/device/firmware.h"
#include "sim/device/firmware_image.h"

namespace test_fw_device {

// The device behind the firmware: records what reaches it and hands everything to the chip.
class Recorder : public kxsim::UsbDeviceModel {
  public:
    explicit Recorder(std::shared_ptr<kxdev::ChipUsbDevice> chip) : chip_(std::move(chip)) {}
    kxsim::UsbSpeed Speed() const override { return chip_->Speed(); }
    std::vector<uint8_t> DeviceDescriptor() const override { return chip_->DeviceDescriptor(); }
    std::vector<uint8_t> ConfigurationDescriptor() const override { return chip_->ConfigurationDescriptor(); }
    std::u16string Description() const override { return chip_->Description(); }
    void Attached(kxsim::UsbBus* bus) override { chip_->Attached(bus); }
    void Submit(const kxsim::UsbTransfer& t) override {
        // Only outgoing transfers are noted, so the reads that In() submits leave the list
        // unchanged and a test can compare it with exactly what it sent.
        if (!t.in) endpoints.push_back(t.endpoint);
        chip_->Submit(t);
    }
    void Ended(uint64_t id) override { chip_->Ended(id); }
    void SetConfiguration(uint8_t v) override { chip_->SetConfiguration(v); }
    void PipeReset(uint8_t e) override { chip_->PipeReset(e); }
    void PortCycled() override { chip_->PortCycled(); }
    std::vector<uint8_t> endpoints;  // of the bulk-out transfers

  private:
    std::shared_ptr<kxdev::ChipUsbDevice> chip_;
};

// Transfers enter through bus, go to fw, and what fw passes on goes through inner to chip. A test
// therefore sees each result from three sides: the events In() reads back, the registers asked
// directly of chip, and inner->endpoints for what got past the firmware. Load() must have run
// before anything that needs fw->Running().
class FwDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(3);
        chip = std::make_shared<kxdev::ChipUsbDevice>();
        inner = std::make_shared<Recorder>(chip);
        fw = std::make_shared<kxdev::FirmwareDevice>(chip, inner);
        bus = kxsim::UsbBus::Create(fw);
    }
    void TearDown() override {
        // The bus is released while the kernel still runs, the reverse of SetUp. The refusal test
        // calls this pair once per case, so both must work repeatedly on the same fixture object.
        bus.reset();
        kxsim::KernelStop();
    }

    // A download packet: 12-byte header, payload, 4 bytes of tail padding.
    static std::vector<uint8_t> Packet(uint8_t cmd, uint8_t seq, const std::vector<uint8_t>& payload) {
        // The length field covers header and payload but not the tail padding: an empty payload
        // gives 12 in a packet of 16 bytes, and a full chunk of 0x3800 gives 0x380C, stored as
        // 0x0C, 0x38.
        const size_t len = 12 + payload.size();
        std::vector<uint8_t> p(len + 4, 0);
        p[0] = static_cast<uint8_t>(len);
        p[1] = static_cast<uint8_t>(len >> 8);
        // Packets with 0xEE, which carry the image's bytes, differ from the other commands in this
        // byte.
        p[3] = cmd == 0xEE ? 0xC0 : 0x80;
        p[4] = cmd;
        // The packet type; ProtocolErrorsAreViolations changes this byte to provoke its second
        // violation.
        p[5] = 0xA0;
        p[7] = seq;
        std::copy(payload.begin(), payload.end(), p.begin() + 12);
        return p;
    }
    // Lays words out least significant byte first, whatever the host's order: 0x00100000 becomes
    // 00 00 10 00.
    static std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> v;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return v;
    }

    // Sends bytes out on an endpoint; returns the status the transfer ended with.
    NTSTATUS Out(uint8_t endpoint, std::vector<uint8_t> bytes) {
        // Submit gets a bare pointer, so the completion shares ownership of the bytes and they
        // live as long as it does.
        auto keep = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        // Stays STATUS_PENDING if the transfer has not ended within the millisecond of simulated
        // time below.
        NTSTATUS result = STATUS_PENDING;
        bus->Submit(endpoint, false, nullptr, keep->data(), static_cast<uint32_t>(keep->size()),
                    [&result, keep](NTSTATUS s, uint32_t) { result = s; });
        kxsim::RunFor(kxsim::Ms(1));
        return result;
    }
    // Reads what the chip has on the frame pipe (the next event); a read that gets nothing is cancelled.
    std::vector<uint8_t> In() {
        auto buffer = std::make_shared<std::vector<uint8_t>>(512);
        auto got = std::make_shared<std::vector<uint8_t>>();
        const uint64_t id =
            bus->Submit(0x84, true, nullptr, buffer->data(), 512, [got, buffer](NTSTATUS s, uint32_t n) {
                // Only a successful read fills the result, cut to the n bytes that arrived; a
                // cancelled one leaves it empty, which is how tests recognise that no event came.
                if (s == STATUS_SUCCESS) got->assign(buffer->begin(), buffer->begin() + n);
            });
        kxsim::RunFor(kxsim::Ms(1));
        // A read left waiting would take the next event, and the In() meant to see that event
        // would miss it.
        if (bus->Live(id)) {
            bus->Cancel(id);
            kxsim::RunFor(kxsim::Ms(1));
        }
        return *got;
    }

    // Downloads an image the way the boot loader expects: 0x01 announces address and length, 0xEE
    // packets carry the bytes, 0x02 asks for the start. With 0x3800 + 100 bytes the sequences are
    // 1 for the announcement, 2 and 3 for the chunks (14336 and 100 bytes) and 4 for the start.
    void Load(const std::vector<uint8_t>& image) {
        uint8_t seq = 1;
        Out(0x05, Packet(0x01, seq++, Le32({0x00100000, static_cast<uint32_t>(image.size()), 0x80000000})));
        // Takes the answer to the announcement off the pipe, so that the read after the start
        // command finds that command's own answer. The chunks get no answer and need no read.
        In();
        for (size_t at = 0; at < image.size(); at += 0x3800) {
            const size_t n = std::min<size_t>(0x3800, image.size() - at);
            Out(0x05, Packet(0xEE, seq++, std::vector<uint8_t>(image.begin() + at, image.begin() + at + n)));
        }
        Out(0x05, Packet(0x02, seq++, Le32({1, 0x00100000})));
        // seq has already moved on, hence seq - 1. A refused image gets this same answer, so
        // callers must check fw->Running() to learn whether it started.
        EXPECT_EQ(In(), kxdev::BuildFwEvent(0x02, seq - 1, 0, {}));
        // Callers look at the running state right after Load, so the time the start takes is spent
        // here.
        kxsim::RunFor(kxsim::Ms(50));
    }

    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<Recorder> inner;
    std::shared_ptr<kxdev::FirmwareDevice> fw;
    std::shared_ptr<kxsim::UsbBus> bus;
};

TEST_F(FwDevice, TheBootLoaderAnswersWithTheSequenceAndRunsAGoodImage) {
    EXPECT_EQ(chip->Register(kxdev::kFwStatusRegister), kxdev::kFwStatusReady);
    EXPECT_EQ(Out(0x05, Packet(0xEF, 77, {})), STATUS_SUCCESS);
    EXPECT_EQ(In(), kxdev::BuildFwEvent(0xEF, 77, 0, {}));
    // A hundred bytes more than one chunk, so the image has to be put together from two packets.
    const std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(0x3800 + 100, 0x00020304);
    Load(image);
    EXPECT_TRUE(fw->Running());
    EXPECT_EQ(chip->Register(kxdev::kFwStatusRegister), kxdev::kFwStatusRunning);
    EXPECT_EQ(chip->Register(kxdev::kFwVersionRegister), 0x00020304u);
    EXPECT_TRUE(fw->Violations().empty());
    // Nothing of it reached the device behind.
    EXPECT_TRUE(inner->endpoints.empty());
}

// Endpoint 0x05 has two uses: downloads in the boot loader, data while the firmware runs. The 0xEF
// packet is the exception that the firmware still takes itself.
TEST_F(FwDevice, WhileRunningTheFirmwarePipeCarriesDataExceptARestart) {
    Load(kxdev::GenerateFirmwareImage(1000));
    ASSERT_TRUE(fw->Running());
    Out(0x05, std::vector<uint8_t>(200, 0x11));  // a data transfer of ring 1
    Out(0x06, std::vector<uint8_t>(200, 0x22));  // management and data ring 0
    EXPECT_EQ(inner->endpoints, (std::vector<uint8_t>{0x05, 0x06}));
    Out(0x05, Packet(0xEF, 9, {}));
    EXPECT_EQ(In(), kxdev::BuildFwEvent(0xEF, 9, 0, {}));
    EXPECT_FALSE(fw->Running());
    EXPECT_EQ(chip->Register(kxdev::kFwStatusRegister), kxdev::kFwStatusReady);
    // Still the two data transfers: the restart packet was consumed and not passed on.
    EXPECT_EQ(inner->endpoints.size(), 2u);
    EXPECT_TRUE(fw->Violations().empty());
}

TEST_F(FwDevice, CommandsAreAnsweredWhenTheyAskAndOnlyOnceTheFirmwareRuns) {
    // A 32-byte header, 4 bytes of payload and 4 of tail padding; as in Packet, the length in byte
    // 0 leaves out the padding (36 of 40). Byte 7 is the sequence and byte 9 the command, both of
    // which come back in the result event; byte 11 asks for that event.
    std::vector<uint8_t> cmd(32 + 4 + 4, 0);
    cmd[0] = 36;
    cmd[3] = 0x80;
    cmd[4] = 0xED;
    cmd[5] = 0xA0;
    cmd[6] = 1;
    cmd[7] = 5;
    cmd[9] = 0x05;
    cmd[11] = 1;
    cmd[32] = 2;  // radio off
    Out(0x04, cmd);
    EXPECT_TRUE(In().empty());
    ASSERT_EQ(fw->Violations().size(), 1u);  // a command before the firmware runs
    // Drops the expected violation, so that the check at the end covers only what follows.
    fw->ClearLog();
    Load(kxdev::GenerateFirmwareImage(1000));
    Out(0x04, cmd);
    EXPECT_EQ(In(), kxdev::CmdResultEvent(5, 0x05, 0));
    EXPECT_FALSE(fw->State().radioOn);
    cmd[11] = 0;  // no answer wanted
    cmd[7] = 6;
    Out(0x04, cmd);
    EXPECT_TRUE(In().empty());
    EXPECT_TRUE(fw->Violations().empty());
}

// Five packets but four violations: the announcement of 10 bytes is correct and only prepares the
// 11-byte chunk that overruns it. The violations are kept in the order of the packets, which the
// indexes below rely on.
TEST_F(FwDevice, ProtocolErrorsAreViolations) {
    std::vector<uint8_t> noPad = Packet(0xEF, 1, {});
    noPad.resize(12);
    Out(0x05, noPad);
    std::vector<uint8_t> badType = Packet(0xEF, 2, {});
    badType[5] = 0xA1;
    Out(0x05, badType);
    // The value itself is refused, not a gap in the numbering: elsewhere 77 is followed by Load's
    // 1 without a violation.
    Out(0x05, Packet(0xEF, 200, {}));
    Out(0x05, Packet(0x01, 3, Le32({0x00100000, 10, 0x80000000})));
    Out(0x05, Packet(0xEE, 4, std::vector<uint8_t>(11, 0)));
    const auto v = fw->Violations();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NE(v[0].find("tail padding"), std::string::npos);
    EXPECT_NE(v[1].find("packet type"), std::string::npos);
    EXPECT_NE(v[2].find("sequence 200"), std::string::npos);
    EXPECT_NE(v[3].find("beyond the announced length"), std::string::npos);
}

TEST_F(FwDevice, APortCycleReturnsToTheBootLoader) {
    Load(kxdev::GenerateFirmwareImage(1000));
    ASSERT_TRUE(fw->Running());
    fw->PortCycled();
    EXPECT_FALSE(fw->Running());
    EXPECT_EQ(chip->Register(kxdev::kFwStatusRegister), kxdev::kFwStatusReady);
}

// The boot loader starts only an image of its layout: whatever else came (a length word alone, as a file of
// zero bytes announces; a header without sections; a section table that does not describe the body) is
// refused and the chip stays in its boot loader.
TEST_F(FwDevice, TheBootLoaderRefusesAnImageThatIsNotItsLayout) {
    using Change = void (*)(std::vector<uint8_t>&);
    // Each change edits one spot of a valid image. The section count is at byte 12 and the table
    // starts at 16, with 12 bytes per entry: address, length, CRC. So byte 20 begins section 0's
    // length, 29 and 33 lie in section 1's address and length, 42 and 44 in section 2's. Seven
    // sections need 16 + 7 * 12 = 100 bytes, which in an image of 100 leaves no room for the
    // length word.
    const struct {
        const char* name;
        size_t length;
        Change change;
        const char* problem;
    } cases[] = {
        {"length word only", 4, [](std::vector<uint8_t>&) {}, "shorter than its layout"},
        {"header only", 32, [](std::vector<uint8_t>&) {}, "shorter than its layout"},
        {"zeros", 57635, [](std::vector<uint8_t>& im) { std::fill(im.begin(), im.end() - 4, 0); }, "bad magic"},
        {"no sections", 1000, [](std::vector<uint8_t>& im) { im[12] = 0; }, "section count 0"},
        {"too many sections", 1000, [](std::vector<uint8_t>& im) { im[12] = 17; }, "section count 17"},
        {"table past the image", 100, [](std::vector<uint8_t>& im) { im[12] = 7; }, "section table longer"},
        {"empty section", 1000, [](std::vector<uint8_t>& im) { std::fill(im.begin() + 20, im.begin() + 24, 0); },
         "section 0: empty"},
        {"section past the image", 1000, [](std::vector<uint8_t>& im) { im[33] = 0x10; }, "section 1: runs past"},
        {"overlap", 1000, [](std::vector<uint8_t>& im) { im[29] = 0; }, "section 1: overlaps"},
        {"outside memory", 1000, [](std::vector<uint8_t>& im) { im[42] = 0x08; }, "section 2: lies outside"},
        {"body left over", 1000, [](std::vector<uint8_t>& im) { --im[44]; }, "before the length word"},
        {"section damaged", 1000,
         [](std::vector<uint8_t>& im) {
             // The image's own CRC agrees again; the section's does not.
             im[500] ^= 0x20;
             // The image's CRC covers everything from byte 12 up to the length word, hence size -
             // 16. SealFirmwareImage would renew the section's CRC too and hide the damage.
             kxbytes::PutLe32(&im[8], kxdev::Crc32(&im[12], im.size() - 16));
         },
         "section 1: CRC mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh device with an empty violation log. Tearing down first keeps the
        // calls paired with the framework's own SetUp before and TearDown after the test.
        TearDown();
        SetUp();
        std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(c.length);
        c.change(image);
        // Resealed, so that the table itself is what the boot loader finds wrong.
        if (std::string(c.name) != "section damaged") kxdev::SealFirmwareImage(image);
        Load(image);
        EXPECT_FALSE(fw->Running());
        EXPECT_EQ(chip->Register(kxdev::kFwStatusRegister), kxdev::kFwStatusReady);
        const auto v = fw->Violations();
        // Only the first problem is reported: the image of zeros also has a section count of 0,
        // yet yields just the bad magic.
        ASSERT_EQ(v.size(), 1u);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(v[0].rfind("image refused: ", 0), 0u) << v[0];
        EXPECT_NE(v[0].find(c.problem), std::string::npos) << v[0];
    }
}

TEST(FwImage, GeneratedImagesCheckOutAndDamageIsFound) {
    // 33 is the smallest image: header 16, one entry 12, one byte of body, length word 4. 59 is
    // the least that holds three one-byte sections (16 + 36 + 3 + 4), with 58 just below it. The
    // last size leaves kFwCodeMemory bytes of body behind a single entry.
    for (size_t n : {size_t{33}, size_t{58}, size_t{59}, size_t{0x3801}, size_t{70000},
                     kxdev::kFwImageHeader + kxdev::kFwSectionEntry + kxdev::kFwCodeMemory + 4}) {
        std::vector<uint8_t> image = kxdev::GenerateFirmwareImage(n);
        ASSERT_EQ(image.size(), n);
        EXPECT_EQ(kxdev::CheckFirmwareImage(image), "") << n;
        // For every size here the middle byte lies between byte 12 and the length word, the range
        // the image's CRC covers.
        image[n / 2] ^= 1;
        EXPECT_NE(kxdev::CheckFirmwareImage(image), "") << n;
    }
    // The most sections an image may have: sixteen of 8 bytes, 4 KiB apart, sealed, check out.
    {
        const size_t table = kxdev::kFwImageHeader + kxdev::kFwMaxSections * kxdev::kFwSectionEntry;
        std::vector<uint8_t> image(table + kxdev::kFwMaxSections * 8 + 4, 0x5A);
        kxbytes::PutLe32(&image[0], kxdev::kFwImageMagic);
        kxbytes::PutLe32(&image[4], 0x00010203);
        kxbytes::PutLe32(&image[12], kxdev::kFwMaxSections);
        for (uint32_t i = 0; i < kxdev::kFwMaxSections; ++i) {
            kxbytes::PutLe32(&image[kxdev::kFwImageHeader + i * kxdev::kFwSectionEntry], i * 0x1000);
            // The lengths must add up to the whole body, 16 * 8 = 128 bytes, since bytes left over
            // before the length word are refused.
            kxbytes::PutLe32(&image[kxdev::kFwImageHeader + i * kxdev::kFwSectionEntry + 4], 8);
        }
        // The last word counts all bytes before it but not itself: 208 of header and table plus
        // 128 of body make 336.
        kxbytes::PutLe32(&image[image.size() - 4], static_cast<uint32_t>(image.size() - 4));
        // Must follow the writes to the table, as it fills in the CRCs of the sections and of the
        // image, which still hold the 0x5A filler.
        kxdev::SealFirmwareImage(image);
        EXPECT_EQ(kxdev::CheckFirmwareImage(image), "");
    }
    // The CRC is the IEEE 802.3 one (check value of "123456789").
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Sealing and checking could agree on a wrong CRC; a published check value cannot.
    EXPECT_EQ(kxdev::Crc32(check, sizeof(check)), 0xCBF43926u);
}

}  // namespace test_fw_device
