// The operating system's readers of a miniport's status indications (host/os_connect, host/os_timeline):
// any bytes as an association completion's parameters, read for the supplicant (the access point's address,
// the request's and the beacon's security elements at the offsets the record names, the group cipher), and
// as each status the timeline describes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/os_connect.h"
#include "host/os_supplicant.h"
#include "host/os_timeline.h"
#include "platform/ndis/dot11_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    size_t total = 0;
    for (bool wpa1 : {false, true}) {
        kxhost::OsSupplicantConfig c;
        c.wpa1 = wpa1;
        if (kxhost::ApplyAssociation(bytes, &c)) total += c.ownIe.size() + c.apIe.size() + c.group;
    }
    for (NDIS_STATUS code : {NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION, NDIS_STATUS_DOT11_CONNECTION_COMPLETION,
                             NDIS_STATUS_DOT11_ROAMING_START, NDIS_STATUS_DOT11_ROAMING_COMPLETION,
                             NDIS_STATUS_DOT11_DISASSOCIATION, NDIS_STATUS_DOT11_TKIP_MIC_FAILURE}) {
        kxsim::StatusIndicationRecord r{};
        r.code = code;
        r.buffer = bytes;
        total += kxhost::DescribeIndication(r).size();
    }
    return static_cast<int>(total & 0);
}
