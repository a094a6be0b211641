// libFuzzer target: the BSS table's reading of outside input. Input: a state byte (see
// sanity_fuzz_world.h), the channel of reception, the signal, then the bytes. As a beacon or probe
// response they go through the frame checks, into ScanTab (twice: insertion, then refresh) and through
// candidate selection; as a raw element block they go through BssCipherParse and, as a WSC element, through
// the WSC attribute reader, each in a block of exactly its length.
#include "driver/mlme/bss_table.h"
#include "driver/wps/wps.h"
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0]);
    const kxfuzz::ExactCopy frame(data + 3, size - 3);
    const CHAR rssi = static_cast<CHAR>(data[2]);
    std::unique_ptr<UCHAR[]> vie(new UCHAR[MAX_VIE_LEN]);
    std::unique_ptr<UCHAR[]> bcnWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> rspWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> vendor5(new UCHAR[MAX_VENDOR5_IE_LEN]);
    PEER_BEACON_FIELDS f{};
    f.pVarIE = vie.get();
    f.pBcnWscIE = bcnWsc.get();
    f.pProbeRspWscIE = rspWsc.get();
    f.pVendor5IE = vendor5.get();
    ADAPTER* pAd = w.ad.get();
    PORT* pPort = w.port.get();
    if (MlmeSyncPeerBeaconAndProbeRspSanity(pAd, pPort, frame.bytes.get(), frame.length, data[1], &f)) {
        for (UCHAR update = 0; update < 2; ++update) {
            const ULONG idx = BssTableSetEntry(
                pAd, pPort, &pAd->ScanTab, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod, &f.CfParm, f.AtimWin,
                f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate, f.ExtRateLen, &f.HtCapability, &f.VhtCapability,
                &f.VhtOpInfo, &f.AddHtInfo, f.HtCapabilityLen, f.AddHtInfoLen, f.NewExtChannelOffset, f.Channel, rssi,
                f.TimeStamp, &f.EdcaParm, nullptr, &f.QbssLoad, f.BcnWscIELen, bcnWsc.get(), f.ProbeRspWscIELen,
                rspWsc.get(), f.VarIELen, vie.get(), update);
            // A network the table will not hold (a group-addressed BSSID, a full table) is refused, never
            // given a slot past the table.
            if (idx == BSS_NOT_FOUND) {
                if ((f.Bssid[0] & 1) == 0 && pAd->ScanTab.BssNr < MAX_LEN_OF_BSS_TABLE) __builtin_trap();
                break;
            }
            if (idx >= MAX_LEN_OF_BSS_TABLE) __builtin_trap();
            const BSS_ENTRY& e = pAd->ScanTab.BssEntry[idx];
            if (e.SsidLen > MAX_LEN_OF_SSID || e.IeDataLen > MAX_VIE_LEN || e.BeaconWscIeLen > MAX_WSC_IE_LEN ||
                e.ProbeRspWscIeLen > MAX_WSC_IE_LEN || e.HtCapabilityLen > SIZE_HT_CAP_IE)
                __builtin_trap();
        }
        pPort->PortCfg.AuthMode = (data[0] >> 4) & 0x7;
        pPort->PortCfg.WepStatus = (data[0] & 0x08) ? DOT11_CIPHER_ALGO_CCMP : DOT11_CIPHER_ALGO_WEP;
        pPort->AcceptAnyBSSID = TRUE;
        pAd->StaCfg.BssType = f.BssType;
        BssTableSsidSort(pAd, pPort, &pPort->MlmeAux.SsidBssTab, f.Ssid, (data[0] & 0x40) ? 0 : f.SsidLen);
        if (pPort->MlmeAux.SsidBssTab.BssNr > 1) __builtin_trap();
    }
    static BSS_ENTRY raw;
    raw = BSS_ENTRY{};
    raw.Privacy = data[0] & 1;
    raw.BssType = (data[0] & 2) ? 2 : 1;
    raw.IeDataLen = static_cast<USHORT>(frame.length < MAX_VIE_LEN ? frame.length : MAX_VIE_LEN);
    if (raw.IeDataLen != 0) std::memcpy(raw.IeData, frame.bytes.get(), raw.IeDataLen);
    BssCipherParse(&raw);
    UCHAR version2 = 0;
    UCHAR locked = 0;
    WscReadApAttributes(frame.bytes.get(), frame.length, &version2, &locked);
    return 0;
}
