// The command thread, its dispatcher and the driver threads, on an adapter that the host initialised
// through the NDIS 6 handlers: thread order and priorities, the stop sequence, the refusal rules, retries,
// routing to the Wi-Fi Direct thread, payload parsing, and a storm of commands from every context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/byte_order.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/driver_threads.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "driver/wps/wps.h"
#include "host/registry_file.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/ndis_oid.h"
#include "platform/ndis/ndis_oid_host.h"
#include "platform/trace/trace_host.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_cmd_thread {

// Trace records from index `from` on whose function is `fn` (and whose text contains `text`).
size_t CountTraces(size_t from, const std::string& fn, const std::string& text = "") {
    return kxtest::CountFunctionTraces(from, fn, text);
}
using kxtest::TraceMark;

class CmdThreadTest : public kxtest::HostFixture {
  protected:
    CmdThreadTest() : HostFixture(11) {}
    void TearDown() override {
        if (pAd != nullptr) pAd->Flags &= ~(fZPMP_ADAPTER_NIC_NOT_EXIST | fZPMP_ADAPTER_POWER_DOWN);
        HostFixture::TearDown();
    }
    // Runs the dispatcher as the command thread would.
    void Dispatch(ULONG id, const void* payload = nullptr, ULONG len = 0, PPORT port = nullptr) {
        UCHAR buf[INTERNAL_CMD_BUFFER_LEN] = {};
        if (len) std::memcpy(buf, payload, len);
        KXUSBCmdHander(pAd, port ? port : pPort, id, buf, len);
    }
};

// The twelve records in the order they are created and stopped.
std::vector<PLATFORM_THREAD*> ThreadRecords(PADAPTER pAd) {
    HIF_CFG* h = pAd->pHifCfg;
    std::vector<PLATFORM_THREAD*> v = {&h->hControlThread, &pAd->pP2pCtrll->hP2PThread, &h->hMLMEThread,
                                       &pAd->hLedThread};
    for (auto& t : h->hBulkOutDataThread) v.push_back(&t);
    v.push_back(&h->hDequeueDataThread);
    v.push_back(&h->hSendBeaconThread);
    return v;
}

TEST_F(CmdThreadTest, TwelveThreadsAreCreatedInOrderAndRunAtPriority16) {
    auto recs = ThreadRecords(pAd);
    ASSERT_EQ(recs.size(), 12u);
    // Creation order: each record's thread was created after the one before it.
    for (size_t i = 0; i < recs.size(); ++i) ASSERT_NE(recs[i]->pThreadObject, nullptr) << i;
    for (size_t i = 1; i < recs.size(); ++i) {
        EXPECT_LT(kxsim::ThreadId(static_cast<PKTHREAD>(recs[i - 1]->pThreadObject)),
                  kxsim::ThreadId(static_cast<PKTHREAD>(recs[i]->pThreadObject)))
            << i;
    }
    const char* names[] = {"KXUsbCmdThread",        "P2PCmdThread",          "MlmeThread",
                           "LedCtrlBlinkThread",    "USBBulkOutDataThread0", "USBBulkOutDataThread1",
                           "USBBulkOutDataThread2", "USBBulkOutDataThread3", "USBBulkOutDataThread4",
                           "USBBulkOutDataThread5", "DequeueDataThread",     "SendBeaconThread"};
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_STREQ(recs[i]->Name, names[i]);

    host_.Run(kxsim::Ms(10));
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(recs[i]->pThreadObject)), 16) << names[i];
        EXPECT_EQ(recs[i]->State, PLATFORM_THREAD_STATE_RUNNING) << names[i];
    }
}

TEST(CmdThreadWhql, WithWHQLPatchTheCommandThreadKeepsItsPriority) {
    kxtest::DriverHost host(5, &DriverEntry);
    host.SetRegistry(kxhost::ParseRegistryText("WHQLPatch = 1\n"));
    ASSERT_EQ(host.Start(), NDIS_STATUS_SUCCESS);
    PADAPTER pAd = host.Adapter();
    ASSERT_EQ(pAd->WHQLPatch, 1);
    auto recs = ThreadRecords(pAd);
    host.Run(kxsim::Ms(10));
    // The default priority of a new system thread.
    EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(recs[0]->pThreadObject)), 8);
    for (size_t i = 1; i < recs.size(); ++i) {
        EXPECT_EQ(KeQueryPriorityThread(static_cast<PKTHREAD>(recs[i]->pThreadObject)), 16) << i;
    }
    EXPECT_TRUE(kxsim::TraceContains("WHQLPatch = 1"));
    host.HaltAdapter();
    host.Unload();
}

TEST_F(CmdThreadTest, HaltStopsEveryThreadInOrder) {
    host_.Run(kxsim::Ms(50));
    size_t mark = TraceMark();
    host_.HaltAdapter();
    const char* expected[] = {"Terminate [LedBlink] Thread Ok",      "Terminate [P2PCtrl] Thread Ok",
                              "Terminate [Control] Thread Ok",       "Terminate [Mlme] Thread Ok",
                              "Terminate [BulkOutData 0] Thread Ok", "Terminate [BulkOutData 1] Thread Ok",
                              "Terminate [BulkOutData 2] Thread Ok", "Terminate [BulkOutData 3] Thread Ok",
                              "Terminate [BulkOutData 4] Thread Ok", "Terminate [BulkOutData 5] Thread Ok",
                              "Terminate [DequeueData] Thread Ok",   "Terminate hSendBeaconThread Thread Ok"};
    std::vector<std::string> seen;
    auto recs = kxsim::TraceRecords();
    for (size_t i = mark; i < recs.size(); ++i) {
        if (recs[i].text.rfind("Terminate ", 0) == 0) seen.push_back(recs[i].text.substr(0, recs[i].text.size() - 1));
    }
    ASSERT_EQ(seen.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(seen[i], expected[i]);
    // Each body ended before the next thread was asked to stop.
    auto index = [&](const std::string& text) {
        for (size_t i = mark; i < recs.size(); ++i)
            if (recs[i].text.find(text) != std::string::npos) return i;
        return recs.size();
    };
    EXPECT_LT(index("Terminate [P2PCtrl] Thread Ok"), index("Control Thread Terminated"));
    EXPECT_LT(index("Control Thread Terminated"), index("Terminate [Control] Thread Ok"));
    for (int k = 0; k < 6; ++k) {
        std::string body = "BulkOutData Thread " + std::to_string(k) + " Terminated";
        EXPECT_LT(index(k == 0 ? "Terminate [Mlme]" : "Terminate [BulkOutData " + std::to_string(k - 1) + "]"),
                  index(body));
        EXPECT_LT(index(body), index("Terminate [BulkOutData " + std::to_string(k) + "]"));
    }
    for (auto& t : kxsim::Threads()) {
        if (t.name.rfind("worker", 0) != 0 && t.name != "host") {
            EXPECT_TRUE(t.finished) << t.name;
        }
    }
    // The host's TearDown halts again: nothing left to do.
    pAd = nullptr;
}

// An adapter record made by hand: the stop sequence meets records that were never started, threads whose
// start routine returned at once (the adapter was already halting), and a missing Wi-Fi Direct block.
class StopSequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kxsim::KernelStart(9);
        kxsim::SetBugHandler([](const std::string&) {});
        kxsim::NdisHostReset();
        handle_ = kxsim::NdisHostCreateAdapterHandle();
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(handle_, &pAd), NDIS_STATUS_SUCCESS);
        NdisAllocateSpinLock(&pAd->InternalCmdPool.Lock);
        KxInitInternalCmdPool(pAd);
    }
    void TearDown() override {
        KxFreeInternalCmdPool(pAd);
        ReleaseAdapter(pAd);
        kxsim::NdisHostFreeAdapterHandle(handle_);
        EXPECT_TRUE(kxsim::Bugs().empty());
        EXPECT_EQ(kxsim::PoolOutstanding(), 0u);
        kxsim::KernelStop();
    }
    NDIS_HANDLE handle_ = nullptr;
    PADAPTER pAd = nullptr;
};

