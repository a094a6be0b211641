// libFuzzer target: beacons and probe responses through MlmeSyncPeerBeaconAndProbeRspSanity and its second
// pass. Input: a state byte (see sanity_fuzz_world.h), the channel of reception, then the frame. The four
// element buffers are exactly as large as the parser is told they are.
#include "fuzz/sanity_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    kxfuzz::SanityWorld& w = kxfuzz::Prepare(data[0]);
    const kxfuzz::ExactCopy frame(data + 2, size - 2);
    std::unique_ptr<UCHAR[]> vie(new UCHAR[MAX_VIE_LEN]);
    std::unique_ptr<UCHAR[]> bcnWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> rspWsc(new UCHAR[MAX_WSC_IE_LEN]);
    std::unique_ptr<UCHAR[]> vendor5(new UCHAR[MAX_VENDOR5_IE_LEN]);
    PEER_BEACON_FIELDS f{};
    f.pVarIE = vie.get();
    f.pBcnWscIE = bcnWsc.get();
    f.pProbeRspWscIE = rspWsc.get();
    f.pVendor5IE = vendor5.get();
    const BOOLEAN ok =
        MlmeSyncPeerBeaconAndProbeRspSanity(w.ad.get(), w.port.get(), frame.bytes.get(), frame.length, data[1], &f);
    if (f.VarIELen >= MAX_VIE_LEN || f.BcnWscIELen > MAX_WSC_IE_LEN || f.ProbeRspWscIELen > MAX_WSC_IE_LEN ||
        f.SsidLen > MAX_LEN_OF_SSID || f.SupRateLen > MAX_LEN_OF_SUPPORTED_RATES ||
        f.ExtRateLen > MAX_LEN_OF_SUPPORTED_RATES)
        __builtin_trap();
    if (ok && !MlmeChannelInList(w.ad.get(), f.Channel)) __builtin_trap();
    const QOS_CAPABILITY_PARM& q = f.QosCapability;
    if (q.bValid > 1 || q.EdcaUpdateCount > 15 || q.bQAck > 1 || q.bQueueRequest > 1 || q.bTxopRequest > 1)
        __builtin_trap();
    UCHAR obss[OVERLAP_BSS_SCAN_PARM_LEN];
    UCHAR regClass;
    MlmeSyncPeerBeaconAndProbeRspSanity2(w.ad.get(), frame.bytes.get(), frame.length, obss, &regClass);
    return 0;
}
