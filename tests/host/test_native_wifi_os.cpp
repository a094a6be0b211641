// The operating system's side of native Wi-Fi, against a scripted miniport whose every answer the test
// sets (OID answers with bytes written, read and needed; a pending request completed later; sends whose
// bytes are read back through their MDLs; receive NBLs and status indications), and against pennoc as it
// stands. Then the OS supplicant: a WPA2-PSK and a WPA-PSK handshake with the simulated access point,
// its keys going through the key OIDs and decoded into the client station's radio, data both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "host/host.h"
#include "host/native_wifi_os.h"
#include "host/os_supplicant.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/nbl_host.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/medium.h"
#include "sim/peers/access_point.h"
#include "sim/peers/client_station.h"

namespace test_native_wifi_os {

using kxhost::Bytes;

// ---- a scripted miniport ----

struct Scripted {
    // Filled in by Initialize. Completions and indications are made on this handle, so none can be
    // made before the adapter is up.
    NDIS_HANDLE handle = nullptr;
    // OID answers: the status, the bytes to write, and for a short buffer the bytes needed.
    struct Answer {
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        // For a query or method this is the exact output, and its size decides whether the
        // caller's buffer is too short. A set ignores it.
        Bytes data;
        bool pend = false;  // answer PENDING and complete 5 ms later
    };
    // An OID with no row here is answered NDIS_STATUS_NOT_RECOGNIZED, so a test lists just the
    // OIDs it wants served.
    std::map<NDIS_OID, Answer> answers;
    // The whole information buffer of each set, padding included. A set that pends is recorded
    // when it completes, not when it arrives.
    std::vector<Bytes> setsSeen;
    std::vector<Bytes> sent;          // bytes of each NET_BUFFER, read through its MDLs
    std::vector<uint32_t> mdlCounts;  // MDLs behind each NET_BUFFER
    // Long enough that a test can still count the sends as outstanding right after Send, and
    // shorter than the 5 ms the send test then runs to collect them.
    uint64_t completeAfter = kxsim::Ms(2);
    // Virtual time of each return, one entry per NBL even when several come back in one chain.
    std::vector<uint64_t> returnedAt;
    std::vector<PNET_BUFFER_LIST> indicated;
};
// The miniport handlers are plain functions that ignore their context argument, so they reach the
// running test's script through this pointer. It must be set before the adapter is initialized and
// stay set as long as a handler or a scheduled completion can run.
Scripted* g = nullptr;

// Serves one request from the script and fills in the byte counts the caller will read. The OID is
// read through the query arm whatever the request type, which works because the query, set and
// method arms all begin with the OID and the buffer pointer.
NDIS_STATUS Answer(NDIS_OID_REQUEST* q) {
    const NDIS_OID oid = q->DATA.QUERY_INFORMATION.Oid;
    auto it = g->answers.find(oid);
    if (it == g->answers.end()) return NDIS_STATUS_NOT_RECOGNIZED;
    const Scripted::Answer& a = it->second;
    if (q->RequestType == NdisRequestSetInformation) {
        auto* p = static_cast<uint8_t*>(q->DATA.SET_INFORMATION.InformationBuffer);
        g->setsSeen.emplace_back(p, p + q->DATA.SET_INFORMATION.InformationBufferLength);
        // A set takes whatever length it is given and reports all of it as read: 3 bytes of data
        // sent in an 8-byte buffer count as 8.
        q->DATA.SET_INFORMATION.BytesRead = q->DATA.SET_INFORMATION.InformationBufferLength;
        return a.status;
    }
    // A method request has separate input and output lengths; the answer must fit the output
    // length.
    const UINT length = q->RequestType == NdisRequestMethod ? q->DATA.METHOD_INFORMATION.OutputBufferLength
                                                            : q->DATA.QUERY_INFORMATION.InformationBufferLength;
    // A short buffer gets no partial data, only the size to retry with: with 6 bytes scripted, a
    // length of 5 writes nothing and reports 6 needed.
    if (length < a.data.size()) {
        q->DATA.QUERY_INFORMATION.BytesNeeded = static_cast<UINT>(a.data.size());
        if (q->RequestType == NdisRequestMethod)
            q->DATA.METHOD_INFORMATION.BytesNeeded = static_cast<UINT>(a.data.size());
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    // Only the scripted bytes are written, so the rest of a longer buffer keeps what the caller
    // had there. The buffer pointer sits in the same place for a method request.
    std::memcpy(q->DATA.QUERY_INFORMATION.InformationBuffer, a.data.data(), a.data.size());
    if (q->RequestType == NdisRequestMethod) {
        q->DATA.METHOD_INFORMATION.BytesWritten = static_cast<UINT>(a.data.size());
        q->DATA.METHOD_INFORMATION.BytesRead = q->DATA.METHOD_INFORMATION.InputBufferLength;
    } else {
        q->DATA.QUERY_INFORMATION.BytesWritten = static_cast<UINT>(a.data.size());
    }
    return a.status;
}

// Answers at once, or returns PENDING and answers from a timer. A pended request stays in the
// miniport's hands until it is completed, so the pointer the timer captures has to remain valid
// until then.
NDIS_STATUS OidRequest(NDIS_HANDLE, NDIS_OID_REQUEST* q) {
    auto it = g->answers.find(q->DATA.QUERY_INFORMATION.Oid);
    if (it != g->answers.end() && it->second.pend) {
        // Answer runs when the timer fires, as an argument of the completion call, so the status
        // and byte counts are in the request before the completion is reported.
        kxsim::ScheduleAfter(kxsim::Ms(5), [q] { NdisMOidRequestComplete(g->handle, q, Answer(q)); });
        return NDIS_STATUS_PENDING;
    }
    return Answer(q);
}

// Records what the miniport can read of each frame, then completes the whole chain later in one
// call. Just the first NET_BUFFER of each list is read, so a sender must put one frame in each
// list.
void SendNbls(NDIS_HANDLE, NET_BUFFER_LIST* nbl, NDIS_PORT_NUMBER, ULONG) {
    for (NET_BUFFER_LIST* l = nbl; l != nullptr; l = l->Next) {
        g->sent.push_back(kxsim::NbBytes(l->FirstNetBuffer));
        uint32_t n = 0;
        // Counts from the head of the chain, not from the MDL where the data starts, so MDLs that
        // hold only bytes in front of the frame are counted too.
        for (PMDL m = l->FirstNetBuffer->MdlChain; m != nullptr; m = m->Next) ++n;
        g->mdlCounts.push_back(n);
        // The status belongs to each list, so it is set on all of them before the chain is
        // completed.
        l->Status = NDIS_STATUS_SUCCESS;
    }
    kxsim::ScheduleAfter(g->completeAfter, [nbl] { NdisMSendNetBufferListsComplete(g->handle, nbl, 0); });
}

// Notes when the NBLs come back but does not free them; whoever built them still owns them.
void ReturnNbls(NDIS_HANDLE, NET_BUFFER_LIST* nbl, ULONG) {
    for (; nbl != nullptr; nbl = nbl->Next) g->returnedAt.push_back(kxsim::Now());
}

// Keeps the handle for later completions and indications, then registers the attributes NDIS
// expects from a miniport during initialize. No other attributes are set, as the tests talk to the
// handlers directly through OIDs, sends and indications.
NDIS_STATUS Initialize(NDIS_HANDLE handle, NDIS_HANDLE, NDIS_MINIPORT_INIT_PARAMETERS*) {
    g->handle = handle;
    NDIS_MINIPORT_ADAPTER_ATTRIBUTES a{};
    a.RegistrationAttributes.Header = {NDIS_OBJECT_TYPE_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES, 1,
                                       NDIS_SIZEOF_MINIPORT_ADAPTER_REGISTRATION_ATTRIBUTES_REVISION_1};
    a.RegistrationAttributes.MiniportAdapterContext = g;
    a.RegistrationAttributes.InterfaceType = NdisInterfaceUSB;
    return NdisMSetMiniportAttributes(handle, &a);
}

void Halt(NDIS_HANDLE, NDIS_HALT_ACTION) {}

// Stands in for a driver's DriverEntry: it registers the scripted handlers with NDIS, and the host
// then calls Initialize through that registration. Handlers not named here stay null.
NTSTATUS ScriptedEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    NDIS_MINIPORT_DRIVER_CHARACTERISTICS c{};
    c.Header = {NDIS_OBJECT_TYPE_MINIPORT_DRIVER_CHARACTERISTICS, NDIS_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1,
                NDIS_SIZEOF_MINIPORT_DRIVER_CHARACTERISTICS_REVISION_1};
    c.MajorNdisVersion = 6;
    c.InitializeHandlerEx = Initialize;
    c.HaltHandlerEx = Halt;
    c.OidRequestHandler = OidRequest;
    c.SendNetBufferListsHandler = SendNbls;
    c.ReturnNetBufferListsHandler = ReturnNbls;
    NDIS_HANDLE h;
    return NdisMRegisterMiniportDriver(driver, path, nullptr, &c, &h);
}

// Brings up a host whose driver is the scripted miniport, with the operating system's side on top.
// A test sets answers in the script, acts through the operating system's object, and checks both
// what that object reports and what the script recorded.
class NativeWifiOsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the adapter is initialized because Initialize writes the handle through
        // this pointer.
        g = &scripted;
        host = std::make_unique<kxhost::Host>(3);
        // The scripted miniport never touches hardware, so no chip is emulated.
        host->SetEmulatedChip(false);
        host->UseEntry(ScriptedEntry);
        ASSERT_EQ(host->CallDriverEntry(), STATUS_SUCCESS);
        ASSERT_EQ(host->InitializeAdapter(), NDIS_STATUS_SUCCESS);
        os = std::make_unique<kxhost::NativeWifiOs>(*host);
    }
    void TearDown() override {
        // Undone in reverse order: the operating system's object was built on the host, so it goes
        // first, and the script pointer is cleared last so that a handler called while the host
        // goes down still finds it.
        os.reset();
        host.reset();
        g = nullptr;
    }
    Scripted scripted;
    std::unique_ptr<kxhost::Host> host;
    std::unique_ptr<kxhost::NativeWifiOs> os;
};