TEST_F(StopSequenceTest, ThreadsThatNeverRanOrNeverStartedDoNotHangTheStop) {
    // Started, but the adapter halts before any body runs: every start routine returns at once.
    ASSERT_EQ(NdisCommonCreateAllThreads(pAd), NDIS_STATUS_SUCCESS);
    pAd->Flags |= fZPMP_ADAPTER_HALT_IN_PROGRESS;
    NdisCommonTerminateAllThreads(pAd);
    EXPECT_TRUE(kxsim::TraceContains("Terminate hSendBeaconThread Thread Ok"));
    for (auto& t : kxsim::Threads()) {
        if (t.name != "host") {
            EXPECT_TRUE(t.finished) << t.name;
        }
    }
}

TEST_F(StopSequenceTest, RecordsInitialisedButNeverStartedAndAMissingP2pBlock) {
    PlatformInitThread(pAd, &pAd->pHifCfg->hControlThread, &KxUsbCmdThreadBody, "KXUsbCmdThread");
    PlatformInitThread(pAd, &pAd->hLedThread, &KxUsbCmdThreadBody, "LedCtrlBlinkThread");
    // A command queued for a thread that never ran goes back to the pool at the stop.
    PPORT pPort = nullptr;
    ASSERT_EQ(NdisInitAllocPort(handle_, PORT_TYPE_EXT_STA, 0, &pPort), NDIS_STATUS_SUCCESS);
    pPort->pAd = pAd;
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_LED, nullptr, 0), NDIS_STATUS_SUCCESS);
    PlatformFreeMemory(pAd->pP2pCtrll, sizeof(P2P_CTRL));
    pAd->pP2pCtrll = nullptr;
    NdisCommonTerminateAllThreads(pAd);
    EXPECT_FALSE(kxsim::TraceContains("Terminate [P2PCtrl] Thread Ok"));
    EXPECT_TRUE(kxsim::TraceContains("Terminate [Control] Thread Ok"));
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    EXPECT_EQ(pAd->TerminateThreads, 1);
    // Once stopped, the queue refuses new commands.
    EXPECT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_SET_LED, nullptr, 0), STATUS_UNSUCCESSFUL);
    N6FreePort(pPort);
}

TEST_F(CmdThreadTest, RefusalRulesOfHaltGoneAndPoweredDown) {
    const ULONG always[] = {KX_CMD_ZPMP_SHUTDOWN, KX_CMD_SET_POWER, ZEV_OID_N5_QUERY_RESEND_RX_IRP};
    struct Others {
        ULONG id;
        const char* fn;
        UCHAR pmNumber;  // non-zero: counted by the PM-state commands (number, state) the firmware took
        UCHAR pmState;
        const char* text = "";  // the part of that trace that is the row's (the shutdown work sets the LED too)
    };
    const Others others[] = {{KX_CMD_ENABLE_PROMISCUOUS, "MlmeInfoEnablePromiscuousMode", 0, 0, "-->"},
                             {KX_CMD_FORCE_SLEEP, "EnterPM4", 4, 1},
                             {KX_CMD_SET_LED, "LedCtrlSetLed", 0, 0, "status 1"},
                             {KX_CMD_ASIC_RADIO_ON, "AsicRadioOn", 5, 2},
                             {KX_CMD_RESET_WTBL, "KxAsicDelWcidTab", 0, 0}};
    auto ran = [&](size_t mark, const Others& o) {
        if (o.pmNumber != 0) {
            size_t n = 0;
            for (const auto& p : host_.Firmware()->Packets(0x04)) {
                n += p.extCommand == 0x07 && p.payload.size() >= 2 && p.payload[0] == o.pmNumber &&
                     p.payload[1] == o.pmState;
            }
            return n;
        }
        return CountTraces(mark, o.fn, o.text);
    };
    for (ULONG flag : {fZPMP_ADAPTER_HALT_IN_PROGRESS, fZPMP_ADAPTER_NIC_NOT_EXIST, fZPMP_ADAPTER_POWER_DOWN}) {
        SCOPED_TRACE(flag);
        host_.Run(kxsim::Ms(10));
        size_t mark = TraceMark();
        host_.Firmware()->ClearLog();
        // Queued first (a halting adapter takes no new command), refused when they run.
        for (auto& o : others) ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, o.id, nullptr, 0), NDIS_STATUS_SUCCESS);
        // The shutdown work ends the shutdown handler's wait (its radio-off drain is skipped: the radio is
        // marked off); the set-power command (D2 only records the state) completes a pending set-power request.
        pAd->bShutdownPending = 1;
        pAd->Flags |= fZPMP_ADAPTER_RADIO_OFF;
        NDIS_OID_REQUEST setPower{};
        setPower.RequestType = NdisRequestSetInformation;
        setPower.DATA.SET_INFORMATION.Oid = 0xFD010101;
        pAd->pNicCfg->PendingOidRequest = &setPower;
        const ULONG d2 = 3;
        pAd->RequestedDevicePowerState = 0;
        for (ULONG id : always) {
            const bool power = id == KX_CMD_SET_POWER;
            ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, id, power ? &d2 : nullptr, power ? 4 : 0), NDIS_STATUS_SUCCESS);
        }
        pAd->Flags |= flag;
        host_.Run(kxsim::Ms(10));
        EXPECT_EQ(CountTraces(mark, "KXUSBCmdHander", "Device not connect or Halt in progress"), std::size(others));
        for (auto& o : others) EXPECT_EQ(ran(mark, o), 0u) << o.fn;
        EXPECT_EQ(pAd->bShutdownPending, 0);
        EXPECT_EQ(pAd->RequestedDevicePowerState, d2);
        EXPECT_EQ(pAd->DevicePowerState, d2);
        pAd->DevicePowerState = 1;
        NDIS_STATUS done = NDIS_STATUS_PENDING;
        EXPECT_TRUE(kxsim::NdisHostTakeOidCompletion(&setPower, &done));
        EXPECT_EQ(done, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, nullptr);
        EXPECT_EQ(CountTraces(mark, "KxCmdRadioOnOffCtrl", ": 1"), 1u);
        // The resend-reads command ends a power-down.
        if (flag == fZPMP_ADAPTER_POWER_DOWN) {
            EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN));
        }
        pAd->Flags &= ~(flag | fZPMP_ADAPTER_RADIO_OFF);
        EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    }
    // With none of the flags every command runs.
    size_t mark = TraceMark();
    host_.Firmware()->ClearLog();
    pAd->OpStatusFlags &= ~fOP_STATUS_DOZE;
    pAd->TrackInfo.CountDowntoPsm = 0;
    for (auto& o : others) ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, o.id, nullptr, 0), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(10));
    EXPECT_EQ(CountTraces(mark, "KXUSBCmdHander", "Device not connect"), 0u);
    for (auto& o : others) EXPECT_EQ(ran(mark, o), 1u) << o.fn;
}

