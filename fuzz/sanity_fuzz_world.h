// The adapter and station port that the frame-check fuzz targets parse against: a channel list of 2.4 GHz
// channels 1-13 and the 5 GHz channels 36-165, and a state chosen by the input's first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "driver/frame/port.h"
#include "driver/sta/sanity.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace kxfuzz {

struct SanityWorld {
    std::unique_ptr<ADAPTER> ad = std::make_unique<ADAPTER>();
    std::unique_ptr<PORT> port = std::make_unique<PORT>();
};

inline SanityWorld& TheWorld() {
    static SanityWorld* w = [] {
        kxsim::KernelStart(1);
        kxsim::TraceSetKeepLevel(0);
        return new SanityWorld();
    }();
    return *w;
}

// Resets the adapter and port and sets them up from the state byte: bit 0 HT PHY mode, bit 1 VHT, bit 2
// associated, bit 3 tuned to 5 GHz, bit 4 ad hoc on 5 GHz disabled, bit 5 a 40 MHz SoftAP, bits 6-7 the
// ad hoc rate mode.
inline SanityWorld& Prepare(uint8_t state) {
    SanityWorld& w = TheWorld();
    ADAPTER* pAd = w.ad.get();
    PORT* pPort = w.port.get();
    std::memset(static_cast<void*>(pAd), 0, sizeof(ADAPTER));
    std::memset(static_cast<void*>(pPort), 0, sizeof(PORT));
    pAd->PortList[0] = pPort;
    pPort->pAd = pAd;
    pPort->PortType = PORT_TYPE_EXT_STA;
    UCHAR n = 0;
    for (UCHAR c = 1; c <= 13; ++c) pAd->HwCfg.ChannelList[n++].Channel = c;
    for (UCHAR c = 36; c <= 64; c += 4) pAd->HwCfg.ChannelList[n++].Channel = c;
    for (UCHAR c = 100; c <= 140; c += 4) pAd->HwCfg.ChannelList[n++].Channel = c;
    for (UCHAR c = 149; c <= 165; c += 4) pAd->HwCfg.ChannelList[n++].Channel = c;
    pAd->HwCfg.ChannelListNum = n;
    pPort->CommonCfg.PhyMode = (state & 0x01) ? 5 : 0;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = (state & 0x02) ? TRUE : FALSE;
    if (state & 0x04) pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    pPort->MlmeAux.Aid = 1 + state * 7;
    pPort->Channel = (state & 0x08) ? 36 : 6;
    pAd->Adhoc5GDisable = (state & 0x10) ? 1 : 0;
    if (state & 0x20) {
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->BBPCurrentBW = BW_40;
        pPort->CentralChannel = 38;
    }
    pAd->StaCfg.AdhocMode = state >> 6;
    return w;
}

// The frame in a heap block of exactly its length, so that any read past it is caught.
struct ExactCopy {
    std::unique_ptr<uint8_t[]> bytes;
    ULONG length;
    ExactCopy(const uint8_t* data, size_t size)
        : bytes(new uint8_t[size == 0 ? 1 : size]), length(static_cast<ULONG>(size)) {
        if (size != 0) std::memcpy(bytes.get(), data, size);
    }
};

}  // namespace kxfuzz
