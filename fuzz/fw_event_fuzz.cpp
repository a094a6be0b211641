// libFuzzer target: firmware events through the event reader. The input's first three bytes choose the
// adapter state the handlers look at (dozing, beacon type, current sequence, a beaconing port); the rest is
// the bulk-in buffer, held in a block of exactly its length so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/datapath/recv_fw.h"
#include "driver/frame/port.h"
#include "driver/usb/hif_cfg.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace {

struct World {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<HIF_CFG> hif = std::make_unique<HIF_CFG>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
};

World& TheWorld() {
    static World* w = [] {
        kxsim::KernelStart(1);
        kxsim::TraceSetKeepLevel(0);
        return new World();
    }();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    World& w = TheWorld();
    ADAPTER* pAd = w.ad.get();
    std::memset(static_cast<void*>(pAd), 0, sizeof(ADAPTER));
    std::memset(static_cast<void*>(w.hif.get()), 0, sizeof(HIF_CFG));
    std::memset(static_cast<void*>(w.port.get()), 0, sizeof(PORT));
    pAd->pHifCfg = w.hif.get();
    PPORT pPort = w.port.get();
    pAd->PortList[0] = pPort;
    pPort->pAd = pAd;
    pPort->bActive = TRUE;
    NdisInitializeEvent(&pAd->WaitFWEvent);
    NdisInitializeEvent(&pAd->pHifCfg->hSendBeaconThread.WakeEvent);

    const uint8_t mode = data[0];
    if (mode & 0x01) pAd->OpStatusFlags |= fOP_STATUS_DOZE;
    pAd->RegistryCfg.BeaconType = (mode >> 1) & 0x3;
    if (mode & 0x08) {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bAPStart = 1;
        pAd->BeaconPort.pApGoPort = pPort;
        pAd->DevicePowerState = 1;
    }
    std::memcpy(pPort->PortCfg.Bssid, data + 1, size >= 7 ? 6 : 1);
    pAd->pHifCfg->PktCmdSequence = data[2] & 0x7F;

    const size_t n = size - 3;
    std::unique_ptr<UCHAR[]> buffer(new UCHAR[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(buffer.get(), data + 3, n);
    PRX_CONTEXT pRx = &pAd->pHifCfg->RxContext[mode >> 7 ? 40 : 0];
    pRx->TransferBuffer = buffer.get();
    pRx->BufferSize = static_cast<ULONG>(n);
    pRx->TransferBufferLength = static_cast<ULONG>(n);
    pRx->Index = mode >> 7 ? 40 : 0;
    pRx->Readable = 1;
    pRx->pAd = pAd;
    RecvProcessRxContext(pAd, pRx->Index);
    pRx->TransferBuffer = nullptr;
    return 0;
}
