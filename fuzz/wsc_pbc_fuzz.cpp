// libFuzzer target: the WPS push-button choice over scan results. Up to eight beacons or probe responses go
// through the frame checks into ScanTab (as the sync machine stores what a scan heard), then the enrollee's
// search for access points in push-button mode (WscPBCModeAPSearch: the WSC element of each entry read for
// its device password ID, version 2, Selected Registrar, UUID-E and authorised addresses; entries of one
// UUID-E counted once) and the push-button decision's sort (WscPBCBssTableSort, with the preferred band).
//
// Input: byte 0 the world's state (sanity_fuzz_world.h), byte 1 the preferred band (bits 0-1, modulo 3);
// then records of a channel byte, a 16-bit little-endian length and the frame (cut to the bytes left). The
// target traps when the search names an entry outside the scan table, names one while it kept other
// candidates, or keeps more candidates than the scan table has or one not in it, and when the sort's table
// holds an entry that is not in the scan table or more entries than it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/mlme/bss_table.h"
#include "driver/wps/wps.h"
#include "fuzz/sanity_fuzz_world.h"

namespace {

constexpr int kMaxFrames = 8;

bool InScanTable(const BSS_TABLE& scan, const BSS_ENTRY& e) {
    const ULONG n = scan.BssNr <= MAX_LEN_OF_BSS_TABLE ? scan.BssNr : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < n; ++i)
        if (std::memcmp(scan.BssEntry[i].Bssid, e.Bssid, MAC_ADDR_LEN) == 0 && scan.BssEntry[i].Channel == e.Channel)
            return true;
    return false;
}

// Stores one frame the checks accept in ScanTab, as the sync machine does.
void Store(ADAPTER* pAd, PORT* pPort, const uint8_t* data, size_t size, UCHAR channel) {
    const kxfuzz::ExactCopy frame(data, size);
    std::unique_ptr<UCHAR[]> vie(new UCHAR[MAX_VIE_LEN]);
    std::unique_ptr<UCHAR[]> bcnWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> rspWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> vendor5(new UCHAR[MAX_VENDOR5_IE_LEN]);
    PEER_BEACON_FIELDS f{};
    f.pVarIE = vie.get();
    f.pBcnWscIE = bcnWsc.get();
    f.pProbeRspWscIE = rspWsc.get();
    f.pVendor5IE = vendor5.get();
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, frame.bytes.get(), frame.length, channel, &f)) return;
    (void)BssTableSetEntry(pAd, pPort, &pAd->ScanTab, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod, &f.CfParm,
                           f.AtimWin, f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen,
                           &f.HtCapability, &f.VhtCapability, &f.VhtOpInfo, &f.AddHtInfo, f.HtCapabilityLen,
                           f.AddHtInfoLen, f.NewExtChannelOffset, f.Channel, -40, f.TimeStamp, &f.EdcaParm, nullptr,
                           &f.QbssLoad, f.BcnWscIELen, bcnWsc.get(), f.ProbeRspWscIELen, rspWsc.get(), f.VarIELen,
                           vie.get(), FALSE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0]);
    ADAPTER* pAd = w.ad.get();
    PORT* pPort = w.port.get();
    pPort->CurrentAddress[0] = 0x02;
    pPort->CurrentAddress[5] = 0x42;
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscConfigMode = WSC_ENROLLEE;
    wsc.WscMode = WSC_PBC_MODE;
    wsc.PreferredWpsApPhyType = static_cast<UCHAR>((data[1] & 3) % 3);
    size_t at = 2;
    for (int n = 0; n < kMaxFrames && at + 3 <= size; ++n) {
        const UCHAR channel = data[at];
        size_t len = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (len > size - at) len = size - at;
        Store(pAd, pPort, data + at, len, channel);
        at += len;
    }
    const BSS_TABLE& scan = pAd->ScanTab;
    if (scan.BssNr > MAX_LEN_OF_BSS_TABLE) __builtin_trap();

    ULONG index = 0;
    WscPBCModeAPSearch(pAd, pPort, &pAd->ScanTab, &index);
    if (wsc.WscBssTab.BssNr > scan.BssNr) __builtin_trap();
    if (index != BSS_NOT_FOUND && (index >= scan.BssNr || wsc.WscBssTab.BssNr != 1)) __builtin_trap();
    for (ULONG i = 0; i < wsc.WscBssTab.BssNr; ++i)
        if (!InScanTable(scan, wsc.WscBssTab.BssEntry[i])) __builtin_trap();

    static BSS_TABLE sorted;
    const ULONG count = WscPBCBssTableSort(pAd, pPort, &sorted);
    if (sorted.BssNr > scan.BssNr || count > sorted.BssNr) __builtin_trap();
    for (ULONG i = 0; i < sorted.BssNr; ++i)
        if (!InScanTable(scan, sorted.BssEntry[i])) __builtin_trap();
    return 0;
}
