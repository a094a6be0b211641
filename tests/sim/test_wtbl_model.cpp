// The emulated chip's client table and MAC block without the driver: what the command register does, the
// key, rate and block-ack readings the device's transmit and receive sides rely on, and the power-on values.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/sim_kernel.h"
#include "platform/usbbus/usb_bus.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/mac_regs.h"
#include "sim/device/tx_protect.h"
#include "sim/device/wtbl_model.h"

namespace test_wtbl_model {

class WtblModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(4);
        chip = std::make_shared<kxdev::ChipUsbDevice>();
        bus = kxsim::UsbBus::Create(chip);
    }
    void TearDown() override {
        bus.reset();
        kxsim::KernelStop();
    }
    // A register access as the driver makes it (vendor requests 0x66 and 0x63).
    void Write(uint32_t a, uint32_t v) {
        uint8_t d[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Run(0x40, 0x66, a, d);
    }
    uint32_t Read(uint32_t a) {
        uint8_t d[4] = {};
        Run(0xC0, 0x63, a, d);
        return d[0] | d[1] << 8 | d[2] << 16 | uint32_t{d[3]} << 24;
    }
    void Run(uint8_t type, uint8_t req, uint32_t a, uint8_t* d) {
        kxsim::UsbSetup s{type, req, uint16_t(a >> 16), uint16_t(a), 4};
        std::optional<NTSTATUS> st;
        bus->Submit(0, (type & 0x80) != 0, &s, d, 4, [&st](NTSTATUS x, uint32_t) { st = x; });
        kxsim::RunFor(kxsim::Ms(1));
        ASSERT_EQ(st, std::optional<NTSTATUS>(STATUS_SUCCESS));
    }
    static constexpr uint32_t kCmd = kxdev::WtblModel::kCommandReg;
    std::shared_ptr<kxdev::ChipUsbDevice> chip;
    std::shared_ptr<kxsim::UsbBus> bus;
};

TEST_F(WtblModelTest, CommandsReadBackAsTakenAndTheBusyBitCountsDown) {
    Write(kCmd, 0x00008005);
    EXPECT_EQ(chip->Register(kCmd), 0x8005u) << "the register file keeps what was written";
    EXPECT_EQ(Read(kCmd), 0x5u) << "the command reads back as taken";
    chip->Wtbl().SetBusyReads(2);
    Write(kCmd, 0x00001005);
    EXPECT_EQ(Read(kCmd), 0x10005u);
    EXPECT_EQ(Read(kCmd), 0x10005u);
    EXPECT_EQ(Read(kCmd), 0x5u);
    chip->Wtbl().SetStuck(true);
    Write(kCmd, 0x00004005);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Read(kCmd) & 0x10000, 0x10000u);
    auto cmds = chip->Wtbl().Commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].bits, 0x8000u);
    EXPECT_EQ(cmds[2].bits, 0x4000u);
    EXPECT_EQ(cmds[2].index, 5u);
}

// The driver reads its rate counters through the command register every rate-switch period, a day long: the
// log keeps the last commands and the count of all, not every one.
TEST_F(WtblModelTest, TheCommandLogKeepsTheLastCommandsAndCountsAll) {
    const uint32_t n = 2 * kxdev::WtblModel::kCommandWindow + 5;
    for (uint32_t i = 0; i < n; ++i) Write(kCmd, 0x00001000 | (i & 0x7F));
    EXPECT_EQ(chip->Wtbl().CommandCount(), n);
    const auto cmds = chip->Wtbl().Commands();
    ASSERT_GE(cmds.size(), kxdev::WtblModel::kCommandWindow);
    ASSERT_LT(cmds.size(), 2 * kxdev::WtblModel::kCommandWindow) << "the log grew with the run";
    for (size_t k = 0; k < cmds.size(); ++k) {
        const uint32_t i = n - static_cast<uint32_t>(cmds.size()) + static_cast<uint32_t>(k);
        EXPECT_EQ(cmds[k].index, i & 0x7F) << k;
        EXPECT_EQ(cmds[k].bits, 0x1000u) << k;
    }
    chip->Wtbl().ClearCommands();
    EXPECT_EQ(chip->Wtbl().CommandCount(), 0u);
    EXPECT_TRUE(chip->Wtbl().Commands().empty());
}

