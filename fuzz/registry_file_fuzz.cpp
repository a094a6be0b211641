// libFuzzer target: a registry file as a user writes it, through the host's parser (ParseRegistryText) into
// the adapter's key, then the driver's read of the key that its initialize handler makes
// (NdisInitNICReadRegParameters with its post-processing) on the adapter brought up once (host_bring_up.h),
// the PHY mode applied as the handler applies it at its end (the channel list), and the registry listing. The input is
// the file's text; the parser is handed a string of exactly its length. The target traps when the read fails (no value
// of the key fails it), when a value the driver derives from the key lies outside its field (a vendor description, WPS
// device name or SSID restriction longer than its capacity, a channel list longer than its table), on a bug the
// simulated kernel caught and, at the end of the run, on a leak.
//
// State between inputs: the key holds exactly the input's values (they are removed at its end), and every row of the
// registry table is read from the key or takes its default, so the values the read sets do not depend on earlier
// inputs. The few fields that the post-processing sets only on some conditions (the port's subtype, the addresses, the
// desired HT and VHT switches) are put back to their values after the bring-up before each read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/registry.h"
#include "driver/sta/phy_mode.h"
#include "fuzz/host_bring_up.h"
#include "host/registry_file.h"
#include "platform/ndis/ndis_host.h"

namespace {

struct Baseline {
    ULONG portSubtype;
    UCHAR current[MAC_ADDR_LEN];
    UCHAR portCurrent[MAC_ADDR_LEN];
    decltype(COMMON_CFG::DesiredHtPhy) ht;
    decltype(COMMON_CFG::DesiredVhtPhy) vht;
};

Baseline TakeBaseline(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    Baseline b{};
    b.portSubtype = pPort->PortSubtype;
    std::memcpy(b.current, pAd->CurrentAddress, MAC_ADDR_LEN);
    std::memcpy(b.portCurrent, pPort->CurrentAddress, MAC_ADDR_LEN);
    b.ht = pPort->CommonCfg.DesiredHtPhy;
    b.vht = pPort->CommonCfg.DesiredVhtPhy;
    return b;
}

void PutBack(PADAPTER pAd, const Baseline& b) {
    PPORT pPort = pAd->PortList[0];
    pPort->PortSubtype = b.portSubtype;
    std::memcpy(pAd->CurrentAddress, b.current, MAC_ADDR_LEN);
    std::memcpy(pPort->CurrentAddress, b.portCurrent, MAC_ADDR_LEN);
    pPort->CommonCfg.DesiredHtPhy = b.ht;
    pPort->CommonCfg.DesiredVhtPhy = b.vht;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PADAPTER pAd = kxfuzz::LiveAdapter();
    static const Baseline baseline = TakeBaseline(pAd);
    const NDIS_HANDLE key = kxfuzz::FuzzHost()->AdapterHandle();

    const std::string text(reinterpret_cast<const char*>(data), size);
    const kxhost::RegistryFile file = kxhost::ParseRegistryText(text);
    kxhost::ApplyRegistryFile(key, file);

    PutBack(pAd, baseline);
    if (NdisInitNICReadRegParameters(pAd) != NDIS_STATUS_SUCCESS) __builtin_trap();  // no value fails the read
    if (pAd->pNicCfg->VendorDescLength > sizeof(pAd->pNicCfg->VendorDesc)) __builtin_trap();
    if (pAd->WPSDevNameLen > sizeof(pAd->WPSDevName)) __builtin_trap();
    if (pAd->GreywingSsid.SsidLength > sizeof(pAd->GreywingSsid.Ssid)) __builtin_trap();
    // The PHY mode the key chose, as the initialize handler applies it at its end (the channel list).
    PPORT pPort = pAd->PortList[0];
    MlmeInfoSetPhyMode(pAd, pPort, pPort->CommonCfg.PhyMode, TRUE);
    // The channel list built from the country regions the key chose.
    if (pAd->HwCfg.ChannelListNum > MAX_NUM_OF_CHANNELS) __builtin_trap();
    // The listing reads the key as the driver does.
    (void)kxhost::RegistryListing(key, &file);
    // The key empty again: what the input allocated is freed within it.
    for (const kxhost::RegistryValue& v : file.values)
        kxsim::NdisHostRemoveConfig(key, std::u16string(v.name.begin(), v.name.end()));
    kxfuzz::CheckNoBugs();
    kxfuzz::ForgetChipHistory();
    return 0;
}