TEST_F(CmdThreadTest, AFailedManagementDequeueRunsAgainAtTheNextWakeUpWithoutSpinning) {
    host_.Run(kxsim::Ms(10));
    // The 100 ms tick queues commands, which wake the thread too: stopped here so that only the thread's own
    // time-out and the one command below wake it.
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->MlmePeriodicExecTimer, &cancelled);
    // Another dequeue holds the management ring: every run of the command fails at once and is retried.
    pAd->pHifCfg->DeMGMTQueueRunning = 1;
    const size_t mark = TraceMark();
    const uint64_t t0 = kxsim::Now();
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_DEQUEUE_MLME, nullptr, 0), NDIS_STATUS_SUCCESS);
    auto runs = [&] { return kxtest::CountTraces(mark, "NdisCommonUsbDequeueMLMEPacket : DeMGMTQueueRunning"); };
    ASSERT_TRUE(kxsim::RunUntil([&] { return runs() >= 1; }, kxsim::Ms(10)));
    const uint64_t t1 = kxsim::Now();
    EXPECT_LE(t1 - t0, kxsim::Ms(1));
    ASSERT_TRUE(kxsim::RunUntil([&] { return runs() >= 2; }, kxsim::Ms(1100)));
    const uint64_t t2 = kxsim::Now();
    EXPECT_GT(t2, t1);
    EXPECT_LE(t2 - t1, kxsim::Ms(1001));
    // Another command's wake-up also retries it at once.
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, KX_CMD_ENABLE_PROMISCUOUS, nullptr, 0), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxsim::RunUntil([&] { return runs() >= 3; }, kxsim::Ms(2)));
    // Over ten seconds it runs about once a second, holding one record.
    host_.Run(kxsim::Sec(10));
    EXPECT_LE(runs(), 15u);
    EXPECT_GE(runs(), 12u);
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 31);
    pAd->pHifCfg->DeMGMTQueueRunning = 0;
}

TEST_F(CmdThreadTest, WifiDirectCommandsReachTheWifiDirectThread) {
    host_.Run(kxsim::Ms(10));
    size_t mark = TraceMark();
    // Stopping a group owner and a client both take Wi-Fi Direct down on the port (P2pDown).
    for (ULONG id : {0x20000001u, 0x20000002u}) {
        ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, id, nullptr, 0), NDIS_STATUS_SUCCESS);
    }
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(CountTraces(mark, "P2pDown", "-->"), 2u);
    EXPECT_EQ(CountTraces(mark, "KxUsbCmdThreadBody", "Command Thread Triggered"), 0u);
    EXPECT_EQ(CountTraces(mark, "TraceDefault"), 0u);
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    // The Wi-Fi Direct thread refuses commands while the adapter is gone.
    mark = TraceMark();
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, pPort, 0x20000002, nullptr, 0), NDIS_STATUS_SUCCESS);
    pAd->Flags |= fZPMP_ADAPTER_NIC_NOT_EXIST;
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(CountTraces(mark, "P2pDown", "-->"), 0u);
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
}

// Little-endian builders for the key payloads.
void PutU32(std::vector<UCHAR>& b, size_t at, ULONG v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<UCHAR>(v >> (8 * i));
}
void PutU16(std::vector<UCHAR>& b, size_t at, USHORT v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<UCHAR>(v);
    b[at + 1] = static_cast<UCHAR>(v >> 8);
}

// A DOT11_CIPHER_DEFAULT_KEY_VALUE at `at`, key of keyLen bytes of which `present` are in the payload.
std::vector<UCHAR> DefaultKey(size_t at, ULONG index, ULONG alg, USHORT keyLen, size_t present) {
    std::vector<UCHAR> b(at + 22 + present, 0);
    PutU32(b, at + 4, index);
    PutU32(b, at + 8, alg);
    for (int i = 0; i < 6; ++i) b[at + 12 + i] = static_cast<UCHAR>(0x10 + i);
    b[at + 18] = 0;
    PutU16(b, at + 20, keyLen);
    return b;
}
// A DOT11_CIPHER_KEY_MAPPING_KEY_VALUE at `at`.
std::vector<UCHAR> MappingKey(size_t at, ULONG alg, USHORT keyLen, size_t present, UCHAR del) {
    std::vector<UCHAR> b(at + 20 + present, 0);
    for (int i = 0; i < 6; ++i) b[at + i] = static_cast<UCHAR>(0x20 + i);
    PutU32(b, at + 8, alg);
    b[at + 16] = del;
    PutU16(b, at + 18, keyLen);
    PutU32(b, at - 8, 20u + keyLen);  // the byte array's number of bytes
    return b;
}