TEST_F(WtblModelTest, RateAndCounterCommands) {
    const uint32_t counters = kxdev::WtblModel::kWtbl2Base + 3 * 64 + 20;
    chip->Wtbl().AddTxCounters(3, {1, 2, 3, 4, 5});
    Write(kxdev::WtblModel::kRateCtrlReg, 0xC0DE);
    Write(kxdev::WtblModel::kRateCodeReg, 0x89456123);
    Write(kxdev::WtblModel::kRateCodeReg + 4, 0x1DEFABC7);
    Write(kxdev::WtblModel::kRateCodeReg + 8, 0x4D52E30F);
    Write(kCmd, 3 | 0x2000);
    auto r = chip->Wtbl().RatesOf(3);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->control, 0xC0DEu);
    const uint16_t want[8] = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x0F1, 0x2E3, 0x4D5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r->codes[i], want[i]) << i;
    EXPECT_EQ(chip->Register(counters + 8), 3u) << "bit 13 alone keeps the counters";
    Write(kCmd, 3 | 0x4000);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(chip->Register(counters + 4 * i), 0u);
    Write(kCmd, 200 | 0x6000);  // an index the table does not have changes nothing
    EXPECT_FALSE(chip->Wtbl().RatesOf(200).has_value());
}

TEST_F(WtblModelTest, KeysAsTheDeviceReadsThem) {
    // A TKIP key in entry 6: cipher code 2, key present, key index 1; key, TX MIC and RX MIC in WTBL3.
    const uint32_t w1 = kxdev::WtblModel::kWtbl1Base + 6 * 32;
    chip->SetRegister(w1, (1u << 23) | 0x5544);
    chip->SetRegister(w1 + 4, 0x33221100);
    chip->SetRegister(w1 + 8, (1u << 30) | (2u << 3));
    std::vector<uint8_t> material;
    for (uint32_t i = 0; i < 32; ++i) material.push_back(uint8_t(0x40 + i));
    for (uint32_t w = 0; w < 8; ++w) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= uint32_t{material[4 * w + b]} << (8 * b);
        chip->SetRegister(kxdev::WtblModel::kWtbl3Base + 6 * 64 + 4 * w, v);
    }
    auto key = chip->Wtbl().KeyOf(6);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->cipher, 2);
    EXPECT_EQ(key->keyIndex, 1);
    EXPECT_EQ(key->material, material);
    const uint8_t peer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(chip->Wtbl().FindPeer(peer), std::optional<uint32_t>(6));
    // Without the key-present bit the entry holds no key; an unknown cipher code neither.
    chip->SetRegister(w1 + 8, 2u << 3);
    EXPECT_FALSE(chip->Wtbl().KeyOf(6).has_value());
    chip->SetRegister(w1 + 8, (1u << 30) | (3u << 3));
    EXPECT_FALSE(chip->Wtbl().KeyOf(6).has_value());
    EXPECT_FALSE(chip->Wtbl().KeyOf(128).has_value());
}

TEST_F(WtblModelTest, PowerOnValuesComeBackAfterAReset) {
    EXPECT_EQ(Read(kxdev::MacRegsModel::kPseTotalPages), 430u << 16);
    EXPECT_EQ(Read(kxdev::MacRegsModel::kTemperature), 60u << 8);
    Write(kxdev::MacRegsModel::kPseTotalPages, 0);
    chip->Wtbl().SetBusyReads(5);
    Write(kCmd, 0x8001);
    // Vendor request 0x01 with value 1 resets the chip.
    kxsim::UsbSetup s{0x40, 0x01, 1, 0, 0};
    bus->Submit(0, false, &s, nullptr, 0, [](NTSTATUS, uint32_t) {});
    kxsim::RunFor(kxsim::Ms(1));
    EXPECT_EQ(Read(kxdev::MacRegsModel::kPseTotalPages), 430u << 16);
    EXPECT_EQ(Read(kCmd) & 0x10000, 0u) << "no command outlives a reset";
}

}  // namespace test_wtbl_model