// Checks the byte counts and buffer contents for queries, for a set that pends and for a method
// call, with lengths on both sides of what the miniport needs.
TEST_F(NativeWifiOsTest, RequestsUseTheCallersBufferAndReportBytesAsTheMiniportSetThem) {
    constexpr NDIS_OID kOid = 0x0D010702, kPending = 0x0E010181, kMethod = 0x0E010280;
    scripted.answers[kOid] = {NDIS_STATUS_SUCCESS, {1, 2, 3, 4, 5, 6}, false};
    scripted.answers[kPending] = {NDIS_STATUS_SUCCESS, {}, true};
    scripted.answers[kMethod] = {NDIS_STATUS_SUCCESS, {9, 9}, false};
    // Six bytes are scripted, so the lengths are an exact fit, room to spare, one byte short and
    // no buffer at all.
    const struct {
        uint32_t length;
        NDIS_STATUS status;
        uint32_t written, needed;
    } cases[] = {{6, NDIS_STATUS_SUCCESS, 6, 0},
                 {64, NDIS_STATUS_SUCCESS, 6, 0},
                 {5, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 6},
                 {0, NDIS_STATUS_BUFFER_TOO_SHORT, 0, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const kxhost::OidResult r = os->Query(kOid, c.length);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesWritten, c.written);
        EXPECT_EQ(r.bytesNeeded, c.needed);
        EXPECT_EQ(r.buffer.size(), c.length) << "the buffer is as long as the caller made it";
        EXPECT_FALSE(r.pending);
    }
    EXPECT_EQ(os->Query(0x12345678, 16).status, NDIS_STATUS_NOT_RECOGNIZED);

    const uint64_t before = kxsim::Now();
    const kxhost::OidResult p = os->SetSized(kPending, {7, 7, 7}, 8);
    // Both flags hold together: the first says the miniport answered PENDING, the second that its
    // completion had arrived by the time the call returned.
    EXPECT_TRUE(p.pending);
    EXPECT_TRUE(p.completed);
    EXPECT_EQ(p.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(p.bytesRead, 8u);
    EXPECT_GE(kxsim::Now() - before, kxsim::Ms(5)) << "the host waited for the completion";
    ASSERT_EQ(scripted.setsSeen.size(), 1u);
    // Three bytes in a buffer of eight reach the miniport padded with zeros.
    EXPECT_EQ(scripted.setsSeen[0], (Bytes{7, 7, 7, 0, 0, 0, 0, 0}));
    // The script would answer this OID with success, so the refusal comes from the host's side and
    // not from the miniport.
    EXPECT_EQ(os->SetSized(kPending, {1, 2, 3}, 2).status, NDIS_STATUS_INVALID_LENGTH) << "data longer than its buffer";

    // One input byte and four output bytes: the miniport reads 1, writes its 2, and the last two
    // bytes stay zero.
    const kxhost::OidResult m = os->Method(kMethod, {1}, 4, 3);
    EXPECT_EQ(m.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(m.bytesWritten, 2u);
    EXPECT_EQ(m.bytesRead, 1u);
    EXPECT_EQ(m.buffer, (Bytes{9, 9, 0, 0}));
}

// Sends the same three frames under different MDL layouts. Each layout must give the miniport
// identical bytes, and completions must carry the numbers the frames were sent under.
TEST_F(NativeWifiOsTest, SendsSplitFramesIntoMdlsAndTakesTheirCompletions) {
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 3; ++i) {
        // Lengths 100, 137 and 174: none is a multiple of 24, so the last MDL of a frame split by
        // 24 is a partial one.
        Bytes f(100 + i * 37);
        // The pattern depends on both position and frame number, so bytes out of place or frames
        // swapped show up in the comparison.
        for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<uint8_t>(k * 7 + i);
        frames.push_back(f);
    }
    const struct {
        // No sizes means one MDL for the frame. Otherwise the last size repeats until the frame
        // ends: with 24, 1, 50 the 100-byte frame splits into 24, 1, 50 and 25, four MDLs. An
        // offset puts bytes in front of the frame: 13 + 100 bytes in MDLs of 10 take 12.
        std::vector<uint32_t> sizes;
        uint32_t offset;
        std::vector<uint32_t> mdls;
    } cases[] = {{{}, 0, {1, 1, 1}}, {{24}, 0, {5, 6, 8}}, {{24, 1, 50}, 0, {4, 5, 5}}, {{10}, 13, {12, 15, 19}}};
    // Send returns the number of its first frame, and numbering runs on across calls: 0, 3, 6, 9.
    size_t expectedIndex = 0;
    for (const auto& c : cases) {
        scripted.sent.clear();
        scripted.mdlCounts.clear();
        EXPECT_EQ(os->Send(frames, c.sizes, c.offset), expectedIndex);
        expectedIndex += frames.size();
        EXPECT_EQ(scripted.sent, frames) << "the miniport reads every frame whole through its MDLs";
        EXPECT_EQ(scripted.mdlCounts, c.mdls);
        // Read before any virtual time passes, so the delayed completion cannot have run yet.
        EXPECT_EQ(os->OutstandingSends(), 3u);
        kxsim::RunFor(kxsim::Ms(5));
        const auto done = os->TakeSendCompletions();
        ASSERT_EQ(done.size(), 3u);
        for (size_t i = 0; i < done.size(); ++i) {
            // The expected index has already moved past this batch, so the batch starts three
            // back: after the first round it is 3 and the completions are 0, 1 and 2.
            EXPECT_EQ(done[i].index, expectedIndex - 3 + i);
            EXPECT_EQ(done[i].status, NDIS_STATUS_SUCCESS);
        }
        EXPECT_EQ(os->OutstandingSends(), 0u);
    }
}

// Two receive indications 10 ms apart show that the return delay counts from each indication, and
// two status indications in between show that their order and contents are kept.
TEST_F(NativeWifiOsTest, ReceivedNblsReturnAfterTheChosenDelayAndIndicationsKeepTheirOrder) {
    os->StartReturning(kxsim::Ms(20));
    std::vector<PNET_BUFFER_LIST> nbls;
    for (int i = 0; i < 3; ++i) nbls.push_back(kxsim::NdisHostBuildSendNbl(Bytes(60, static_cast<uint8_t>(i))));
    const uint64_t t0 = kxsim::Now();
    // Runs as a kernel event once RunFor lets time move, so the indications come from inside the
    // simulation as a driver's would.
    kxsim::ScheduleAfter(0, [&] {
        NdisMIndicateReceiveNetBufferLists(scripted.handle, nbls[0], 0, 1, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
        // A local that is gone when the test reads the indication back, so the expected 7, 0, 0, 0
        // can only come from a copy made during the call.
        uint32_t code = 7;
        NDIS_STATUS_INDICATION s{};
        s.StatusCode = 0x40030008;
        s.StatusBuffer = &code;
        s.StatusBufferSize = sizeof(code);
        NdisMIndicateStatusEx(scripted.handle, &s);
        s.StatusCode = 0x40010017;
        s.StatusBuffer = nullptr;
        s.StatusBufferSize = 0;
        NdisMIndicateStatusEx(scripted.handle, &s);
    });
    kxsim::RunFor(kxsim::Ms(10));
    EXPECT_TRUE(scripted.returnedAt.empty()) << "held for the delay";
    // Linked so that the second indication carries two NBLs in one chain, matching the count of 2
    // passed with it.
    nbls[1]->Next = nbls[2];
    kxsim::ScheduleAfter(0, [&] {
        NdisMIndicateReceiveNetBufferLists(scripted.handle, nbls[1], 0, 2, NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
    });
    kxsim::RunFor(kxsim::Ms(50));
    ASSERT_EQ(scripted.returnedAt.size(), 3u);
    EXPECT_GE(scripted.returnedAt[0] - t0, kxsim::Ms(20));
    EXPECT_LE(scripted.returnedAt[0] - t0, kxsim::Ms(22));
    // Indicated at about 10 ms and held for 20, so not before 30 ms. A delay counted from the
    // first indication would give 20.
    EXPECT_GE(scripted.returnedAt[1] - t0, kxsim::Ms(30));
    EXPECT_EQ(os->Returned(), 3u);
    const auto ind = os->Indications();
    ASSERT_EQ(ind.size(), 2u);
    EXPECT_EQ(ind[0].code, static_cast<NDIS_STATUS>(0x40030008));
    EXPECT_EQ(ind[0].buffer, (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(ind[1].code, static_cast<NDIS_STATUS>(0x40010017));
    // The test built these NBLs and ReturnNbls only noted them, so they are freed here, after all
    // three have been returned.
    for (auto* n : nbls) kxsim::NdisHostFreeSendNbl(n);
}

// ---- pennoc as it stands ----

// pennoc loaded and its adapter brought up over the emulated chip.
void BringUpPennoc(kxhost::Host& host) {
    std::string err;
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(host.LoadModule(PENNOC_MODULE_PATH, &err)) << err;
    ASSERT_EQ(host.CallDriverEntry(), STATUS_SUCCESS);
    ASSERT_EQ(host.InitializeAdapter(), NDIS_STATUS_SUCCESS);
}

TEST(NativeWifiOsOnPennoc, AnOidTheDriverDoesNotServeIsRefusedWithTheBufferUntouched) {
    kxhost::Host host(5);
    ASSERT_NO_FATAL_FAILURE(BringUpPennoc(host));
    {
        kxhost::NativeWifiOs os(host);
        const kxhost::OidResult r = os.Query(0xFF0C0011, 4);  // a vendor code no row holds
        EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_FALSE(r.pending);
        EXPECT_EQ(r.bytesWritten, 0u);
        EXPECT_EQ(r.buffer, Bytes(4, 0));
        // OID_802_11_REMOVE_KEY on the station port: only the own SoftAP takes it, and it may not claim success.
        const Bytes filter = {0x0B, 0, 0, 0};
        const kxhost::OidResult s = os.Set(0x0D01011E, filter);
        EXPECT_NE(s.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(s.bytesRead, 0u);
        EXPECT_EQ(s.buffer, filter);
        // Lets work already started settle, then gives back the receive NBLs still held: a
        // miniport cannot finish shutting down while the stack keeps its buffers. The inner scope
        // also ends the operating system's object before the halt.
        host.Run(kxsim::Ms(200));
        os.ReturnHeldNow();
    }
    host.HaltAdapter();
    host.Unload();
    const auto report = host.Report();
    EXPECT_EQ(report.driverAllocs, report.driverFrees);
}

// The utility's USB port cycle: the chip sees the cycle; the framework objects of the adapter are the same
// afterwards, so the halt gives back every block (a restart that made a second framework device left it and
// its USB target behind).
TEST(NativeWifiOsOnPennoc, AUsbPortCycleLeavesNoFrameworkObjectBehindTheHalt) {
    for (const uint8_t value : {uint8_t{1}, uint8_t{2}}) {
        kxhost::Host host(5);
        ASSERT_NO_FATAL_FAILURE(BringUpPennoc(host));
        {
            kxhost::NativeWifiOs os(host);
            // Two cycles in a row, so the second one also runs on an adapter that has already been
            // through a restart.
            for (int i = 0; i < 2; ++i) {
                const kxhost::OidResult r = os.Set(0xFF8C0060, {value, 0, 0, 0});  // cycle the USB port
                EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
                host.Run(kxsim::Ms(50));
            }
            os.ReturnHeldNow();
        }
        EXPECT_EQ(host.Chip()->PortCycles(), value == 1 ? 2u : 0u) << "only a 1 cycles the port";
        host.HaltAdapter();
        // Taken before Unload, so the counts show what the halt alone released.
        const auto report = host.Report();
        EXPECT_EQ(report.poolOutstanding, 0u) << "value " << int{value};
        EXPECT_TRUE(report.leakedTags.empty());
        host.Unload();
    }
}

// ---- the OS supplicant against the simulated access point ----

TEST(OsSupplicant, KeyPayloadsRoundTripAndTruncationsAreRefused) {
    // Builds each key payload, decodes it to the same fields, then checks that a payload cut short
    // decodes to nothing rather than to a partial key.
    const kxpeer::Mac peer = {2, 1, 2, 3, 4, 5};
    const Bytes tk(32, 0x42);
    const Bytes p = kxhost::OsSupplicant::KeyMappingKeyPayload(peer, DOT11_CIPHER_ALGO_TKIP, tk);
    auto keys = kxhost::OsSupplicant::DecodeKeyMappingKeys(p);
    // The optional is tested before its size, so an empty result fails the assertion without being
    // dereferenced.
    ASSERT_TRUE(keys && keys->size() == 1);
    EXPECT_EQ((*keys)[0].mac, peer);
    EXPECT_EQ((*keys)[0].algorithm, DOT11_CIPHER_ALGO_TKIP);
    EXPECT_EQ((*keys)[0].key, tk);
    // One byte missing at the end, then two cuts much nearer the start.
    for (size_t cut : {p.size() - 1, size_t{20}, size_t{3}}) {
        EXPECT_FALSE(kxhost::OsSupplicant::DecodeKeyMappingKeys(Bytes(p.begin(), p.begin() + static_cast<long>(cut))))
            << cut;
    }
    const Bytes d = kxhost::OsSupplicant::DefaultKeyPayload(2, DOT11_CIPHER_ALGO_CCMP, Bytes(16, 0x24));
    auto k = kxhost::OsSupplicant::DecodeDefaultKey(d);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->index, 2u);
    EXPECT_EQ(k->key, Bytes(16, 0x24));
    EXPECT_FALSE(kxhost::OsSupplicant::DecodeDefaultKey(Bytes(d.begin(), d.end() - 1)));
}

// These tests use no Host, so the fixture starts and stops the simulated kernel itself.
class OsSupplicantOnAir : public ::testing::Test {
  protected:
    void SetUp() override { kxsim::KernelStart(21); }
    void TearDown() override { kxsim::KernelStop(); }
};

// Joins the supplicant to a simulated station: EAPOL frames go from the radio to the supplicant,
// its replies go back out through the radio, and its keys reach the radio only through the OID
// callback. Data then passes only if those keys match the access point's.
TEST_F(OsSupplicantOnAir, HandshakesWithTheAccessPointAndItsKeysCarryData) {
    const struct {
        const char* name;
        kxpeer::SecurityConfig security;
    } cases[] = {{"wpa2", kxpeer::SecurityConfig::Wpa2Psk("operating system")},
                 {"wpa", kxpeer::SecurityConfig::WpaPsk("operating system")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxsim::Medium air(2);
        kxpeer::ApConfig apc;
        apc.ssid = std::string("kx-os-") + c.name;
        apc.security = c.security;
        kxpeer::AccessPoint ap(air, apc);
        kxpeer::StationConfig sc;
        sc.security = c.security;
        kxpeer::ClientStation radio(air, sc);  // plays the miniport's radio; the OS runs the handshake

        std::vector<std::pair<NDIS_OID, Bytes>> oids;
        // Declared ahead of the handler that captures it and filled further down. The handler
        // dereferences it unchecked, so it must exist before the first EAPOL frame is delivered.
        std::unique_ptr<kxhost::OsSupplicant> os;
        radio.SetEapolHandler([&](const Bytes& eapol) {
            auto answer = os->OnEapol(eapol);
            // The reply goes out before the keys go in: the four-way handshake sends its last
            // message before the new keys take effect.
            if (answer) radio.SendEapol(*answer);
            for (NDIS_STATUS s : os->SetPendingKeys()) EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
            if (os->Complete()) radio.MarkConnected();
        });
        radio.Scan({1}, 150);
        kxsim::RunFor(kxsim::Ms(200));
        ASSERT_FALSE(radio.ScanResults().empty());
        const auto& bss = radio.ScanResults()[0];
        ASSERT_TRUE(radio.Connect(apc.ssid));
        kxhost::OsSupplicantConfig oc;
        oc.self = sc.address;
        oc.bssid = bss.bssid;
        oc.ssid = apc.ssid;
        oc.passphrase = c.security.passphrase;
        // In the handshake each side repeats its security element for comparison with the one seen
        // earlier on the air, so both elements must be exactly what the station sent and the
        // access point advertised.
        oc.ownIe = radio.OwnSecurityElement();
        oc.wpa1 = c.security.wpa;
        // WPA announces itself in a vendor element, WPA2 in the RSN element, so the lookup and the
        // id written back below must change together.
        const Bytes* apIe = oc.wpa1 ? bss.elements.FindVendor(kxpeer::kOuiWpa) : bss.elements.Find(kxpeer::kEidRsn);
        ASSERT_NE(apIe, nullptr);
        kxpeer::PutElement(oc.apIe, oc.wpa1 ? kxpeer::kEidVendor : kxpeer::kEidRsn, *apIe);
        oc.pairwise = oc.group = c.security.tkip ? kxpeer::kCipherTkip : kxpeer::kCipherCcmp;
        // Takes the miniport's place: it decodes each key payload and installs the key. A payload
        // that is malformed or names another peer returns an error, which the check on
        // SetPendingKeys in the EAPOL handler reports.
        os = std::make_unique<kxhost::OsSupplicant>(oc, [&](NDIS_OID oid, const Bytes& payload) {
            oids.emplace_back(oid, payload);
            // What a miniport would do with the key OIDs: install them in its radio.
            if (oid == OID_DOT11_CIPHER_KEY_MAPPING_KEY) {
                auto keys = kxhost::OsSupplicant::DecodeKeyMappingKeys(payload);
                if (!keys || keys->size() != 1 || (*keys)[0].mac != bss.bssid) return NDIS_STATUS_INVALID_DATA;
                auto key = kxhost::OsSupplicant::KeyFromBlock((*keys)[0].algorithm, (*keys)[0].key);
                if (!key) return NDIS_STATUS_INVALID_DATA;
                radio.InstallPairwiseKey(static_cast<uint8_t>((*keys)[0].algorithm), *key);
            } else {
                auto k = kxhost::OsSupplicant::DecodeDefaultKey(payload);
                if (!k) return NDIS_STATUS_INVALID_DATA;
                auto key = kxhost::OsSupplicant::KeyFromBlock(k->algorithm, k->key);
                if (!key) return NDIS_STATUS_INVALID_DATA;
                radio.InstallGroupKey(static_cast<uint8_t>(k->index), static_cast<uint8_t>(k->algorithm), *key);
            }
            return NDIS_STATUS_SUCCESS;
        });
        kxsim::RunUntil([&] { return radio.Connected(); }, kxsim::Sec(3));
        ASSERT_TRUE(radio.Connected());
        // The station's last handshake message takes its time on the air before the access point opens its port.
        kxsim::RunUntil([&] { return ap.Station(sc.address) != nullptr && ap.Station(sc.address)->authorized; },
                        kxsim::Sec(1));
        EXPECT_TRUE(os->Complete());
        // Exactly two in both cases, although WPA2 delivers the group key inside the four-way
        // handshake and WPA in a separate group handshake after it.
        ASSERT_EQ(oids.size(), 2u);
        EXPECT_EQ(oids[0].first, OID_DOT11_CIPHER_KEY_MAPPING_KEY) << "the pairwise key first";
        EXPECT_EQ(oids[1].first, OID_DOT11_CIPHER_DEFAULT_KEY);
        const auto group = kxhost::OsSupplicant::DecodeDefaultKey(oids[1].second);
        // Compared with the access point's own keys, so a payload that decodes well but holds the
        // wrong key still fails.
        EXPECT_EQ(kxhost::OsSupplicant::KeyFromBlock(group->algorithm, group->key), ap.Gtk());
        const auto pairwise = kxhost::OsSupplicant::DecodeKeyMappingKeys(oids[0].second);
        EXPECT_EQ(kxhost::OsSupplicant::KeyFromBlock((*pairwise)[0].algorithm, (*pairwise)[0].key),
                  *ap.PairwiseKey(sc.address));
        EXPECT_TRUE(ap.Station(sc.address)->authorized);

        const kxpeer::Mac ds = {2, 0xD5, 0, 0, 0, 9};
        Bytes up = kxpeer::Snap(0x88B5);
        up.push_back(0x55);
        radio.SendData(ds, up);
        // One frame to the station and one to broadcast: the first is protected by the pairwise
        // key and the second by the group key, so receiving both proves both keys.
        ap.SendFromDs({sc.address, ds, 0, up});
        ap.SendFromDs({kxpeer::kBroadcastMac, ds, 0, up});
        kxsim::RunFor(kxsim::Ms(10));
        ASSERT_EQ(ap.DsSink().size(), 1u);
        EXPECT_EQ(ap.DsSink()[0].payload, up);
        EXPECT_EQ(radio.Received().size(), 2u) << "pairwise and group keys set through the OIDs open the data";
    }
}

}  // namespace test_native_wifi_os

namespace test_native_wifi_os {

// A new host is a new system: what the last one's driver completed or indicated never reaches the new
// operating system (a stale send completion naming an address the allocator gave again would free a packet
// the new driver still holds).
TEST(HostStart, ANewHostSeesNoSendCompletionOrStatusOfTheLast) {
    // Never sent by a driver; only its address matters, as the entry that would be left over in
    // the completion queue.
    NET_BUFFER_LIST nbl{};
    NDIS_STATUS_INDICATION s{};
    s.StatusCode = 0x40010000;
    {
        kxhost::Host first(1);
        // Called directly with no adapter, which leaves a completion and a status behind without
        // loading a driver.
        NdisMSendNetBufferListsComplete(nullptr, &nbl, 0);
        NdisMIndicateStatusEx(nullptr, &s);
    }
    kxhost::Host second(2);
    // These calls take no host argument, so anything left from the first host would show up here.
    EXPECT_TRUE(kxsim::NdisHostTakeSendCompletions().empty());
    EXPECT_TRUE(kxsim::NdisHostStatusIndications().empty());
}

}  // namespace test_native_wifi_os