// A key that fits its payload reaches its layer once (the station's and the access point's keys land in
// the port's key records), one that does not is dropped by the dispatcher before.
TEST_F(CmdThreadTest, KeyCommandsParseTheirPayloadWithinItsLength) {
    struct Case {
        const char* name;
        ULONG id;
        std::vector<UCHAR> payload;
        bool accepted;  // the port's key records show the key
    };
    // The station's mapping key is a CCMP block (IV48, 2, key length 16, key) for the peer AP 20:21:..:25.
    MAC_TAB_ENTRY* pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    for (int i = 0; i < 6; ++i) pAp->Addr[i] = static_cast<UCHAR>(0x20 + i);
    auto ccmpMapping = [](size_t at, size_t present) {
        auto b = MappingKey(at, 4, 28, present, 0);  // (station: port index 0 at 0) byte-array header
        PutU32(b, at + 20 + 8, 16);
        b.resize(at + 20 + present);
        return b;
    };
    // The access point's group key: WEP-104 for the all-zero address.
    auto apDefault = [](size_t present) {
        auto b = DefaultKey(0, 1, 5, 13, present);
        for (int i = 0; i < 6; ++i) b[12 + i] = 0;
        return b;
    };
    std::vector<Case> cases;
    {
        cases.push_back({"sta mapping", KX_CMD_ADD_STA_MAPPING_KEY, ccmpMapping(16, 28), true});
        // one key byte short
        cases.push_back({"sta mapping short", KX_CMD_ADD_STA_MAPPING_KEY, ccmpMapping(16, 27), false});
        auto d = DefaultKey(4, 2, 1, 5, 5);
        cases.push_back({"sta default", KX_CMD_ADD_STA_DEFAULT_KEY, d, true});
        // no slot beyond the two integrity keys
        cases.push_back({"sta default index 0x102", KX_CMD_ADD_STA_DEFAULT_KEY, DefaultKey(4, 0x102, 1, 5, 5), false});
        auto e = DefaultKey(4, 0, 1, 0xFFFF, 200);  // a length no payload can hold
        cases.push_back({"sta default huge", KX_CMD_ADD_STA_DEFAULT_KEY, e, false});
        cases.push_back({"ap default", KX_CMD_ADD_AP_DEFAULT_KEY, apDefault(13), true});
        // one key byte short
        cases.push_back({"ap default short", KX_CMD_ADD_AP_DEFAULT_KEY, apDefault(12), false});
        auto apMapping = ccmpMapping(12, 28);
        for (size_t i = 12 + 20 + 12; i < apMapping.size(); ++i) apMapping[i] = 0x77;  // another key
        cases.push_back({"ap mapping", KX_CMD_ADD_AP_MAPPING_KEY, apMapping, true});
        cases.push_back({"ap mapping short", KX_CMD_ADD_AP_MAPPING_KEY, ccmpMapping(12, 27), false});
        std::vector<UCHAR> h(8, 0);
        PutU32(h, 0, 5);  // a port index that names no port
        cases.push_back({"sta no port", KX_CMD_ADD_STA_DEFAULT_KEY, h, false});
    }
    auto keys = [&] {
        std::vector<UCHAR> v(reinterpret_cast<UCHAR*>(pPort->SharedKey),
                             reinterpret_cast<UCHAR*>(pPort->SharedKey) + sizeof(pPort->SharedKey));
        v.insert(v.end(), reinterpret_cast<UCHAR*>(&pAp->PairwiseKey),
                 reinterpret_cast<UCHAR*>(&pAp->PairwiseKey) + sizeof(CIPHER_KEY));
        return v;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = keys();
        Dispatch(c.id, c.payload.data(), static_cast<ULONG>(c.payload.size()));
        EXPECT_EQ(keys() != before, c.accepted);
    }
    EXPECT_EQ(pPort->SharedKey[2].KeyLen, 5) << "the default key of index 2";
    EXPECT_EQ(pPort->SharedKey[1].KeyLen, 13) << "the access point's group key";
    EXPECT_EQ(pAp->PairwiseKey.KeyLen, 16);
    std::memset(pAp->Addr, 0, 6);
}

TEST_F(CmdThreadTest, AccessPointKeysOnAMissingPortAreRefused) {
    // A command queued by a port that is gone runs with no port: the access-point key rows refuse it.
    auto f = DefaultKey(0, 1, 5, 13, 13);
    size_t mark = TraceMark();
    auto keys = [&] {
        return std::vector<UCHAR>(reinterpret_cast<UCHAR*>(pPort->SharedKey),
                                  reinterpret_cast<UCHAR*>(pPort->SharedKey) + sizeof(pPort->SharedKey));
    };
    const auto before = keys();
    UCHAR buf[INTERNAL_CMD_BUFFER_LEN] = {};
    std::memcpy(buf, f.data(), f.size());
    KXUSBCmdHander(pAd, nullptr, KX_CMD_ADD_AP_DEFAULT_KEY, buf, static_cast<ULONG>(f.size()));
    KXUSBCmdHander(pAd, nullptr, KX_CMD_ADD_AP_MAPPING_KEY, buf, static_cast<ULONG>(f.size()));
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(CountTraces(mark, "CheckPort", "names no port"), 2u);
    // Through the queue: a record whose port number names no port.
    mark = TraceMark();
    PORT ghost{};
    ghost.pAd = pAd;
    ghost.PortNumber = 1;
    ASSERT_EQ(KXEnqueueInternalCmd(pAd, &ghost, KX_CMD_ADD_AP_DEFAULT_KEY, f.data(), static_cast<ULONG>(f.size())),
              NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(5));
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(ghost.SharedKey[1].KeyLen, 0);
    EXPECT_EQ(CountTraces(mark, "CheckPort", "Cmd 0x10000009 names no port"), 1u);
}

