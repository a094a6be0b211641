// The USB device, its interface and pipes: pipe enumeration and order, the pipe-count limits, the
// description property and the SafelyRemoveOff flag.
#include <vector>

#include "platform/ndis/ndis_internal.h"
#include "tests/support/usb_fixture.h"

namespace test_usb_device {

using UsbDevice = kxtest::UsbFixture;

// Starts the USB interface against an emulated chip and checks what the start leaves in the device
// context and in pHif: pipe handles and counts, packet sizes and the device description. A test
// that needs another chip passes a ChipUsbConfig to Restart before the start, and description
// tests script the property reads of the device stack first. Putting the bulk-out pipes in driver
// order is a separate call after a successful start. The last test needs no start, since it only
// reads a flag from the adapter's configuration.
TEST_F(UsbDevice, SixBulkOutPipesEndInDriverOrderAndTheCommandPipeIsTheFirstConfigured) {
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    PUSB_DEVICE_CONTEXT ctx = Ctx();
    // Configuration order: bulk-in 0x84, 0x85, then bulk-out O1..O6 = 0x04..0x09.
    std::vector<uint8_t> before;
    for (auto p : ctx->BulkOutPipeHandle) before.push_back(Endpoint(p));
    EXPECT_EQ(before, (std::vector<uint8_t>{0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
    EXPECT_EQ(Endpoint(ctx->BulkInPipeHandle[0]), 0x84);
    EXPECT_EQ(Endpoint(ctx->BulkInPipeHandle[1]), 0x85);

    N6UsbOrderBulkOutPipes(pAd);
    N6UsbOrderBulkOutPipes(pAd);  // once per device: a second call changes nothing
    std::vector<uint8_t> order;
    for (auto p : ctx->BulkOutPipeHandle) order.push_back(Endpoint(p));
    // O3, O2, O4, O5, O1, O6.
    EXPECT_EQ(order, (std::vector<uint8_t>{0x06, 0x05, 0x07, 0x08, 0x04, 0x09}));
    // The ordering moves endpoint 0x04 from index 0 to index 4, so code that wants the first
    // configured pipe must not take index 0 afterwards.
    EXPECT_EQ(order[4], 0x04) << "firmware commands go on the first configured bulk-out pipe";
    EXPECT_EQ(pHif->NumberOfBulkInPipes, 2);
    EXPECT_EQ(pHif->NumberOfBulkOutPipes, 6);
    EXPECT_EQ(ctx->NumberOfPipes, 8);
    EXPECT_EQ(N6UsbGetNumberOfPipes(pAd), 8);
    EXPECT_EQ(NdisCommonUsbGetNumberOfPipes(pAd), 8);
    EXPECT_EQ(chip->ConfigurationValue(), 1);
}

TEST_F(UsbDevice, PacketSizesTellTheBusSpeed) {
    struct Case {
        kxsim::UsbSpeed speed;
        uint16_t packet;
    };
    // A bulk endpoint has 512-byte packets at high speed and at most 64 at full speed, so the size
    // alone tells the two speeds apart.
    for (Case c : {Case{kxsim::UsbSpeed::High, 512}, Case{kxsim::UsbSpeed::Full, 64}}) {
        kxdev::ChipUsbConfig cfg;
        cfg.speed = c.speed;
        Restart(cfg);
        ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
        EXPECT_EQ(pHif->BulkInMaxPacketSize, c.packet);
        EXPECT_EQ(pHif->BulkOutMaxPacketSize, c.packet);
        EXPECT_EQ(Ctx()->BulkInMaxPacketSize, c.packet);
        EXPECT_EQ(Ctx()->BulkOutMaxPacketSize, c.packet);
    }
}

TEST_F(UsbDevice, PipeCountsOfOtherInterfaces) {
    struct Case {
        const char* what;
        uint8_t bulkIn, bulkOut, interrupt, iso;
        NTSTATUS start;
        // numberOfPipes counts the examined pipes of every type, while numIn and numOut stop at 2
        // and 6. Seven bulk-out pipes thus give 2 + 7 = 9 pipes but numOut 6.
        uint8_t numberOfPipes, numIn, numOut;
    };
    // Expected for too few or too many bulk pipes: in the table one or seven bulk-out pipes and
    // three bulk-in pipes fail, while two bulk-out pipes pass.
    constexpr NTSTATUS kConfigError = static_cast<NTSTATUS>(0xC0000182);
    const Case cases[] = {
        // More than 12 configured pipes: only 12 are examined; the interrupt pipes are skipped.
        {"14 pipes", 2, 6, 6, 0, STATUS_SUCCESS, 12, 2, 6},
        {"interrupt and isochronous pipes", 2, 6, 1, 1, STATUS_SUCCESS, 10, 2, 6},
        {"one bulk-out pipe", 2, 1, 0, 0, kConfigError, 3, 2, 1},
        {"seven bulk-out pipes", 2, 7, 0, 0, kConfigError, 9, 2, 6},
        {"three bulk-in pipes", 3, 6, 0, 0, kConfigError, 9, 2, 6},
        {"two bulk-out pipes", 2, 2, 0, 0, STATUS_SUCCESS, 4, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxdev::ChipUsbConfig cfg;
        cfg.bulkInCount = c.bulkIn;
        cfg.bulkOutCount = c.bulkOut;
        cfg.interruptCount = c.interrupt;
        cfg.isochronousCount = c.iso;
        Restart(cfg);
        EXPECT_EQ(N6USBInterfaceStart(pAd), c.start);
        // The context and its counts are checked after a failed start too; without a context the
        // next line would dereference null.
        ASSERT_NE(Ctx(), nullptr);
        EXPECT_EQ(Ctx()->NumberOfPipes, c.numberOfPipes);
        EXPECT_EQ(pHif->NumberOfBulkInPipes, c.numIn);
        EXPECT_EQ(pHif->NumberOfBulkOutPipes, c.numOut);
    }
}

TEST_F(UsbDevice, TwoBulkOutPipesAreSwapped) {
    kxdev::ChipUsbConfig cfg;
    cfg.bulkOutCount = 2;
    Restart(cfg);
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    N6UsbOrderBulkOutPipes(pAd);
    EXPECT_EQ(Endpoint(Ctx()->BulkOutPipeHandle[0]), 0x05);
    EXPECT_EQ(Endpoint(Ctx()->BulkOutPipeHandle[1]), 0x04);
}

// Builds n letters, A to Z over and over, so a truncated copy compares unequal. As a property the
// text takes 2 * (n + 1) bytes with its terminator: 182 for n = 90, 202 for n = 100.
std::u16string Text(size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u'A' + i % 26));
    return s;
}

TEST_F(UsbDevice, ALongDescriptionIsReadAgainIntoABufferOfTheReportedSize) {
    auto stack = kxsim::NdisHostDeviceStack(handle_);
    const std::u16string text = Text(100);  // 202 bytes with the terminator
    kxsim::WdmSetDescriptionSequence(stack.pdo, {text});
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdmPropertyReads(stack.pdo), 2u);
    ASSERT_EQ(pHif->DeviceDescriptionLength, 202u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pHif->DeviceDescription)), text);
    // Two buffers were needed but one allocation remains, the one pHif holds.
    EXPECT_EQ(Outstanding("14KX"), 1u);
}

