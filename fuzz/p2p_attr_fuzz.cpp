// libFuzzer target: outside input of the Wi-Fi Direct core on a fresh adapter (mlme_fuzz_world.h, an idle
// station). The first input byte chooses: bit 0 a client in operation (else a group owner), bit 1 software
// absence timers allowed, bits 2-3 the group owner's entry's last Notice of Absence index (0, 1, 5, 255).
// The rest, in a block of exactly its length, goes (1) as a Notice of Absence attribute to the client's
// adoption, (2) as the utility's persistent-table buffer, whose entries are then loaded into the port one by
// one, and (3) as peer and discovery addresses into the tables. Every length the port and the tables keep
// must stay within its field, and the counts within their tables.
#include <cstddef>
#include <cstdint>

#include "fuzz/mlme_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    kxfuzz::MlmeWorld w;
    if (!w.Start(kxfuzz::WorldState::Station)) __builtin_trap();
    PADAPTER pAd = w.pAd;
    PPORT pPort = w.pPort;
    P2pInitConfig(pAd);
    P2P_CFG& c = pPort->P2PCfg;
    c.P2PConnectState = (sel & 1) ? P2P_I_AM_CLIENT_OP : P2P_I_AM_GO_OP;
    if (sel & 2) pPort->CommonCfg.P2pControl |= P2P_CONTROL_ENABLE_SW_NOA;
    PMAC_TAB_ENTRY go = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    static const UCHAR kIndex[4] = {0, 1, 5, 255};
    if (go != nullptr) go->P2pInfo.NoAIndex = kIndex[(sel >> 2) & 3];
    const kxfuzz::ExactCopy in(data + 1, size - 1);
    const UCHAR* b = in.bytes.get();
    const ULONG n = static_cast<ULONG>(in.length);

    if (go != nullptr) P2pUpdateNoASchedule(pAd, pPort, go, b, n);
    if (c.CTWindows != 0 && n < 5) __builtin_trap();  // a CT window only from an attribute that carries one

    const BOOLEAN taken = P2pPerstTabSet(pAd, b, n);
    if (taken && n != sizeof(P2P_PERSISTENT_TABLE_BUFFER)) __builtin_trap();
    if (pAd->pP2pCtrll->PerstNumber > MAX_P2P_TABLE_SIZE) __builtin_trap();
    for (UCHAR i = 0; i <= MAX_P2P_TABLE_SIZE; ++i) {
        P2pCopyPerstEntryToCfg(pAd, pPort, i);
        if (c.SsidLength > sizeof(c.SSID) || c.GoPassphraseLen > sizeof(c.GoPassphrase)) __builtin_trap();
        if (pPort->PortCfg.DesiredSSID.uSSIDLength > sizeof(c.SSID)) __builtin_trap();
    }

    for (ULONG at = 0; at + 7 <= n; at += 7) {
        const UCHAR* addr = b + at;
        // The SSID is the input from the record on, as long as the record's last byte says (within the input).
        const UCHAR ssidLen = static_cast<UCHAR>(b[at + 6] < n - at ? b[at + 6] : n - at);
        const UCHAR i = P2pGroupTabInsert(pAd, addr, b[at + 6] % 40, addr, ssidLen);
        if (i != P2P_NO_ENTRY && i >= MAX_P2P_GROUP_SIZE) __builtin_trap();
        const UCHAR d = P2pDiscoTabInsert(pAd, addr, addr, addr, ssidLen);
        if (d != P2P_NO_ENTRY && d >= MAX_P2P_DISCOVERY_SIZE) __builtin_trap();
        if (d != P2P_NO_ENTRY) pAd->pP2pCtrll->P2PTable.DiscoEntry[d].Valid = 1;
        UCHAR list[8];
        const UCHAR s = P2pDiscoTabSearch(pAd, nullptr, addr, list);
        if (s != P2P_NO_ENTRY && s >= MAX_P2P_DISCOVERY_SIZE) __builtin_trap();
        if (b[at] & 0x80) P2pGroupTabDelete(pAd, static_cast<UCHAR>(b[at + 1] % 40), addr);
    }
    UCHAR occupied = 0;
    for (const auto& e : pAd->pP2pCtrll->P2PTable.Client) {
        occupied = static_cast<UCHAR>(occupied + (e.P2pClientState != P2PSTATE_NONE));
        if (e.SsidLen > sizeof(e.Ssid)) __builtin_trap();
    }
    if (occupied != pAd->pP2pCtrll->ClientNumber) __builtin_trap();
    for (const auto& e : pAd->pP2pCtrll->P2PTable.DiscoEntry)
        if (e.SsidLen > sizeof(e.Ssid)) __builtin_trap();

    w.Pump();
    P2pStopNoA(pAd, go);
    w.Finish();
    return 0;
}