TEST_F(CmdThreadTest, SmallRowsOfTheTable) {
    struct Case {
        const char* name;
        ULONG id;
        ULONG value;  // 32-bit payload at 0
        const char* fn;
        const char* text;  // the row's own trace
        size_t count;
    };
    const Case cases[] = {
        {"led 0", KX_CMD_SET_LED, 0, "LedCtrlSetLed", "status 16", 1},
        {"led 2", KX_CMD_SET_LED, 2, "LedCtrlSetLed", "status 18", 1},
        {"led 3", KX_CMD_SET_LED, 3, "KXUSBCmdHander", "WPS LED MODE 10--no this status!!!", 1},
        {"hole 0x34", 0x10000034, 0, "TraceDefault", "default ????", 1},
        {"past the end", 0x1000003E, 0, "TraceDefault", "default ????", 1},
        {"no class", 0x40000001, 0, "TraceDefault", "default ????", 1},
        {"wcid cipher 32", KX_CMD_SET_ASIC_WCID_CIPHER, 32, "TraceDefault", "", 0},
        {"reset wtbl", KX_CMD_RESET_WTBL, 7, "AsicUpdateBASession", "wcid 7", 16},
        {"rx wcid", KX_CMD_SET_ASIC_RX_WCID, 3, "AsicUpdateRxWCIDTable", "wcid 5", 1},
        {"phy mode", ZEV_OID_N5_SET_PHY_MODE, 9, "KXUSBCmdHander", "SetCMD::ZEV_OID_N5_SET_PHY_MODE (=PHY_11BGN_MIXED)",
         1},
        {"power mgmt", KX_CMD_DOT11_POWER_MGMT_REQUEST, 2, "MlmeInfoPnpSetPowerMgmtMode", "PowerMode = 2", 1},
        {"add key no entry", KX_CMD_ASIC_ADD_REMOVE_KEY, 9, "CmdAsicAddKey", "pWcidMacTabEntry NULL", 1},
        {"pse reset", KX_CMD_USB_PSE_RESET, 0, "WaitRateAdaptation", "Wait STA RA stop.", 1},
        {"shutdown", KX_CMD_ZPMP_SHUTDOWN, 0, "KxUsbCmdBusHandler", "CMD::KX_CMD_ZPMP_SHUTDOWN", 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t mark = TraceMark();
        Dispatch(c.id, &c.value, 4);
        EXPECT_EQ(CountTraces(mark, c.fn, c.text), c.count);
    }
    EXPECT_EQ(CountTraces(0, "KXUSBCmdHander", "Device not connect"), 0u);
}

// The firmware's beacon-loss event could not wake a dozing station at DISPATCH_LEVEL: the command thread
// does, and holds PM4 off for 9.9 s; a station already awake keeps its hold-off as the event set it.
TEST_F(CmdThreadTest, BeaconLossWakeupWakesADozingStationAndHoldsPm4Off) {
    pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    pAd->TrackInfo.CountDowntoPsm = 0;
    Dispatch(KX_CMD_BEACON_LOSS_WAKEUP);
    EXPECT_EQ(pAd->OpStatusFlags & fOP_STATUS_DOZE, 0u);
    EXPECT_EQ(pAd->TrackInfo.CountDowntoPsm, KX_PM4_HOLD_OFF_BEACON_LOSS);
    EXPECT_EQ(pAd->StaCfg.Psm, 0);
}

TEST_F(CmdThreadTest, UpdateProtectClearsTheHtProtectionBits) {
    pPort->CommonCfg.AddHtInfo2.OperaionMode = 3;
    pPort->CommonCfg.AddHtInfo2.Rest = 0x155;
    pPort->CommonCfg.NonGfPresent = 1;
    // The protection request (mode 0, all kinds) clears the kinds and bits 24-28 of 0x21250 and sets bit 19.
    const uint32_t protBus = KxRemapCrAddress(KX_PROT_CTRL_REG);
    host_.Chip()->SetRegister(protBus, 0x1F370000);
    Dispatch(KX_CMD_UPDATE_PROTECT);
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, 0);
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.Rest, 0x155);
    EXPECT_EQ(host_.Chip()->Register(protBus), (1u << 18) | (1u << 19));  // bit 18 is not the protection's
    // Without a port the row is refused before the protection request.
    host_.Chip()->SetRegister(protBus, 0);
    UCHAR buf[INTERNAL_CMD_BUFFER_LEN] = {};
    KXUSBCmdHander(pAd, nullptr, KX_CMD_UPDATE_PROTECT, buf, 0);
    EXPECT_EQ(host_.Chip()->Register(protBus), 0u);
}

TEST_F(CmdThreadTest, QueryHardwareRegisterCompletesThePendingRequest) {
    struct Case {
        const char* name;
        NDIS_REQUEST_TYPE type;
        NDIS_OID oid;
        ULONG len;
        bool served;
        const char* completion;  // the status the request is completed with, as the dispatcher traces it
    };
    const Case cases[] = {
        {"query", NdisRequestQueryInformation, 0x0D710105, sizeof(NDIS_OID_REQUEST), true, "ret(0)"},
        {"set", NdisRequestSetInformation, 0x0D710105, sizeof(NDIS_OID_REQUEST), false, "ret(10003)"},
        {"other oid", NdisRequestQueryInformation, 0xFF0C0008, sizeof(NDIS_OID_REQUEST), false, "ret(10003)"},
        {"short copy", NdisRequestQueryInformation, 0x0D710105, 64, false, "ret(10003)"},
    };
    constexpr ULONG kRegister = 0x1000;  // the chip's hardware version register
    host_.Chip()->SetRegister(KxRemapCrAddress(kRegister), 0x12345678);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UCHAR info[12] = {};
        KxPutLe32(info + 4, kRegister);
        KxPutLe32(info + 8, 0xDEADBEEF);
        NDIS_OID_REQUEST req{};
        req.RequestType = c.type;
        req.DATA.QUERY_INFORMATION.Oid = c.oid;
        req.DATA.QUERY_INFORMATION.InformationBuffer = info;
        req.DATA.QUERY_INFORMATION.InformationBufferLength = sizeof(info);
        size_t mark = TraceMark();
        pAd->pNicCfg->PendingOidRequest = &req;
        Dispatch(KX_CMD_QUERY_HW_REGISTER, &req, c.len);
        // A served query reads the register into the request's own buffer; an unserved one leaves it.
        EXPECT_EQ(KxGetLe32(info + 8), c.served ? 0x12345678u : 0xDEADBEEFu);
        // Served or not, the pending request is completed once.
        NDIS_STATUS done = NDIS_STATUS_PENDING;
        EXPECT_TRUE(kxsim::NdisHostTakeOidCompletion(&req, &done));
        EXPECT_FALSE(kxsim::NdisHostTakeOidCompletion(&req, &done));
        EXPECT_EQ(CountTraces(mark, "KxCmdQueryHwRegister", c.completion), 1u);
    }
}

