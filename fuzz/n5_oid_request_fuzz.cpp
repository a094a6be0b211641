// libFuzzer target: ostrel's request dispatcher for the standard requests (the general, 802.3 and legacy
// 802.11 rows of the OID table, ProcessNdis5OIDRequest behind the NDIS 5.1 query and set handlers), as the
// NDIS 5.1 operating system issues them (host/ndis5_os) to an adapter brought up once over the emulated
// chip (n5_host_world.h).
//
// Input: byte 0 chooses the row (modulo 68); byte 1 bit 0 a set (else a query), bits 1-2 the buffer's
// length against the data (0 exactly the data, 1 longer by byte 2, 2 shorter by byte 2, 3 byte 2 times 16
// whatever the data); the rest is the data (a query's buffer is zeroed, as the system hands it over). The
// buffer is a heap block of exactly its length. The target traps when a request reports more bytes written
// or read than the buffer holds, an implausible count needed, or a pended request that never completes, on a
// bug the simulated kernel caught and, at the end of the run, when the halt leaves pool blocks behind.
//
// State between inputs: the adapter keeps what earlier requests set (its mode, keys, a scan or connection
// they started), as under a real operating system; virtual time runs after each request so that the work
// it started ends within its input. A fault that needs such state shows with the inputs run before it (the
// run's own order); the logs of the chip, the firmware and NDIS are emptied after each input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/oid/oid_table.h"
#include "fuzz/n5_host_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    kxhost::Ndis51Os& os = kxfuzz::N5Os();
    static const bool waitSet = [&] {
        os.SetRequestWait(kxsim::Sec(30));
        return true;
    }();
    (void)waitSet;
    const NDIS_OID oid = ZEV_SUPPORT_N5_OID_LIST[data[0] % ZEV_SUPPORT_N5_OID_COUNT].OID;
    const uint8_t how = data[1];
    const size_t arg = data[2];
    std::vector<uint8_t> input(data + 3, data + size);
    if (input.size() > 4096) input.resize(4096);
    size_t length = input.size();
    switch ((how >> 1) & 3) {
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
    input.resize(length, 0);
    const kxhost::N51Result r = (how & 1) != 0 ? os.Set(oid, input) : os.Query(oid, static_cast<uint32_t>(length));
    if (r.pending && !r.completed) __builtin_trap();
    if (r.bytesDone > length) __builtin_trap();
    if (r.bytesNeeded > (1u << 20)) __builtin_trap();
    kxfuzz::N5Host()->Run(kxsim::Ms(2));
    kxfuzz::N5CheckNoBugs();
    kxfuzz::N5ForgetHistory();
    return 0;
}
