// The maker's utility requests with buffers of any content and length: pennoc's vendor rows through the
// miniport's OID request handler (its gates, the OID table and the vendor view), and ostrel's 74 rows
// through its dispatcher over the request view, on an adapter the host brought up once over the emulated
// chip. The port's type and subtype are chosen per input (station, the own SoftAP, an access-point port)
// and put back afterwards.
//
// Input: byte 0 chooses a vendor row (modulo 231; with bit 4 of byte 1, one of ostrel's 74); byte 1 bits
// 0-1 the request type (query, set, method; 3 a set too), bits 2-3 the buffer's length against the data (0
// exactly the data, 1 longer by byte 2, 2 shorter by byte 2, 3 byte 2 times 16 whatever the data), bits 5-6
// the port (0 station, 1 own SoftAP, 2 access-point port, 3 station with the rows' other column kind), bit 7
// an external-registrar exchange open on the port (its WPS state put back afterwards); the rest is the data. The buffer
// is a heap block of exactly its length. The target traps when a request reports more bytes written, read or needed
// than any answer has, when a written or read count exceeds the buffer, when a pended request never completes, and at
// the end when the halt leaves pool blocks behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/frame/port.h"
#include "driver/oid/oid_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wsc_ctrl.h"
#include "fuzz/host_fuzz_world.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"

namespace {

constexpr size_t kMaxBuffer = 4200;

kxhost::NativeWifiOs& TheOs() {
    static kxhost::NativeWifiOs* os = [] {
        auto* o = new kxhost::NativeWifiOs(*kxfuzz::FuzzHost());
        std::atexit([] { kxfuzz::HaltAndCheck("vendor_oid_fuzz"); });
        o->SetOidWait(kxsim::Sec(30));
        return o;
    }();
    return *os;
}

PADAPTER TheAdapter() { return static_cast<PADAPTER>(kxfuzz::FuzzHost()->AdapterContext()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    kxhost::NativeWifiOs& os = TheOs();
    kxfuzz::ForgetChipHistory();
    const uint8_t how = data[1];
    const size_t arg = data[2];
    std::vector<uint8_t> input(data + 3, data + size);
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

    PADAPTER pAd = TheAdapter();
    PPORT pPort = pAd->PortList[0];
    const ULONG savedType = pPort->PortType;
    const ULONG savedSubtype = pPort->PortSubtype;
    WSC_CTRL& wsc = pPort->WscControl;
    const UCHAR savedAsExtreg = wsc.AsExtreg;
    const ULONG savedConfigMode = wsc.WscConfigMode;
    const LONG savedState = wsc.WscState;
    if ((how & 0x80) != 0) {
        wsc.AsExtreg = 1;
        wsc.WscConfigMode = WSC_EXTERNAL_REGISTRAR;
        wsc.WscState = WSC_STATE_WAIT_M1;
    }
    switch ((how >> 5) & 3) {
        case 1:
            pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
            break;
        case 2:
            pPort->PortType = PORT_TYPE_EXT_AP;
            break;
        default:
            break;
    }

    if ((how & 0x10) == 0) {
        const NDIS_OID oid = ZEV_SUPPORT_PRIVATE_OID_LIST[data[0] % ZEV_SUPPORT_PRIVATE_OID_COUNT].OID;
        kxhost::OidResult r;
        switch (how & 3) {
            case 0:
                r = os.Query(oid, static_cast<uint32_t>(length));
                break;
            case 2:
                r = os.Method(oid, input, static_cast<uint32_t>(length), 0);
                break;
            default:
                r = os.SetSized(oid, input, static_cast<uint32_t>(length));
                break;
        }
        if (r.pending && !r.completed) __builtin_trap();
        if (r.bytesWritten > length || r.bytesRead > length) __builtin_trap();
        if (r.bytesNeeded > 65535 + 4) __builtin_trap();
    } else {
        // ostrel's table over the view: a heap block of exactly the buffer's length.
        const VENDOR_OID_ENTRY& row = ZEV_N5_VENDOR_OID_LIST[data[0] % ZEV_N5_VENDOR_OID_COUNT];
        uint8_t* buffer = length != 0 ? static_cast<uint8_t*>(std::malloc(length)) : nullptr;
        if (buffer != nullptr) {
            std::memset(buffer, 0, length);
            if (!input.empty()) std::memcpy(buffer, input.data(), input.size());
        }
        ULONG written = 0;
        ULONG read = 0;
        ULONG needed = 0;
        VENDOR_OID_REQUEST v{};
        v.PortNumber = 0;
        v.Oid = row.OID;
        v.bQueryRequest = (how & 3) == 0;
        v.InformationBuffer = buffer;
        v.InformationBufferLength = static_cast<ULONG>(length);
        v.pBytesWritten = &written;
        v.pBytesRead = &read;
        v.pBytesNeeded = &needed;
        const NDIS_STATUS s = ProcessZEVOIDRequestN5(pAd, &v);
        if (s == NDIS_STATUS_PENDING) __builtin_trap();  // nothing pends at PASSIVE_LEVEL
        if (written > length || read > length || needed > 65535 + 4) __builtin_trap();
        std::free(buffer);
    }
    pPort->PortType = savedType;
    pPort->PortSubtype = savedSubtype;
    if ((how & 0x80) != 0) {
        wsc.AsExtreg = savedAsExtreg;
        wsc.WscConfigMode = savedConfigMode;
        wsc.WscState = savedState;
    }
    kxfuzz::FuzzHost()->Run(kxsim::Ms(1));
    kxfuzz::ReplaceGoneAdapter("vendor_oid_fuzz");
    kxfuzz::ForgetChipHistory();
    return 0;
}