TEST_F(CmdThreadTest, SoftwareTbttTimersOfAGroupOwner) {
    // Not a group owner: only traced.
    size_t mark = TraceMark();
    Dispatch(KX_CMD_SET_TBTT_TIMER);
    EXPECT_EQ(CountTraces(mark, "CmdSetTbttTimer", "not a group owner"), 1u);
    // The chip's TBTT reads 0 here, so the distance to the next target point is N / 1024 ms.
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    pPort->P2PCfg.P2POperation = 1;
    pPort->P2PCfg.bGroupOwner = 1;
    pPort->CommonCfg.BeaconPeriod = 100;
    struct Case {
        ULONG next;
        ULONG duration;
        ULONG newNext;
    };
    const Case cases[] = {
        {20 * 1024, 20, 20 * 1024 + 102400},  // 20 ms ahead: armed with 20, target one beacon later
        {19 * 1024, 100, 102400},             // 19 ms ahead: re-based on the chip's counter
        {0, 100, 102400},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.next);
        pPort->P2PCfg.TbttNextTargetTimePoint = c.next;
        mark = TraceMark();
        Dispatch(KX_CMD_SET_TBTT_TIMER);
        EXPECT_EQ(pPort->P2PCfg.TbttNextTargetTimePoint, c.newNext);
        EXPECT_EQ(CountTraces(mark, "CmdSetTbttTimer", "TimeTillTbtt=" + std::to_string(c.duration) + ","), 1u);
    }
    pAd->pP2pCtrll->pP2pDevicePort = nullptr;
}

// KX_CMD_SEND_BEACON and the beacon thread share one kick: only an active beaconing port records the beacon
// time and sends its beacon, which re-arms the port's beacon timer (200 ms with firmware beacons).
TEST_F(CmdThreadTest, BeaconsGoOnlyToAnActiveBeaconingPort) {
    struct Case {
        const char* name;
        ULONG sendType;
        bool port;
        BOOLEAN active;
        ULONG subtype;
        bool sent;
    };
    const Case cases[] = {
        {"driver ap", 1, true, TRUE, PORTSUBTYPE_DRIVER_AP, true},
        {"inactive", 1, true, FALSE, PORTSUBTYPE_DRIVER_AP, false},
        {"station", 1, true, TRUE, PORTSUBTYPE_STA, false},
        {"no port", 1, false, TRUE, PORTSUBTYPE_DRIVER_AP, false},
        {"beacon send type 0", 0, true, TRUE, PORTSUBTYPE_DRIVER_AP, false},
    };
    host_.Run(kxsim::Ms(10));
    const auto savedSubtype = pPort->PortSubtype;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->BcnSendType = c.sendType;
        pAd->BeaconPort.pApGoPort = c.port ? pPort : nullptr;
        pAd->BeaconPort.LastBcnTime = 0;
        pPort->bActive = c.active;
        pPort->PortSubtype = c.subtype;
        BOOLEAN cancelled = FALSE;
        PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
        pPort->SendBeaconTimer.bTimerSet = 0;
        pPort->SendBeaconTimer.Period = 0;
        Dispatch(KX_CMD_SEND_BEACON);
        EXPECT_EQ(pPort->SendBeaconTimer.bTimerSet != 0, c.sent);
        EXPECT_EQ(pPort->SendBeaconTimer.Period, c.sent ? 200u : 0u);
        EXPECT_EQ(pAd->BeaconPort.LastBcnTime != 0, c.sent);
    }
    // The beacon thread sends the beaconing port's beacon once per wake-up.
    pPort->bActive = TRUE;
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pAd->BeaconPort.pApGoPort = pPort;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
    pPort->SendBeaconTimer.bTimerSet = 0;
    pPort->SendBeaconTimer.Period = 0;
    NdisSetEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);
    host_.Run(kxsim::Ms(5));
    EXPECT_NE(pPort->SendBeaconTimer.bTimerSet, 0);
    EXPECT_EQ(pPort->SendBeaconTimer.Period, 200u);
    PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
    pAd->BeaconPort.pApGoPort = nullptr;
    pAd->BcnSendType = 0;
    pPort->PortSubtype = savedSubtype;
}

TEST_F(CmdThreadTest, EndpointUsageActsEveryTenthSecond) {
    for (ULONG sec = 0; sec < 30; ++sec) {
        pAd->Mlme.MlmeSecondCount = sec;
        pAd->pHifCfg->TxContextActivity[2] = 1;
        size_t mark = TraceMark();
        ZPUSB_EndpointUsage(pAd);
        bool acts = sec % 10 == 9;
        EXPECT_EQ(CountTraces(mark, "ZPUSB_EndpointUsage"), acts ? 1u : 0u) << sec;
        if (acts) {
            EXPECT_EQ(pAd->pHifCfg->UsedEndpoint, 0x5);
            EXPECT_EQ(pAd->pHifCfg->TxContextActivity[2], 0);
        }
    }
}

// 10,000 commands from a timer DPC, a thread and work items at once, to both command threads; every
// accepted command runs exactly once and every record returns to the pool.
struct Storm {
    PADAPTER pAd;
    PPORT pPort;
    LONG accepted[2];  // command thread, Wi-Fi Direct thread
    LONG attempts;
    LONG target;
    bool Done() const { return accepted[0] + accepted[1] >= target; }
    void Produce(ULONG n) {
        for (ULONG i = 0; i < n && !Done(); ++i) {
            bool p2p = (attempts++ % 3) == 0;
            ULONG id = p2p ? 0x20000002 : KX_CMD_ENABLE_PROMISCUOUS;  // a client stop: one P2pDown each
            if (KXEnqueueInternalCmd(pAd, pPort, id, &i, sizeof(i)) == NDIS_STATUS_SUCCESS) accepted[p2p ? 1 : 0]++;
        }
    }
};

void StormDpc(KDPC*, PVOID ctx, PVOID, PVOID) { static_cast<Storm*>(ctx)->Produce(40); }

void StormThread(PVOID ctx) {
    auto* s = static_cast<Storm*>(ctx);
    while (!s->Done()) {
        s->Produce(5);
        LARGE_INTEGER d;
        d.QuadPart = -static_cast<LONGLONG>(kxsim::Us(700));
        KeDelayExecutionThread(KernelMode, FALSE, &d);
    }
}

struct StormWork {
    Storm* storm;
    NDIS_HANDLE item;
};
void StormWorkItem(PVOID ctx, NDIS_HANDLE) {
    auto* w = static_cast<StormWork*>(ctx);
    w->storm->Produce(4);
    NdisMSleep(500);
    if (!w->storm->Done()) NdisQueueIoWorkItem(w->item, &StormWorkItem, w);
}

