// libFuzzer target: a bulk-in buffer of received frames through the whole receive path of the shared core
// (unit walk, checks, reassembly, MLME queue). The input's first four bytes choose the adapter and port
// state (monitor mode, cipher, duplicate check, safe mode, PMF, connection, driver handshake, WPS state);
// the rest is the buffer, held in a block of exactly its length so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/datapath/recv_fw.h"
#include "driver/datapath/rx_cfg.h"
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace {

const UCHAR kSta[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kAp[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};

struct World {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<HIF_CFG> hif = std::make_unique<HIF_CFG>();
    std::unique_ptr<RX_CFG> rx = std::make_unique<RX_CFG>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
};

World& TheWorld() {
    static World* w = [] {
        kxsim::KernelStart(1);
        kxsim::TraceSetKeepLevel(0);
        auto* world = new World();
        ADAPTER* pAd = world->ad.get();
        std::memset(static_cast<void*>(pAd), 0, sizeof(ADAPTER));
        std::memset(static_cast<void*>(world->port.get()), 0, sizeof(PORT));
        pAd->pHifCfg = world->hif.get();
        pAd->pRxCfg = world->rx.get();
        PPORT pPort = world->port.get();
        pAd->PortList[0] = pPort;
        pAd->NumberOfPorts = 1;
        pPort->pAd = pAd;
        NdisInitializeEvent(&pAd->WaitFWEvent);
        MlmeQueueInitialize(&pAd->Mlme.Queue);
        pAd->Mlme.HandlerRunning = TRUE;  // messages stay queued
        NdisAllocateSpinLock(&pPort->BATable.BATabLock);
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        MacTableInsertEntry(pAd, pPort, kAp, TRUE);
        return world;
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    World& w = TheWorld();
    ADAPTER* pAd = w.ad.get();
    PPORT pPort = w.port.get();
    std::memset(static_cast<void*>(w.rx.get()), 0, sizeof(RX_CFG));
    MlmeQueueReset(&pAd->Mlme.Queue);
    const uint8_t a = data[0], b = data[1];
    pAd->StaCfg.BssType = (a & 0x01) ? 3 : 1;
    static const ULONG kCiphers[4] = {DOT11_CIPHER_ALGO_NONE, DOT11_CIPHER_ALGO_TKIP, DOT11_CIPHER_ALGO_CCMP,
                                      DOT11_CIPHER_ALGO_WEP};
    pPort->PortCfg.WepStatus = kCiphers[(a >> 1) & 3];
    pPort->RxCheckDupFrame = (a >> 3) & 1;
    pPort->bSafeModeEnabled = (a >> 4) & 1;
    pAd->PmfCfg.RSNCapability = (a & 0x20) ? 0x80 : 0;
    pPort->PortCfg.ApRsnCapability = (a & 0x20) ? 0x80 : 0;
    pAd->StaCfg.PortSecured = (a & 0x40) ? 1 : 2;
    pAd->StaCfg.WpaState = (a >> 7) & 1;  // the driver's own supplicant takes EAPOL frames
    pPort->OpStatusFlags = (b & 1) ? (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED) : 0;
    pPort->WscControl.WscState = (b >> 1) & 7;
    pPort->PortCfg.PacketFilter = (b & 0x10) ? 0x20 : 0x0B;
    pPort->bExcludeUnencrypted = (b >> 5) & 1;
    w.rx->bQueueEAPOL = (b >> 6) & 1;
    pPort->bQueueEapIdentity = (b >> 7) & 1;
    pAd->pHifCfg->PktCmdSequence = data[2];
    pPort->bActive = TRUE;
    std::memcpy(pPort->CurrentAddress, kSta, 6);
    std::memcpy(pPort->PortCfg.Bssid, kAp, 6);
    for (auto& k : pPort->SharedKey) k.CipherAlg = data[3] & 7;

    const size_t n = size - 4;
    std::unique_ptr<UCHAR[]> buffer(new UCHAR[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(buffer.get(), data + 4, n);
    PRX_CONTEXT pRx = &pAd->pHifCfg->RxContext[0];
    pRx->TransferBuffer = buffer.get();
    pRx->BufferSize = static_cast<ULONG>(n);
    pRx->TransferBufferLength = static_cast<ULONG>(n);
    pRx->ReadPosition = 0;
    pRx->InUse = 0;
    pRx->Index = 0;
    pRx->Readable = 1;
    pRx->pAd = pAd;
    RecvProcessRxContext(pAd, 0);
    pRx->TransferBuffer = nullptr;
    return 0;
}