TEST_F(UsbDevice, AShortDescriptionIsReadOnce) {
    auto stack = kxsim::NdisHostDeviceStack(handle_);
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    EXPECT_EQ(kxsim::WdmPropertyReads(stack.pdo), 1u);
    // After a single read the length is 128, while the longer texts of 182 and 202 bytes are
    // recorded with their own size.
    EXPECT_EQ(pHif->DeviceDescriptionLength, 128u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pHif->DeviceDescription)), chip->Description());
}

TEST_F(UsbDevice, ASecondTooSmallAnswerFailsTheStart) {
    auto stack = kxsim::NdisHostDeviceStack(handle_);
    // The text grows between the reads: the first answer asks for 202 bytes, the second for 302,
    // which no longer fits. There is no third try.
    kxsim::WdmSetDescriptionSequence(stack.pdo, {Text(100), Text(150)});
    EXPECT_EQ(N6USBInterfaceStart(pAd), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(kxsim::WdmPropertyReads(stack.pdo), 2u);
    // A failed start must not leave the framework device behind in pBusPrivate.
    EXPECT_EQ(pHif->pBusPrivate->WdfDevice, nullptr);
}

TEST_F(UsbDevice, AnUnreadableDescriptionFailsTheStart) {
    // The status of the failed read is not passed on; the start reports the same status as for a
    // text that stays too long.
    kxsim::WdmFailPropertyReads(kxsim::NdisHostDeviceStack(handle_).pdo, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(N6USBInterfaceStart(pAd), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(UsbDevice, ASecondStartKeepsOnlyTheNewDescription) {
    auto stack = kxsim::NdisHostDeviceStack(handle_);
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    kxsim::WdmSetDescriptionSequence(stack.pdo, {Text(90)});
    ASSERT_EQ(N6USBInterfaceStart(pAd), STATUS_SUCCESS);
    // A count of 2 would mean that the first start's description was not freed.
    EXPECT_EQ(Outstanding("14KX"), 1u);
    EXPECT_EQ(pHif->DeviceDescriptionLength, 182u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(pHif->DeviceDescription)), Text(90));
}

TEST_F(UsbDevice, AnAdapterWithoutDeviceObjectsDoesNotStart) {
    kxsim::NdisDropAdapterSide(handle_);
    EXPECT_EQ(N6USBInterfaceStart(pAd), NDIS_STATUS_DEVICE_FAILED);
}

TEST_F(UsbDevice, FrameworkFailuresMapToTheirStatuses) {
    struct Case {
        const char* function;
        NTSTATUS expect;
    };
    for (Case c : {Case{"WdfDeviceMiniportCreate", STATUS_INSUFFICIENT_RESOURCES},
                   Case{"WdfUsbTargetDeviceCreate", STATUS_UNSUCCESSFUL},
                   Case{"WdfUsbTargetDeviceSelectConfig", STATUS_UNSUCCESSFUL},
                   Case{"WdfWaitLockCreate", STATUS_UNSUCCESSFUL}}) {
        SCOPED_TRACE(c.function);
        Restart(kxdev::ChipUsbConfig{});
        // Every case injects the same status, so the differing results come from the start's own
        // mapping: only a failed WdfDeviceMiniportCreate is reported as
        // STATUS_INSUFFICIENT_RESOURCES.
        kxsim::WdfHostFailCall(c.function, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(N6USBInterfaceStart(pAd), c.expect);
        // Transmit and receive refuse to start without the pipes' lock.
        EXPECT_EQ(N6UsbXmitStart(pAd), STATUS_UNSUCCESSFUL);
    }
}

TEST_F(UsbDevice, SafelyRemoveOffIsTrueOnlyForANonzeroInteger) {
    struct Case {
        const char* what;
        bool set;
        bool isString;
        uint32_t value;
        const char16_t* text;
        BOOLEAN expect;
    };
    const Case cases[] = {
        {"absent", false, false, 0, u"", FALSE},
        {"zero", true, false, 0, u"", FALSE},
        {"one", true, false, 1, u"", TRUE},
        {"seven", true, false, 7, u"", TRUE},
        {"decimal text 1", true, true, 0, u"1", TRUE},
        {"decimal text 0", true, true, 0, u"0", FALSE},
        {"not a number", true, true, 0, u"yes", FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxsim::NdisHostRemoveConfig(handle_, u"SafelyRemoveOff");
        // The name is stored in lower case here, so the string cases also need a lookup that
        // ignores case.
        if (c.set && c.isString) kxsim::NdisHostSetConfigString(handle_, u"safelyremoveoff", c.text);
        if (c.set && !c.isString) kxsim::NdisHostSetConfigInt(handle_, u"SafelyRemoveOff", c.value);
        EXPECT_EQ(N6UsbReadSafelyRemoveFlag(pAd), c.expect);
        // The configuration handle must be closed on every path, also when the value is absent or
        // not a number.
        EXPECT_EQ(kxsim::NdisHostOpenConfigurations(), 0u);
    }
}

}  // namespace test_usb_device
