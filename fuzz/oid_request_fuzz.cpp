// OID requests as the operating system issues them: query, set and method requests through the miniport's
// OID request handler (and so its gates and the OID table), on an adapter the host brought up once over the
// emulated chip. A request that pends is waited for until the miniport completes it.
//
// Input: bytes 0-1 (little-endian) choose a row of the OID table (modulo its rows, in the order of its three
// ranges), so every code is one the table serves; byte 2 bits 0-1 the request type (query, set, method; 3 a
// set too), bits 2-3 the buffer's length against the data (0 exactly the data, 1 longer by byte 3, 2 shorter
// by byte 3, 3 byte 3 times 16 whatever the data), bit 4 port 1 instead of port 0, bit 5 the port reset first
// (OID_DOT11_RESET_REQUEST, as the operating system resets a port before it configures it: the requests a
// port takes only in its initial state meet it there whatever the inputs before); the rest is the data (a
// query hands the buffer over zeroed; a set or method copies the data into it, cut to its length).
//
// The buffer is a heap block of exactly its length. The target traps when the miniport reports more bytes
// written or read than the buffer holds, when a pended request never completes, and at the end of the run
// when the adapter's halt leaves pool blocks behind. An input that took the device away (the utility's unplug
// request) is followed by a fresh adapter (host_fuzz_world.h), so that no later input meets a dead one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/oid/oid_table.h"
#include "fuzz/host_fuzz_world.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"

namespace {

constexpr size_t kMaxBuffer = 4096;

kxhost::Host* TheHost() { return kxfuzz::FuzzHost(); }

kxhost::NativeWifiOs& TheOs() {
    static kxhost::NativeWifiOs* os = [] {
        auto* o = new kxhost::NativeWifiOs(*TheHost());
        std::atexit([] {
            kxfuzz::HaltAndCheck("oid_request_fuzz");
            std::fprintf(stderr, "oid_request_fuzz: the halt left no pool block behind\n");
        });
        o->SetOidWait(kxsim::Sec(30));
        return o;
    }();
    return *os;
}

NDIS_OID RowOid(size_t row) {
    row %= OID_LIST_ROW_COUNT;
    if (row < ZEV_SUPPORT_N6_OID_COUNT) return ZEV_SUPPORT_N6_OID_LIST[row].OID;
    row -= ZEV_SUPPORT_N6_OID_COUNT;
    if (row < ZEV_SUPPORT_N5_OID_COUNT) return ZEV_SUPPORT_N5_OID_LIST[row].OID;
    return ZEV_SUPPORT_PRIVATE_OID_LIST[row - ZEV_SUPPORT_N5_OID_COUNT].OID;
}

// A MAC and PHY reset of the port to its defaults (DOT11_RESET_REQUEST: the type, an address, bSetDefaultMIB).
void ResetPort(kxhost::NativeWifiOs& os, NDIS_PORT_NUMBER port) {
    constexpr NDIS_OID kOidDot11ResetRequest = 0x0D010310;
    const kxhost::Bytes request = {1, 0, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 0, 0, 0, 0, 0};
    const kxhost::OidResult r = os.Method(kOidDot11ResetRequest, request, 64, 0, port);
    if (r.pending && !r.completed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    kxhost::NativeWifiOs& os = TheOs();
    kxfuzz::ForgetChipHistory();
    const NDIS_OID oid = RowOid(static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8));
    const uint8_t how = data[2];
    const size_t arg = data[3];
    kxhost::Bytes input(data + 4, data + size);
    if (input.size() > kMaxBuffer) input.resize(kMaxBuffer);
    size_t length = input.size();
    switch ((how >> 2) & 3) {
        case 1:
            length += arg;
            break;
        case 2:
            length = arg < length ? length - arg : 0;
            break;
        case 3:
            length = arg * 16;
            break;
        default:
            break;
    }
    if (input.size() > length) input.resize(length);
    const NDIS_PORT_NUMBER port = (how & 0x10) != 0 ? 1 : 0;
    if ((how & 0x20) != 0) ResetPort(os, port);
    kxhost::OidResult r;
    switch (how & 3) {
        case 0:
            r = os.Query(oid, static_cast<uint32_t>(length), port);
            break;
        case 2:
            r = os.Method(oid, input, static_cast<uint32_t>(length), 0, port);
            break;
        default:
            r = os.SetSized(oid, input, static_cast<uint32_t>(length), port);
            break;
    }
    if (r.pending && !r.completed) __builtin_trap();
    if (r.bytesWritten > length || r.bytesRead > length) __builtin_trap();
    TheHost()->Run(kxsim::Ms(1));
    kxfuzz::ReplaceGoneAdapter("oid_request_fuzz");
    return 0;
}