namespace test_wtbl_model {

// A key written to an entry (its key words, then WTBL1 DW2 with the key bit) restarts the chip's transmit
// packet number for the entry at 1; frames in between count on. The packet number is read back from the
// CCMP header of what the chip sends.
TEST_F(WtblModelTest, AKeyWrittenToAnEntryRestartsItsPacketNumber) {
    const uint32_t entry = 2;
    auto install = [&](uint8_t seed) {
        for (uint32_t w = 0; w < 4; ++w)
            Write(kxdev::WtblModel::kWtbl3Base + entry * 64 + 4 * w, 0x01010101u * (seed + w));
        Write(kxdev::WtblModel::kWtbl1Base + entry * 32 + 8, (1u << 30) | (4u << 3));  // CCMP, key present
    };
    kxdev::TxProtect protect;
    auto send = [&]() -> uint64_t {
        kxdev::TxFrameRecord f;
        f.wcid = entry;
        f.frame = {0x08, 0x41, 0, 0, 2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x10, 0, 0xAA, 0xBB};
        const auto key = chip->Wtbl().KeyOf(entry);
        EXPECT_TRUE(key.has_value());
        if (!key) return 0;
        std::string error;
        EXPECT_TRUE(protect.Apply(f, *key, chip->Wtbl().KeyGeneration(entry), &error)) << error;
        // CCMP header after the 24-byte header: PN0 PN1 0 keyid PN2 PN3 PN4 PN5.
        const uint8_t* h = &f.frame[24];
        return uint64_t{h[0]} | uint64_t{h[1]} << 8 | uint64_t{h[4]} << 16 | uint64_t{h[5]} << 24 |
               uint64_t{h[6]} << 32 | uint64_t{h[7]} << 40;
    };
    install(0x10);
    EXPECT_EQ(send(), 1u);
    EXPECT_EQ(send(), 2u);
    EXPECT_EQ(send(), 3u);
    const uint64_t before = chip->Wtbl().KeyGeneration(entry);
    Write(kxdev::WtblModel::kWtbl1Base + entry * 32, 0x5544);  // other words of the entry change nothing
    EXPECT_EQ(chip->Wtbl().KeyGeneration(entry), before);
    EXPECT_EQ(send(), 4u);
    install(0x20);  // the rekey
    EXPECT_NE(chip->Wtbl().KeyGeneration(entry), before);
    EXPECT_EQ(send(), 1u) << "a new key starts its packet numbers again";
    EXPECT_EQ(send(), 2u);
    install(0x20);  // the same key written again is a new installation too
    EXPECT_EQ(send(), 1u);
}

// The transmit counters the rate adaptation reads: per frame one transmission at the first rate, its failure
// when it needed more, transmissions at the next rates, the frame and its final failure.
TEST_F(WtblModelTest, TransmissionsCountInTheEntrysCounters) {
    chip->Wtbl().CountTransmission(5, 1, true);    // acknowledged at once
    chip->Wtbl().CountTransmission(5, 3, true);    // on the third transmission
    chip->Wtbl().CountTransmission(5, 15, false);  // never acknowledged
    const auto w = chip->Wtbl().TxCounters(5);
    EXPECT_EQ(w[0] & 0xFFFF, 3u) << "first-rate transmissions";
    EXPECT_EQ(w[0] >> 16, 2u) << "first-rate failures";
    EXPECT_EQ(w[1], 0x01010202u) << "second to fifth rates";
    EXPECT_EQ(w[2] & 0xFFFF, 3u) << "frames";
    EXPECT_EQ(w[2] >> 16, 1u) << "frames that failed";
    Write(kCmd, 5 | 0x4000);  // the counter command clears them
    EXPECT_EQ(chip->Wtbl().TxCounters(5), (std::array<uint32_t, 5>{}));
}

}  // namespace test_wtbl_model
