// The efuse values through the driver's USB layer and the emulated chip: MAC address (usable, multicast,
// all zero, unprogrammed, failed read), thermal strap, country region, antenna and stream counts with the
// stream registers they program, and the registry's address override.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/chip_ops.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/registry.h"
#include "driver/frame/user_cfg.h"
#include "platform/trace/trace_host.h"
#include "tests/support/usb_fixture.h"

namespace test_efuse_params {

class EfuseTest : public kxtest::UsbFixture {
  protected:
    void SetUp() override {
        kxtest::UsbFixture::SetUp();
        OpenDevice();
        ChipOpsHook(pAd);  // the firmware command of the efuse reader goes through the chip's operations
        ZPMPInitPhyType(pAd);
        UserCfgInit(pAd);
    }
    // Programs a 16-byte block: unprogrammed (0xFF) except the bytes given.
    void Block(uint32_t address, std::initializer_list<std::pair<uint32_t, uint8_t>> bytes) {
        std::vector<uint8_t> b(16, 0xFF);
        for (auto& [a, v] : bytes) b[a - address] = v;
        chip->ProgramEfuse(address, b);
    }
    void Mac(std::initializer_list<uint8_t> mac) {
        std::vector<uint8_t> b(16, 0xFF);
        b[0] = 0x18;
        b[1] = 0x44;
        b[2] = 1;
        b[3] = 2;
        std::copy(mac.begin(), mac.end(), b.begin() + 4);
        chip->ProgramEfuse(0x00, b);
    }
    uint32_t Reg(uint32_t logical) const { return chip->Register(KxRemapCrAddress(logical)); }
    bool Is(const UCHAR* a, std::initializer_list<uint8_t> want) const {
        return std::equal(want.begin(), want.end(), a);
    }
};

TEST_F(EfuseTest, ProgrammedDeviceGivesItsAddressStreamsAndRegion) {
    Mac({0x00, 0x0C, 0x43, 0x12, 0x34, 0x56});
    Block(0x30, {{0x34, 0x22}, {0x35, 0x10}, {0x39, 5}});
    Block(0x40, {{0x42, 0x12}});
    EXPECT_EQ(NICReadEEPROMParameters(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(Is(pAd->PermanentAddress, {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(Is(pAd->CurrentAddress, {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(Is(pPort->CurrentAddress, {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56}));
    EXPECT_EQ(pAd->RegistryCfg.ThermalEnable, 1);
    EXPECT_EQ(pPort->CommonCfg.CountryRegion, 5);
    EXPECT_EQ(pAd->HwCfg.AntCfgNic.word, 0x22);
    EXPECT_EQ(pPort->CommonCfg.TxStream, 1);
    EXPECT_EQ(pPort->CommonCfg.RxStream, 2);
    EXPECT_EQ(pAd->HwCfg.StreamCfg, 0x12);
    EXPECT_EQ((Reg(KX_MAC_TX_STREAM_REG) >> 16) & 0x3, 0u);      // one transmit stream
    EXPECT_EQ((Reg(KX_MAC_RX_STREAM_REG) >> 20) & 0x1F, 0x0Fu);  // two receive streams, bits 20-21 set
    EXPECT_TRUE(kxsim::TraceContains("Chip ID = 4418"));
    EXPECT_TRUE(kxsim::TraceContains("EEPROM Version = 2.1"));
}

// Stream byte 0x42 and antenna byte 0x34: an unprogrammed or out-of-range stream byte leaves the antenna
// counts in charge; an antenna count outside 1..3 gives one stream.
TEST_F(EfuseTest, StreamCounts) {
    struct {
        uint8_t streams;
        uint8_t antenna;
        UCHAR tx;
        UCHAR rx;
    } cases[] = {
        {0xFF, 0x22, 2, 2}, {0x11, 0x22, 1, 1}, {0x33, 0x11, 3, 3},
        {0x21, 0xFF, 2, 1}, {0x40, 0x22, 2, 2},  // four transmit streams: more than the chip has
        {0x20, 0x31, 3, 1},                      // no receive stream
        {0xFF, 0xFF, 1, 1},                      // nothing programmed
        {0xFF, 0x04, 1, 1},                      // antenna counts out of range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.streams) << "/" << int(c.antenna));
        Mac({0x00, 0x0C, 0x43, 0x12, 0x34, 0x56});
        Block(0x30, {{0x34, c.antenna}});
        Block(0x40, {{0x42, c.streams}});
        EXPECT_EQ(NICReadEEPROMParameters(pAd), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->CommonCfg.TxStream, c.tx);
        EXPECT_EQ(pPort->CommonCfg.RxStream, c.rx);
        EXPECT_EQ(pAd->HwCfg.StreamCfg, (c.tx << 4) | c.rx);
        EXPECT_EQ((Reg(KX_MAC_TX_STREAM_REG) >> 16) & 0x3, c.tx - 1u);
        EXPECT_EQ((Reg(KX_MAC_RX_STREAM_REG) >> 22) & 0x7, (1u << c.rx) - 1);
    }
}

TEST_F(EfuseTest, ThermalStrapOnlyTurnsProtectionOn) {
    struct {
        uint8_t strap;
        UCHAR before;
        UCHAR after;
    } cases[] = {{0x30, 0, 0}, {0x10, 0, 1}, {0x1F, 0, 1}, {0x20, 0, 0}, {0x00, 1, 1}, {0xFF, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.strap));
        pAd->RegistryCfg.ThermalEnable = c.before;
        Block(0x30, {{0x35, c.strap}});
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(pAd->RegistryCfg.ThermalEnable, c.after);
    }
}

TEST_F(EfuseTest, CountryRegionObeysTheRegistryRange) {
    struct {
        uint8_t efuse;
        UCHAR want;
    } cases[] = {{0, 0}, {33, 33}, {7, 7}, {34, 9}, {0xFE, 9}, {0xFF, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.efuse));
        pPort->CommonCfg.CountryRegion = 9;  // as the registry left it
        Block(0x30, {{0x39, c.efuse}});
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(pPort->CommonCfg.CountryRegion, c.want);
    }
}

TEST_F(EfuseTest, UnusableAddressesGiveTheDefaultAddress) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},  // multicast
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // all zero
    };
    for (const auto& m : bad) {
        std::vector<uint8_t> b(16, 0xFF);
        std::copy(m.begin(), m.end(), b.begin() + 4);
        chip->ProgramEfuse(0x00, b);
        NICReadEEPROMParameters(pAd);
        EXPECT_EQ(std::memcmp(pAd->PermanentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
        EXPECT_EQ(std::memcmp(pPort->CurrentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
    }
    EXPECT_TRUE(kxsim::TraceContains("not usable, default address taken"));
}

TEST_F(EfuseTest, UnprogrammedEfuse) {
    EXPECT_EQ(NICReadEEPROMParameters(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(pAd->PermanentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
    EXPECT_EQ(pPort->CommonCfg.TxStream, 1);
    EXPECT_EQ(pPort->CommonCfg.RxStream, 1);
    EXPECT_EQ(pPort->CommonCfg.CountryRegion, 0);
    EXPECT_EQ(pAd->RegistryCfg.ThermalEnable, 0);
}

TEST_F(EfuseTest, BlockWithoutAnswerGivesTheDefaultAddress) {
    Mac({0x00, 0x0C, 0x43, 0x12, 0x34, 0x56});
    Block(0x40, {{0x42, 0x22}});
    // The first block's request times out: no data came back, the block reads as unprogrammed.
    chip->InjectControlFault(kxdev::UsbFault::NoAnswer, 1);
    EXPECT_EQ(NICReadEEPROMParameters(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(pAd->PermanentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
    EXPECT_TRUE(kxsim::TraceContains("not usable, default address taken"));
    // The later blocks were read.
    EXPECT_EQ(pPort->CommonCfg.TxStream, 2);
    EXPECT_EQ(pPort->CommonCfg.RxStream, 2);
}

TEST_F(EfuseTest, FailedReadsGiveTheDefaultAddress) {
    Mac({0x00, 0x0C, 0x43, 0x12, 0x34, 0x56});
    Block(0x30, {{0x39, 20}});
    Block(0x40, {{0x42, 0x22}});
    pPort->CommonCfg.CountryRegion = 9;
    chip->Unplug();
    NICReadEEPROMParameters(pAd);
    EXPECT_TRUE(kxsim::TraceContains("efuse block 0x00 not read"));
    EXPECT_EQ(std::memcmp(pAd->PermanentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
    EXPECT_EQ(std::memcmp(pPort->CurrentAddress, KX_DEFAULT_PERMANENT_ADDRESS, 6), 0);
    EXPECT_EQ(pPort->CommonCfg.CountryRegion, 9);
    EXPECT_EQ(pPort->CommonCfg.TxStream, 1);
    EXPECT_EQ(pPort->CommonCfg.RxStream, 1);
}

TEST_F(EfuseTest, RegistryAddressOverridesTheEfuseAddress) {
    Mac({0x00, 0x0C, 0x43, 0x12, 0x34, 0x56});
    kxsim::NdisHostSetConfigString(handle_, u"NetworkAddress", u"02-11-22-33-44-55");
    ASSERT_EQ(NdisInitNICReadRegParameters(pAd), NDIS_STATUS_SUCCESS);
    NICReadEEPROMParameters(pAd);
    EXPECT_TRUE(Is(pAd->PermanentAddress, {0x00, 0x0C, 0x43, 0x12, 0x34, 0x56}));
    EXPECT_TRUE(Is(pAd->CurrentAddress, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_TRUE(Is(pPort->CurrentAddress, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

// The registry's WMM switch needs the per-access-category pipes: five or more.
TEST_F(EfuseTest, WmmNeedsFivePipes) {
    kxsim::NdisHostSetConfigString(handle_, u"WMMCapable", u"1");
    ASSERT_EQ(NdisInitNICReadRegParameters(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(pPort->CommonCfg.bWmmCapable);  // 2 bulk-in and 6 bulk-out pipes

    kxdev::ChipUsbConfig four;
    four.bulkOutCount = 2;  // 4 pipes: the device opens (the data contexts would need six bulk-out pipes)
    Restart(four);
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    ZPMPInitPhyType(pAd);
    UserCfgInit(pAd);
    kxsim::NdisHostSetConfigString(handle_, u"WMMCapable", u"1");
    ASSERT_EQ(NdisInitNICReadRegParameters(pAd), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(pPort->CommonCfg.bWmmCapable);
    EXPECT_EQ(pAd->WMMCapable, 1);
}

}  // namespace test_efuse_params