TEST_F(CmdThreadTest, AStormOfTenThousandCommandsLeavesThePoolFull) {
    Storm storm{pAd, pPort, {0, 0}, 0, 10000};
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, &StormDpc, &storm);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(kxsim::Ms(1));
    KeSetTimerEx(&timer, due, 1, &dpc);
    HANDLE h = nullptr;
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    ASSERT_EQ(PsCreateSystemThread(&h, 0, &attrs, nullptr, nullptr, &StormThread, &storm), STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr), STATUS_SUCCESS);
    ZwClose(h);
    StormWork work{&storm, NdisAllocateIoWorkItem(host_.AdapterHandle())};
    NdisQueueIoWorkItem(work.item, &StormWorkItem, &work);
    const size_t mark = TraceMark();

    ASSERT_TRUE(kxsim::RunUntil([&] { return storm.Done(); }, kxsim::Sec(120)));
    KeCancelTimer(&timer);
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    host_.Run(kxsim::Sec(2));
    NdisFreeIoWorkItem(work.item);

    EXPECT_EQ(storm.accepted[0] + storm.accepted[1], 10000);
    EXPECT_GT(storm.attempts, storm.accepted[0] + storm.accepted[1]);  // the pool did run dry at times
    EXPECT_EQ(CountTraces(mark, "MlmeInfoEnablePromiscuousMode", "-->"), static_cast<size_t>(storm.accepted[0]));
    EXPECT_EQ(CountTraces(mark, "P2pDown", "-->"), static_cast<size_t>(storm.accepted[1]));
    EXPECT_EQ(pAd->InternalCmdPool.FreeCount, 32);
    EXPECT_EQ(pAd->pHifCfg->CmdQ.Count, 0);
    EXPECT_EQ(pAd->pP2pCtrll->CmdQ.Count, 0);
}

// A bulk-out thread woken while any of its blocking flags is set sends nothing; without them it runs the
// pipe's sender (seen here through the sender's hand-off to the dequeue thread while another build runs).
TEST_F(CmdThreadTest, BulkOutThreadsHonourTheirBlockingFlags) {
    const ULONG flags[] = {fZPMP_ADAPTER_NIC_NOT_EXIST,
                           fZPMP_ADAPTER_HALT_IN_PROGRESS,
                           fZPMP_ADAPTER_RESET_IN_PROGRESS,
                           fZPMP_ADAPTER_BULKOUT_RESET,
                           fZPMP_ADAPTER_RADIO_OFF,
                           fZPMP_ADAPTER_POWER_DOWN,
                           0};
    host_.Run(kxsim::Ms(10));
    pAd->pHifCfg->BulkOut.bBulkOutDataRunning = 1;  // another sender builds: this one only hands off
    for (ULONG flag : flags) {
        SCOPED_TRACE(flag);
        pAd->Flags |= flag;
        const size_t mark = TraceMark();
        NdisSetEvent(&pAd->pHifCfg->hBulkOutDataThread[2].WakeEvent);
        host_.Run(kxsim::Ms(10));
        pAd->Flags &= ~flag;
        EXPECT_EQ(CountTraces(mark, "USBBulkOutDataThread", "BulkOutData Thread 2 Triggered"), 1u);
        EXPECT_EQ(CountTraces(mark, "DequeueDataThread", "DequeueData Thread Triggered"), flag == 0 ? 1u : 0u);
    }
    pAd->pHifCfg->BulkOut.bBulkOutDataRunning = 0;
}

// Rows of the dispatcher: each reaches the operation it names (a row whose port is named in the payload
// refuses a number that names no port).
TEST_F(CmdThreadTest, RowsReachTheirOperations) {
    struct Case {
        const char* name;
        ULONG id;
        ULONG value;       // 32-bit payload at 0
        const char* fn;    // the operation
        const char* text;  // the operation's trace
        size_t count;
    };
    const Case cases[] = {
        {"sta reset", KX_CMD_STA_RESET_REQUEST, 0, "NdisCommonInfoResetHandler", ":===>", 1},
        {"sta reset, no port", KX_CMD_STA_RESET_REQUEST, 5, "NdisCommonInfoResetHandler", ":===>", 0},
        {"ap reset", KX_CMD_AP_RESET_REQUEST, 0, "ApInfoResetHandler", "PortNumber=0 ===>", 1},
        {"ap reset, no port", KX_CMD_AP_RESET_REQUEST, 7, "ApInfoResetHandler", "===>", 0},
        {"restart ap", KX_CMD_RESTART_AP_IS_REQUIRED, 0, "ApRestartAPHandler", "Restart SoftAP", 1},
        {"restart ap, no port", KX_CMD_RESTART_AP_IS_REQUIRED, 3, "ApRestartAPHandler", "Restart SoftAP", 0},
        {"promiscuous off", KX_CMD_DISABLE_PROMISCUOUS, 0, "MlmeInfoDisablePromiscuousMode", "-->", 1},
        {"promiscuous on", KX_CMD_ENABLE_PROMISCUOUS, 0, "MlmeInfoEnablePromiscuousMode", "-->", 1},
        {"ndp announcement", KX_CMD_TXBF_NDPANNOUNCE_GEN, 0, "TxBfNDPAnnouncementGeneration", "--->", 1},
        {"periodic", KX_CMD_PERIODIC_EXECUT, 0, "STAMlmePeriodicExec", "===>", 1},
        {"restart machines", KX_CMD_RESTART_STATE_MACHINE, 0, "KXUSBCmdHander", "Call MlmeRestartStateMachine", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = TraceMark();
        Dispatch(c.id, &c.value, 4);
        EXPECT_EQ(CountTraces(mark, c.fn, c.text), c.count);
        if (c.count == 0) {
            EXPECT_EQ(CountTraces(mark, "CheckPort", "names no port"), 1u);
        }
    }
    // The default-key-id row acts on the port its payload names: under WEP the index reaches PmfCfg.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_WEP40;
    pPort->PortCfg.DefaultKeyId = 3;
    pAd->PmfCfg.IGTKKeyIdx = 0;
    const ULONG port7 = 7;
    Dispatch(KX_CMD_STA_UPDTAE_DEFAULT_ID, &port7, 4);
    EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, 0);
    const ULONG port0 = 0;
    Dispatch(KX_CMD_STA_UPDTAE_DEFAULT_ID, &port0, 4);
    EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, 3);
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
    pPort->PortCfg.DefaultKeyId = 0;
    // The quick periodic work counts its runs; the receive check takes the bulk-in count it has not seen.
    const ULONG runs = pAd->RaCmdCount;
    Dispatch(KX_CMD_QKERIODIC_EXECUT);
    EXPECT_EQ(pAd->RaCmdCount, runs + 1);
    pAd->pHifCfg->RxCheckBulkInCount = pAd->pHifCfg->BulkInComplete + 5;
    Dispatch(KX_CMD_USB_RX_CHECK);
    EXPECT_EQ(pAd->pHifCfg->RxCheckBulkInCount, pAd->pHifCfg->BulkInComplete);
    // A register write asked through the queue reaches the chip.
    const ULONG io[3] = {0, 0x24030, 0x12345678};
    Dispatch(KX_CMD_USB_CR_SET_IO, io, sizeof(io));
    EXPECT_EQ(host_.Chip()->Register(KxRemapCrAddress(0x24030)), 0x12345678u);
    // A bus address outside the chip's logical windows, or a short record, is not written.
    host_.Chip()->SetRegister(0x50029018, 0x1580);
    const ULONG bus[3] = {0, 0x50029018, 0xFFFFFFFF};
    Dispatch(KX_CMD_USB_CR_SET_IO, bus, sizeof(bus));
    Dispatch(KX_CMD_USB_CR_SET_IO, io, 8);
    EXPECT_EQ(host_.Chip()->Register(0x50029018), 0x1580u);
    EXPECT_EQ(host_.Chip()->Register(KxRemapCrAddress(0x24030)), 0x12345678u);
    // A MAC-status read asked through the queue is posted.
    const ULONG reads = pAd->pHifCfg->BulkInReq;
    Dispatch(KX_CMD_USB_BULK_RX);
    EXPECT_EQ(pAd->pHifCfg->BulkInReq, reads + 1);
}

