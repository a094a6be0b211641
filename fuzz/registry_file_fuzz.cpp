// libFuzzer target: a registry file as a user writes it, through the host's parser (ParseRegistryText) into
// the adapter's key, then the driver's read of the key at initialisation (NdisInitNICReadRegParameters and
// its post-processing), a short run with what it set, the registry listing and the halt. The input is the
// file's text; the parser is handed a string of exactly its length. The target traps when a value the driver
// derives from the key lies outside its field (a vendor description, WPS device name or SSID restriction
// longer than its capacity, a channel list longer than its table), on a leak and on a bug the simulated kernel caught.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/frame/nic_cfg.h"
#include "driver/frame/port.h"
#include "fuzz/host_bring_up.h"
#include "host/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kxhost::RegistryFile file = kxhost::ParseRegistryText(text);
    kxfuzz::BringUpOnce([&](kxhost::Host& host) { host.SetRegistry(file); },
                        [&](kxhost::Host& host, PADAPTER pAd) {
                            if (pAd == nullptr) __builtin_trap();  // no value of the key fails the read
                            if (pAd->pNicCfg->VendorDescLength > sizeof(pAd->pNicCfg->VendorDesc)) __builtin_trap();
                            if (pAd->WPSDevNameLen > sizeof(pAd->WPSDevName)) __builtin_trap();
                            if (pAd->GreywingSsid.SsidLength > sizeof(pAd->GreywingSsid.Ssid)) __builtin_trap();
                            // The channel list built from the country regions the key chose.
                            if (pAd->HwCfg.ChannelListNum > MAX_NUM_OF_CHANNELS) __builtin_trap();
                            // The listing reads the key as the driver does.
                            (void)kxhost::RegistryListing(host.AdapterHandle(), &file);
                        },
                        kxsim::Ms(50));
    return 0;
}
