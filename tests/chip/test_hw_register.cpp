// The utility's hardware-register requests over the emulated chip: queries by class (chip register, RF
// window, efuse) and the special addresses, writes and the debug selectors, the address gate of the back
// door, and the vendor OID handlers' length and port rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/byte_order.h"
#include "driver/chip/hw_register.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/port.h"
#include "driver/vendoroid/n6_vendor_row.h"
#include "driver/vendoroid/vendoroid.h"
#include "sim/device/diag_regs.h"
#include "sim/device/mac_regs.h"
#include "tests/chip/diag_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_hw_register {

// Adds no state to DiagFixture and only names the suite. GoogleTest builds a new fixture object
// for each test.
class HwRegister : public kxtest::DiagFixture {};

// One table covers the class and address rules of the query path. The emulated efuse, sensor, RF
// window and port fields are filled first, so each expected value can be worked out from the
// numbers set here.
TEST_F(HwRegister, QueriesByClassAndSpecialAddress) {
    // Bytes 0x0E and 0x0F hold 0x34 and 0x12, so the little-endian word at 0x0E reads 0x1234.
    // Asked at 0x0F, the query brings only the last byte of the 16-byte block, 0x12, with the
    // upper byte zero.
    chip->ProgramEfuse(0x00, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0x34, 0x12});
    chip->ProgramEfuse(0x50, std::vector<uint8_t>(16, 0));
    chip->ProgramEfuse(0x55, {0x80 | 40});  // reference code 40
    chip->ProgramEfuse(0xF0, std::vector<uint8_t>(16, 0));
    // With the raw code equal to the reference, the difference adds nothing and the expected
    // temperature is 10 + 28 = 38.
    chip->ProgramEfuse(0xF8, {10});                                  // offset 10 + 28
    chip->SetRegister(kxdev::MacRegsModel::kTemperature, 40u << 8);  // raw code equal to the reference
    SetReg(0x1000, 0x00008A11);
    // The table reaches this register as 0xFF00A7F0, and the control word checked at the end,
    // 0x107F0, shows that only 0x7F0 of that offset goes into the window.
    chip->Diag().SetRf(0x7F0, 0xCAFE0001);
    // The channel word packs the channel, central channel and bandwidth one byte each: 36 is 0x24,
    // 42 is 0x2A and the bandwidth is 2, which gives 0x00242A02.
    Port()->Channel = 36;
    Port()->CentralChannel = 42;
    Port()->BBPCurrentBW = 2;
    pAd->ScanTab.BssNr = 7;
    struct Case {
        const char* name;
        ULONG type, offset;
        NDIS_STATUS status;
        ULONG data;  // 0x5A5A5A5A: left as sent
    };
    const Case cases[] = {
        {"efuse word", 3, 0x0E, NDIS_STATUS_SUCCESS, 0x1234},
        {"efuse last byte alone", 3, 0x0F, NDIS_STATUS_SUCCESS, 0x12},
        {"efuse high bits ignored", 3, 0x10000 | 0x0E, NDIS_STATUS_SUCCESS, 0x1234},
        {"channel word", 0, OFFSET_SWITCH_CHANNEL, NDIS_STATUS_SUCCESS, 0x00242A02},
        {"scan table count", 0, OFFSET_BSS_COUNT, NDIS_STATUS_SUCCESS, 7},
        {"temperature at the reference", 0, OFFSET_READ_TEMPERATURE, NDIS_STATUS_SUCCESS, 38},
        {"chip register", 0, 0x1000, NDIS_STATUS_SUCCESS, 0x00008A11},
        {"RF through the window", 2, 0xFF00A7F0, NDIS_STATUS_SUCCESS, 0xCAFE0001},
        {"no operation", 1, 0x1000, NDIS_STATUS_SUCCESS, 0x5A5A5A5A},
        {"bus address refused", 0, 0x50029018, NDIS_STATUS_INVALID_DATA, 0x5A5A5A5A},
        {"address between windows refused", 0, 0x20200, NDIS_STATUS_INVALID_DATA, 0x5A5A5A5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Data goes in as a recognisable pattern, so a refused or no-operation query that touches
        // it is caught.
        CR_ACCESS cr{c.type, c.offset, 0x5A5A5A5A};
        // Cleared for each case, because the check below must see only the transfers of this one
        // query.
        chip->ClearControlLog();
        EXPECT_EQ(QueryHardWareRegister(pAd, &cr), c.status);
        EXPECT_EQ(cr.Data, c.data);
        if (c.status == NDIS_STATUS_INVALID_DATA) {
            // A refused address has to be turned down before any control transfer reaches the
            // chip; the status alone would not show that.
            EXPECT_TRUE(chip->ControlLog().empty());
        }
    }
    // The RF read went through the window with the read control word.
    EXPECT_EQ(chip->Register(kxdev::DiagRegsModel::kRfWindow + 4), 0x107F0u);
}

