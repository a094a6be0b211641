// The connection-control machine's scan request: an operating-system scan request (a DOT11_SCAN_REQUEST_V2)
// becomes the sync machine's 156-byte scan record, with the request's SSIDs (at most four) and its extra
// probe-request elements kept on the port until the scan ends. Runs inside the MLME handler.
#include <cstring>

#include "driver/frame/platform_memory.h"
#include "driver/mlme/sync.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kScanRequestFixedLen = 60;
constexpr ULONG kScanRequestBufferOffset = 56;
constexpr ULONG kSsidEntryLen = 36;
constexpr ULONG kScanForcedBit = 0x80000000;
constexpr ULONG kP2pGroupOperating = 29;  // P2PConnectState above it: the port operates a group as owner
constexpr UCHAR P2P_SEARCH_COMMAND = 3;
constexpr UCHAR P2P_LISTEN_COMMAND = 6;
constexpr ULONG kAdditionalIeTag = KxTag("27KX");

ULONG ReadUlong(const UCHAR* p) {
    ULONG v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Keeps the request's extra probe-request elements on the port (replacing earlier ones), when they lie
// inside the message.
void StoreAdditionalIEs(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem) {
    const ULONG offset = ReadUlong(Elem->Msg + 48);
    const ULONG length = ReadUlong(Elem->Msg + 52);
    if (length == 0) return;
    if (static_cast<ULONGLONG>(kScanRequestBufferOffset) + offset + length > Elem->MsgLen) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_MLME, "%s: extra elements (%u at %u) outside the request\n", __func__,
                 length, offset);
        return;
    }
    if (pPort->AdditionalIEData != nullptr) {
        PlatformFreeMemory(pPort->AdditionalIEData, pPort->AdditionalIEDataLength);
        pPort->AdditionalIEData = nullptr;
        pPort->AdditionalIEDataLength = 0;
    }
    PVOID p = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(pAd, &p, length, kAdditionalIeTag)) || p == nullptr) return;
    std::memcpy(p, Elem->Msg + kScanRequestBufferOffset + offset, length);
    pPort->AdditionalIEData = static_cast<PUCHAR>(p);
    pPort->AdditionalIEDataLength = length;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "The Additional IE length = %u!!\n", length);
}

}  // namespace

void MlmeCntlOidScanProc(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = Elem->PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[Elem->PortNumber] : nullptr;
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "===>MLME: MlmeCntlOidScanProc\n");
    MLME_SCAN_REQ_STRUCT req{};
    req.BssType = 3;
    req.ScanType = SCAN_ACTIVE;
    if (Elem->MsgLen >= kScanRequestFixedLen) {
        const ULONG bssType = ReadUlong(Elem->Msg + 0);
        const ULONG scanType = ReadUlong(Elem->Msg + 12) & ~kScanForcedBit;
        const ULONG ssidOffset = ReadUlong(Elem->Msg + 20);
        const ULONG ssidCount = ReadUlong(Elem->Msg + 24);
        req.BssType = static_cast<UCHAR>(bssType);
        if (scanType == 1 || scanType == 3) {
            ULONG n = 0;
            for (ULONG i = 0; i < ssidCount && i < MAX_NUM_OF_SCAN_SSIDS; i++) {
                const ULONGLONG at = static_cast<ULONGLONG>(kScanRequestBufferOffset) + ssidOffset + kSsidEntryLen * i;
                if (at + kSsidEntryLen > Elem->MsgLen) break;  // the array must lie inside the message
                const ULONG len = ReadUlong(Elem->Msg + at);
                if (len > MAX_LEN_OF_SSID) break;
                req.Ssids[i].uSSIDLength = len;
                std::memcpy(req.Ssids[i].ucSSID, Elem->Msg + at + 4, len);
                n = i + 1;
            }
            req.NumOfSsids = n;
        } else {
            req.ScanType = scanType == 2 ? SCAN_PASSIVE : SCAN_ACTIVE;
            req.NumOfSsids = 1;
        }
        UCHAR& disco = pPort->P2PCfg.P2PDiscoProvState;
        if (disco == P2P_SEARCH_COMMAND || disco == P2P_LISTEN_COMMAND) {
            req = MLME_SCAN_REQ_STRUCT{};
            req.BssType = 3;
            req.ScanType = SCAN_P2P;
            disco = disco == P2P_SEARCH_COMMAND ? P2P_SEARCH : P2P_LISTEN;
        } else if (req.NumOfSsids == 0) {
            req.BssType = 3;
            req.ScanType = SCAN_ACTIVE;
        }
        StoreAdditionalIEs(pAd, pPort, Elem);
    }
    if (pPort->P2PCfg.P2PConnectState > kP2pGroupOperating && P2pActionMlmeCntlOidScanProc(pAd, pPort, &req)) {
        KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        return;
    }
    pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_SYNC, KX2_MLME_SCAN_REQ, sizeof(req), &req);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_MLME, "<====MLME: MlmeCntlOidScanProc\n");
}