// The GPIO check reads the button (pressed: its bit reads 0 on the emulated chip) only while the check is
// armed (1) and the LED mode's low seven bits are not the signal-strength mode; a press is told to the
// polling utility, which runs the session itself here.
TEST_F(CmdThreadTest, TheButtonIsReadOnlyWhenArmedAndOutsideTheSignalStrengthLedMode) {
    const struct {
        UCHAR armed;
        UCHAR ledMode;
        UCHAR pressed;
    } rows[] = {{1, 0, 1}, {1, 0x41, 1}, {1, 0x40, 0}, {1, 0xC0, 0}, {2, 0, 0}};
    pAd->bHwRadioSwitch = 0;
    pAd->bRadioOn = 1;
    pAd->HwButtonFlags |= 0x80;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "armed " << int{r.armed} << " LED mode " << int{r.ledMode});
        pAd->LedMode = r.ledMode;
        pAd->WscHwPbcPressed = 0;
        pPort->PbcCheck = r.armed;
        pPort->WscControl.WscHwPbcCheckArmed = 1;
        pPort->WscControl.WscHwPbcByUtility = 1;
        Dispatch(ZP_OID_CHECK_GPIO);
        EXPECT_EQ(pAd->WscHwPbcPressed, r.pressed);
        EXPECT_EQ(pPort->PbcCheck, r.pressed ? 0 : r.armed);
    }
    pAd->LedMode = 0;
    pPort->PbcCheck = 0;
    pPort->WscControl.WscHwPbcCheckArmed = 0;
    pPort->WscControl.WscHwPbcByUtility = 0;
}

// A press seen by the check starts the WPS status afresh and, when the driver runs the button's sessions, a
// push-button session the user asked for (enrollee, push-button mode, started); a device that is gone has its
// button not read at all, and the utility that runs the sessions itself gets none from the driver.
TEST_F(CmdThreadTest, APressStartsTheDriversPushButtonSessionOnlyOnAPresentDevice) {
    const struct {
        const char* name;
        UCHAR byUtility;
        bool gone;
        bool session;
    } rows[] = {
        {"driver's session", 0, false, true},
        {"device gone", 0, true, false},
        {"the utility's session", 1, false, false},
    };
    pAd->bHwRadioSwitch = 0;
    pAd->bRadioOn = 1;
    pAd->LedMode = 0;
    pAd->HwButtonFlags |= 0x80;
    WSC_CTRL& wsc = pPort->WscControl;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wsc.WscStatus = STATUS_WSC_LINK_UP;
        wsc.WscState = WSC_STATE_OFF;
        wsc.WscUserSession = 0;
        wsc.WscMode = 0;
        wsc.WscHwPbcByUtility = r.byUtility;
        if (r.gone) pAd->Flags |= fZPMP_ADAPTER_NIC_NOT_EXIST;
        pPort->PbcCheck = 1;
        Dispatch(ZP_OID_CHECK_GPIO);
        pAd->Flags &= ~fZPMP_ADAPTER_NIC_NOT_EXIST;
        EXPECT_EQ(pPort->PbcCheck, r.gone ? 1 : 0) << "the button is read on a present device only";
        pPort->PbcCheck = 0;
        EXPECT_EQ(wsc.WscUserSession, r.session ? 1 : 0);
        if (r.session) {
            EXPECT_EQ(wsc.WscConfigMode, WSC_ENROLLEE);
            EXPECT_EQ(wsc.WscMode, WSC_PBC_MODE);
            EXPECT_EQ(wsc.WscState, WSC_STATE_START);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(wsc.RegData.PinCode), 8), "00000000");
            WscStop(pAd, pPort);
        } else {
            EXPECT_EQ(wsc.WscStatus, r.gone ? STATUS_WSC_LINK_UP : STATUS_WSC_NOTUSED)
                << "a press read starts the status again from idle";
            EXPECT_EQ(wsc.WscState, WSC_STATE_OFF) << "no session";
            EXPECT_EQ(wsc.WscMode, 0u);
        }
    }
    wsc.WscHwPbcByUtility = 0;
    pPort->PbcCheck = 0;
}

// The quick periodic work latches the one-second counters every tenth run and starts them again.
TEST_F(CmdThreadTest, OneSecondCountersAreLatchedEveryTenthQuickRun) {
    HIF_CFG* pHif = pAd->pHifCfg;
    ZEV_COUNTERS& c = pAd->Counter.ZEVCounters;
    pAd->RaCmdCount = 20;
    for (ULONG run = 1; run <= 10; ++run) {
        SCOPED_TRACE(run);
        pHif->BulkOutOneSecCount[0] = 3;
        pHif->BulkOutOneSecCount[1] = 4;
        c.OneSecRxOkCnt = 7;
        pHif->BulkLastOneSecCount = 0;
        c.LastOneSecRxOkCnt = 0;
        Dispatch(KX_CMD_QKERIODIC_EXECUT);
        const bool latched = run == 10;
        EXPECT_EQ(pHif->BulkLastOneSecCount, latched ? 7u : 0u);
        EXPECT_EQ(c.LastOneSecRxOkCnt, latched ? 7u : 0u);
        EXPECT_EQ(pHif->BulkOutOneSecCount[0], latched ? 0u : 3u);
        EXPECT_EQ(c.OneSecRxOkCnt, latched ? 0u : 7u);
    }
}

}  // namespace test_cmd_thread