TEST_F(HwRegister, EfuseReadsThatBringNothingOrFail) {
    // No bytes: 0xFFFF and success.
    chip->InjectControlFault(kxdev::UsbFault::NoData);
    CR_ACCESS cr{3, 0x20, 0x5A5A5A5A};
    EXPECT_EQ(QueryHardWareRegister(pAd, &cr), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(cr.Data, 0xFFFFu);
    // A device that is gone: refused, Data as sent.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
    // The previous query left 0xFFFF here, so the pattern is put back before checking that a
    // refused read leaves Data alone.
    cr.Data = 0x5A5A5A5A;
    EXPECT_EQ(QueryHardWareRegister(pAd, &cr), NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(cr.Data, 0x5A5A5A5Au);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_SURPRISE_REMOVED);
}

// A register read that fails gives no value: the temperature and a chip register are refused with Data as
// sent, never answered with a failed read's all-ones (the radio off, when the vendor-request gate refuses
// every transfer) or with a value never read (the chip stalling the read).
TEST_F(HwRegister, FailedReadsAreNoValue) {
    // With both efuse blocks zero the offset is 0, so the raw code 52 set below reads as the bare
    // 28 that the last check expects.
    chip->ProgramEfuse(0x50, std::vector<uint8_t>(16, 0));
    chip->ProgramEfuse(0xF0, std::vector<uint8_t>(16, 0));
    chip->SetRegister(kxdev::MacRegsModel::kTemperature, 52u << 8);
    struct Case {
        const char* name;
        ULONG offset;
        // Faults are injected by bus address while the query takes the driver's offset, so chip
        // registers go through KxRemapCrAddress here.
        uint32_t bus;
        bool radioOff;  // else the chip stalls the reads of the register
    } cases[] = {
        {"temperature, radio off", OFFSET_READ_TEMPERATURE, kxdev::MacRegsModel::kTemperature, true},
        {"temperature, read stalled", OFFSET_READ_TEMPERATURE, kxdev::MacRegsModel::kTemperature, false},
        {"chip register, radio off", 0x1000, KxRemapCrAddress(0x1000), true},
        {"chip register, read stalled", 0x1000, KxRemapCrAddress(0x1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.radioOff) {
            KX_SET_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
        } else {
            chip->InjectRegisterReadFault(c.bus, 100);
        }
        CR_ACCESS cr{0, c.offset, 0x5A5A5A5A};
        EXPECT_EQ(QueryHardWareRegister(pAd, &cr), NDIS_STATUS_NOT_ACCEPTED);
        EXPECT_EQ(cr.Data, 0x5A5A5A5Au);
        // Both kinds of fault are undone after every case, whichever was used, so that none
        // carries over into the next case or into the final good read.
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_RADIO_OFF);
        chip->ClearFaults();
    }
    // The same setup without a fault must succeed, which shows that the refusals above came from
    // the failed reads. Data starts at 0, so 28 can only come from the query.
    CR_ACCESS cr{0, OFFSET_READ_TEMPERATURE, 0};
    EXPECT_EQ(QueryHardWareRegister(pAd, &cr), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(cr.Data, 28u) << "back to the sensor's reading";
}

// A busy window is reported as NDIS_STATUS_FAILURE, unlike the NOT_ACCEPTED of a failed register
// read, and a query leaves Data as sent.
TEST_F(HwRegister, AnRfWindowThatStaysBusyFailsAfterItsBound) {
    chip->Diag().SetRfBusy(true);
    CR_ACCESS query{2, 0x10, 0x5A5A5A5A};
    EXPECT_EQ(QueryHardWareRegister(pAd, &query), NDIS_STATUS_FAILURE);
    EXPECT_EQ(query.Data, 0x5A5A5A5Au);
    // With type 2 this offset is an RF write through the window and not the USB debug selector, so
    // it has to wait on the same busy status.
    CR_ACCESS set{2, OFFSET_USB_DEBUG, 1};
    EXPECT_EQ(SetHardWareRegister(pAd, &set), NDIS_STATUS_FAILURE);
    size_t statusReads = 0;
    for (auto& r : chip->ControlLog()) {
        // The vendor request carries the bus address in two halves, the upper 16 bits in wValue
        // and the lower 16 in wIndex.
        const uint32_t a = (uint32_t{r.setup.wValue} << 16) | r.setup.wIndex;
        statusReads += r.in && a == kxdev::DiagRegsModel::kRfWindow + 0x10;
    }
    // The query and the set each poll the status register exactly KX_RF_WINDOW_POLLS times before
    // giving up, so the bound is neither skipped nor exceeded.
    EXPECT_EQ(statusReads, 2 * KX_RF_WINDOW_POLLS);
}

TEST_F(HwRegister, WritesAndSelectors) {
    const uint32_t bmcCount0 = KxRemapCrAddress(KX_ARB_BMCQCR2);
    struct Case {
        const char* name;
        ULONG type, offset, data;
        NDIS_STATUS status;
        std::vector<uint32_t> writes;  // bus addresses written, in order
    };
    // The expected writes are complete and in order, so an empty list means that nothing was
    // written. For the RF write, the control word at window + 4 has to come last. The rekey value
    // 0x4000000 is one above the largest accepted interval and is ignored although the status is
    // success.
    const Case cases[] = {
        {"register", 0, 0x24030, 0x11223344, NDIS_STATUS_SUCCESS, {KxRemapCrAddress(0x24030)}},
        {"RF class to an ordinary address is a register write",
         2,
         0x1234,
         7,
         NDIS_STATUS_SUCCESS,
         {KxRemapCrAddress(0x1234)}},
        {"efuse write", 3, 0x24030, 1, STATUS_NOT_SUPPORTED, {}},
        {"bus address", 0, 0x50029018, 1, NDIS_STATUS_INVALID_DATA, {}},
        {"RF write through the window",
         2,
         OFFSET_USB_DEBUG,
         0xBEEF,
         NDIS_STATUS_SUCCESS,
         {kxdev::DiagRegsModel::kRfWindow, kxdev::DiagRegsModel::kRfWindow + 4}},
        {"selector of another class", 3, OFFSET_USB_DEBUG, 4, NDIS_STATUS_SUCCESS, {}},
        {"debug control 12: one count update", 0, OFFSET_BDCRL, 12, NDIS_STATUS_SUCCESS, {bmcCount0}},
        {"debug control 10", 0, OFFSET_BDCRL, 10, NDIS_STATUS_SUCCESS, {}},
        {"crash selector", 0, OFFSET_BSOD_DEBUG, 1, STATUS_NOT_SUPPORTED, {}},
        {"control pipe release", 0, OFFSET_USB_DEBUG, 5, STATUS_NOT_SUPPORTED, {}},
        {"re-open a gone device", 0, OFFSET_USB_DEBUG, 8, STATUS_NOT_SUPPORTED, {}},
        {"unknown value of a selector", 0, OFFSET_USB_DEBUG, 9, NDIS_STATUS_SUCCESS, {}},
        {"rekey interval too long", 0, OFFSET_SOFTAP_REKEY, 0x4000000, NDIS_STATUS_SUCCESS, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count register is put back to 0 so that debug control 12 starts from the same state
        // whatever ran before it.
        chip->SetRegister(bmcCount0, 0);
        chip->ClearControlLog();
        CR_ACCESS cr{c.type, c.offset, c.data};
        EXPECT_EQ(SetHardWareRegister(pAd, &cr), c.status);
        EXPECT_EQ(Writes(), c.writes);
    }
    // The later efuse-class request named the same offset with data 1, so the old value also shows
    // that the refused write did not fall through to the register.
    EXPECT_EQ(Reg(0x24030), 0x11223344u);
    EXPECT_EQ(chip->Diag().Rf(0x7F0), 0xBEEFu);
    // Debug control 12 ran before 10, and the field keeps the last value given.
    EXPECT_EQ(pAd->BDCrlValue, 10u);
    EXPECT_EQ(Port()->SoftAP.ReKeyInterval, 0u);
    EXPECT_EQ(pHif->ControlPending, 0);
}

// The count update must land in the nibble of the port's own MAC address index. Each slot takes
// four bits, so slot 2 starts at bit 2 * 4 = 8 and a count of one reads 0x100.
TEST_F(HwRegister, DebugControlCountUpdateUsesTheBeaconSlot) {
    Port()->OwnMACAddressIdx = 2;
    pAd->BeaconPort.pApGoPort = Port();
    chip->ClearControlLog();
    CR_ACCESS cr{0, OFFSET_BDCRL, 12};
    EXPECT_EQ(SetHardWareRegister(pAd, &cr), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Writes(), std::vector<uint32_t>{KxRemapCrAddress(KX_ARB_BMCQCR2)});
    EXPECT_EQ(Reg(KX_ARB_BMCQCR2), 1u << 8);  // the nibble of slot 2
    pAd->BeaconPort.pApGoPort = nullptr;
}

TEST_F(HwRegister, SelectorsThatQueueCommandsOrChangeState) {
    // Debug control 13 and 14 queue the PSE reset and the bulk-in reset; USB debug 3 the vendor request.
    for (ULONG v : {13ul, 14ul}) {
        CR_ACCESS cr{0, OFFSET_BDCRL, v};
        EXPECT_EQ(SetHardWareRegister(pAd, &cr), NDIS_STATUS_SUCCESS);
    }
    CR_ACCESS usb{0, OFFSET_USB_DEBUG, 3};
    EXPECT_EQ(SetHardWareRegister(pAd, &usb), NDIS_STATUS_SUCCESS);
    // The queue keeps the order of the requests: 13 gives the PSE reset, 14 the bulk-in reset and
    // USB debug 3 the vendor request. Nothing has run them yet.
    EXPECT_EQ(Queued(),
              (std::vector<ULONG>{KX_CMD_USB_PSE_RESET, KX_CMD_USB_RESET_BULK_IN, KX_CMD_USB_VENDOR_REQUEST}));
    // The flag is already up while the commands still wait in the queue. It is then cleared by
    // hand, since the queued reset does not run in this test.
    EXPECT_TRUE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BULKIN_RESET);
    // USB debug 4 clears the pending scan indication.
    pAd->bNeedIndicateScanStatus = 1;
    usb.Data = 4;
    SetHardWareRegister(pAd, &usb);
    EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
    // A rekey interval within the range is taken on a port with a WPA-class authentication.
    Port()->PortCfg.AuthMode = 4;
    // This is the largest interval taken; WritesAndSelectors shows 0x4000000 being ignored.
    CR_ACCESS rekey{0, OFFSET_SOFTAP_REKEY, 0x3FFFFFF};
    SetHardWareRegister(pAd, &rekey);
    EXPECT_EQ(Port()->SoftAP.ReKeyInterval, 0x3FFFFFFu);
    // No access point runs here: the interval waits for its start, no rekey timer runs yet.
    EXPECT_FALSE(Port()->SoftAP.RekeyTimerRunning);
    // ...and not with an open one.
    Port()->SoftAP.ReKeyInterval = 0;
    Port()->PortCfg.AuthMode = 2;
    SetHardWareRegister(pAd, &rekey);
    // The interval was set back to 0 before this request, so a value wrongly taken under open
    // authentication would show here.
    EXPECT_EQ(Port()->SoftAP.ReKeyInterval, 0u);
    // The channel selector takes exactly the word the channel query answers.
    CR_ACCESS channel{0, OFFSET_SWITCH_CHANNEL, 0x00242A02};
    EXPECT_EQ(SetHardWareRegister(pAd, &channel), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Port()->Channel, 36);
    EXPECT_EQ(Port()->CentralChannel, 42);
    EXPECT_EQ(Port()->BBPCurrentBW, 2);
    // Querying the word back proves that set and query agree on the packing; Data starts at 0 so
    // that the answer cannot be the value sent.
    CR_ACCESS back{0, OFFSET_SWITCH_CHANNEL, 0};
    QueryHardWareRegister(pAd, &back);
    EXPECT_EQ(back.Data, 0x00242A02u);
    // The receive-hang selector switches MAC receive off and on again.
    SetReg(KX_ARB_SCR, KX_ARB_SCR_RXDIS);
    // Cleared after the register is seeded, so the writes counted below are the selector's own.
    chip->ClearControlLog();
    CR_ACCESS rxHang{0, OFFSET_RX_HANG_DEBUG, 1};
    EXPECT_EQ(SetHardWareRegister(pAd, &rxHang), NDIS_STATUS_SUCCESS);
    // The disable bit was set beforehand, so a selector that did nothing would leave it set and
    // fail here.
    EXPECT_EQ(Reg(KX_ARB_SCR) & KX_ARB_SCR_RXDIS, 0u);
    EXPECT_FALSE(Writes().empty());
}

TEST_F(HwRegister, UsbDebugSixAndSevenTraceTheTransferState) {
    // Asked by the utility's set request: the transmit state down to the first management context, the
    // receive state down to every receive context; nothing else changes.
    UCHAR buf[12] = {};
    // The request buffer is three little-endian words: type at 0, offset at 4 and data at 8. The
    // type stays 0 from the initialiser.
    KxPutLe32(buf + 4, OFFSET_USB_DEBUG);
    struct Case {
        ULONG data;
        std::vector<const char*> lines;
        size_t contextLines;
    };
    const Case cases[] = {
        {6,
         {"pAd->BulkFlags=0x", "PopMgmtIndex = 0, PushMgmtIndex = 0",
          "[0] IRPPending=0:  InUse=0: bWaitingBulkOut=0: BulkOutSize=00000: bFullForBulkOut=0"},
         0},
        {7, {"NextRxBulkInIndex = 0x", ">>BulkInReq=0x"}, NUM_OF_RX_CONTEXT},
        {9, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        KxPutLe32(buf + 8, c.data);
        NDIS_OID_REQUEST req{};
        req.RequestType = NdisRequestSetInformation;
        req.DATA.SET_INFORMATION.Oid = 0xFF8C0008;
        req.DATA.SET_INFORMATION.InformationBuffer = buf;
        req.DATA.SET_INFORMATION.InformationBufferLength = sizeof(buf);
        // Only traces made after this mark are counted, which keeps the lines of earlier cases
        // out.
        const size_t mark = kxtest::TraceMark();
        EXPECT_EQ(ZevOidN6Row<ZevOidSetHardwareRegister>(pAd, &req), NDIS_STATUS_SUCCESS);
        for (const char* line : c.lines) {
            // A line may come from either the transmit or the receive dump, so both are added up;
            // the sum must be one, neither missing nor repeated.
            const size_t n = kxtest::CountFunctionTraces(mark, "UsbDebugTxState", line) +
                             kxtest::CountFunctionTraces(mark, "UsbDebugRxState", line);
            EXPECT_EQ(n, 1u) << line;
        }
        EXPECT_EQ(kxtest::CountFunctionTraces(mark, "UsbDebugRxState", "RxContext["), c.contextLines);
        // For the unknown value 9 the receive dump is covered by the zero context count above, and
        // this covers the transmit dump.
        if (c.lines.empty()) {
            EXPECT_EQ(kxtest::CountFunctionTraces(mark, "UsbDebugTxState"), 0u);
        }
    }
}

// Above PASSIVE_LEVEL the caller cannot wait for a USB transfer, so the write is handed to the
// command queue, and success means only that it was queued.
TEST_F(HwRegister, WritesAbovePassiveLevelAreQueuedOrReportAFailure) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    CR_ACCESS cr{0, 0x24030, 0x55};
    EXPECT_EQ(SetHardWareRegister(pAd, &cr), NDIS_STATUS_SUCCESS);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);  // no command record is handed out while halting
    EXPECT_EQ(SetHardWareRegister(pAd, &cr), NDIS_STATUS_FAILURE);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    KeLowerIrql(old);
    // Exactly one record is expected: the request refused during the halt must leave nothing in
    // the queue.
    ASSERT_EQ(Queued(), std::vector<ULONG>{KX_CMD_USB_CR_SET_IO});
    // The queued record carries the request.
    EXPECT_EQ(KxGetLe32(pHif->CmdQ.Head->pBuffer + 4), 0x24030u);
    EXPECT_EQ(KxGetLe32(pHif->CmdQ.Head->pBuffer + 8), 0x55u);
    // The register must still be unchanged, since the write happens only when the queued command
    // runs.
    EXPECT_NE(Reg(0x24030), 0x55u);
}

TEST_F(HwRegister, VendorRequestsCheckLengthBufferAndPort) {
    UCHAR buf[16] = {};
    KxPutLe32(buf + 4, 0x1000);
    SetReg(0x1000, 0x1234);
    struct Case {
        const char* name;
        bool set;
        NDIS_OID oid;
        ULONG portType;
        ULONG length;
        bool nullBuffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    // The length must be exactly 12: 11 and 13 both fail and report 12 as needed. On port type 2
    // the N6 OIDs pass and the N5 ones are refused. Both good queries stand before the set because
    // that set writes 0 to register 0x1000, after which a query would no longer read 0x1234.
    const Case cases[] = {
        {"query", false, 0xFF0C0008, 1, 12, false, NDIS_STATUS_SUCCESS, 0},
        {"query short", false, 0xFF0C0008, 1, 11, false, NDIS_STATUS_INVALID_LENGTH, 12},
        {"query long", false, 0xFF0C0008, 1, 13, false, NDIS_STATUS_INVALID_LENGTH, 12},
        {"N6 query on an AP port", false, 0xFF0C0008, 2, 12, false, NDIS_STATUS_SUCCESS, 0},
        {"N5 query on an AP port", false, 0x0D710105, 2, 12, false, NDIS_STATUS_INVALID_OID, 0},
        {"set", true, 0xFF8C0008, 1, 12, false, NDIS_STATUS_SUCCESS, 0},
        {"set short", true, 0xFF8C0008, 1, 8, false, NDIS_STATUS_INVALID_LENGTH, 12},
        {"set without buffer", true, 0xFF8C0008, 2, 12, true, NDIS_STATUS_INVALID_DATA, 0},
        {"N5 set on an AP port", true, 0x0DF10105, 2, 12, false, NDIS_STATUS_INVALID_OID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Port()->PortType = c.portType;
        NDIS_OID_REQUEST req{};
        req.RequestType = c.set ? NdisRequestSetInformation : NdisRequestQueryInformation;
        // The query and set members of the NDIS request union share their layout, so filling the
        // query member serves both kinds of request.
        req.DATA.QUERY_INFORMATION.Oid = c.oid;
        req.DATA.QUERY_INFORMATION.InformationBuffer = c.nullBuffer ? nullptr : buf;
        req.DATA.QUERY_INFORMATION.InformationBufferLength = c.length;
        // A successful query must replace this zero with the register's value, and a set sends it
        // as the data to write.
        KxPutLe32(buf + 8, 0);
        const NDIS_STATUS s = c.set ? ZevOidN6Row<ZevOidSetHardwareRegister>(pAd, &req)
                                    : ZevOidN6Row<ZevOidQueryHardwareRegister>(pAd, &req);
        EXPECT_EQ(s, c.status);
        EXPECT_EQ(req.DATA.QUERY_INFORMATION.BytesNeeded, c.needed);
        if (!c.set && s == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(KxGetLe32(buf + 8), 0x1234u);
            EXPECT_EQ(req.DATA.QUERY_INFORMATION.BytesWritten, 12u);
        }
        if (c.set) {
            // A refused set must report that it consumed nothing, not the length it was given.
            EXPECT_EQ(req.DATA.SET_INFORMATION.BytesRead, s == NDIS_STATUS_SUCCESS ? 12u : 0u);
        }
    }
    Port()->PortType = PORT_TYPE_EXT_STA;
    // The set wrote the register it named (Data 0 from the buffer).
    EXPECT_EQ(Reg(0x1000), 0u);
}

// A query needs its answer from the chip, so above PASSIVE_LEVEL it cannot complete at once as a
// queued write does. It returns pending and its request goes to the command queue.
TEST_F(HwRegister, AQueryAbovePassiveLevelIsPended) {
    UCHAR buf[12] = {};
    NDIS_OID_REQUEST req{};
    req.RequestType = NdisRequestQueryInformation;
    req.DATA.QUERY_INFORMATION.Oid = 0x0D710105;
    req.DATA.QUERY_INFORMATION.InformationBuffer = buf;
    req.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(buf);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS s = ZevOidN6Row<ZevOidQueryHardwareRegister>(pAd, &req);
    KeLowerIrql(old);
    EXPECT_EQ(s, NDIS_STATUS_PENDING);
    ASSERT_EQ(Queued(), std::vector<ULONG>{KX_CMD_QUERY_HW_REGISTER});
    NDIS_OID_REQUEST copy;
    std::memcpy(&copy, pHif->CmdQ.Head->pBuffer, sizeof(copy));
    // The queue record holds a copy of the request structure but not of the data: its pointer
    // still names the caller's buffer, which therefore has to stay valid until the request
    // completes.
    EXPECT_EQ(copy.DATA.QUERY_INFORMATION.InformationBuffer, static_cast<PVOID>(buf));
}

}  // namespace test_hw_register
