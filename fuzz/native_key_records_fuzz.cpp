// The native Wi-Fi key records as the key requests hand them to the installers: any bytes as one
// DOT11_CIPHER_DEFAULT_KEY_VALUE or as a DOT11_BYTE_ARRAY of key-mapping records, installed into an adapter
// the host brought up over the emulated chip. The input's first byte chooses the shape: bit 0 a key-mapping
// array (else a default key), bit 1 the access-point branch (else the station's), bit 2 a station associated
// with the access point whose address the seeds name (else idle). The rest is the record, held in a block of
// exactly its length so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "driver/oid/native_key_records.h"
#include "driver/softap/mac_table.h"
#include "fuzz/host_fuzz_world.h"
#include "host/host.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace {

// The access point the seeds' key-mapping records name.
constexpr UCHAR kAp[MAC_ADDR_LEN] = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x01};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    PADAPTER pAd = static_cast<PADAPTER>(kxfuzz::FuzzHost()->AdapterContext());
    PPORT pPort = pAd->PortList[0];
    const uint8_t shape = data[0];
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    if (pAp != nullptr) std::memcpy(pAp->Addr, kAp, MAC_ADDR_LEN);
    if (shape & 0x04) {
        std::memcpy(pPort->PortCfg.Bssid, kAp, MAC_ADDR_LEN);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    } else {
        std::memset(pPort->PortCfg.Bssid, 0, MAC_ADDR_LEN);
        pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED);
    }
    const size_t n = size - 1;
    std::unique_ptr<UCHAR[]> record(new UCHAR[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(record.get(), data + 1, n);
    const BOOLEAN sta = (shape & 0x02) ? FALSE : TRUE;
    if (shape & 0x01) {
        (void)N6InstallKeyMappingRecords(pAd, pPort, record.get(), static_cast<ULONG>(n), sta);
    } else {
        (void)N6InstallDefaultKeyRecord(pAd, pPort, record.get(), static_cast<ULONG>(n), sta);
    }
    // Whatever the installers queued runs before the next input.
    kxsim::RunFor(kxsim::Ms(1));
    kxfuzz::ForgetChipHistory();
    return 0;
}
