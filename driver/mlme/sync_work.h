// What the sync machine's beacon and probe-response actions share (sync_beacon.cpp, sync_join.cpp,
// sync_link_beacon.cpp): the
// three 1,024-byte work buffers of one frame (pool tag "08KX") and the test for an SSID that names a network.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/user_cfg_records.h"
#include "driver/sta/sanity.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG SYNC_WORK_BUFFER_TAG = KxTag("08KX");
constexpr ULONG SYNC_WORK_BUFFER_LEN = 1024;

// The variable elements and the two WPS blocks of one frame; given back when the action ends.
struct SyncWorkBuffers {
    PADAPTER pAd;
    PUCHAR p[3] = {nullptr, nullptr, nullptr};

    explicit SyncWorkBuffers(PADAPTER ad) : pAd(ad) {
        for (PUCHAR& b : p) {
            PVOID v = nullptr;
            if (PlatformAllocateMemory(pAd, &v, SYNC_WORK_BUFFER_LEN, SYNC_WORK_BUFFER_TAG) == NDIS_STATUS_SUCCESS)
                b = static_cast<PUCHAR>(v);
        }
    }
    ~SyncWorkBuffers() {
        for (PUCHAR b : p) {
            if (b != nullptr) PlatformFreeMemory(b, SYNC_WORK_BUFFER_LEN);
        }
    }
    SyncWorkBuffers(const SyncWorkBuffers&) = delete;
    SyncWorkBuffers& operator=(const SyncWorkBuffers&) = delete;
    bool Ok() const { return p[0] != nullptr && p[1] != nullptr && p[2] != nullptr; }
    // Points the parser's element buffers at the work buffers.
    void Lend(PEER_BEACON_FIELDS* f) const {
        f->pVarIE = p[0];
        f->pBcnWscIE = p[1];
        f->pProbeRspWscIE = p[2];
    }
};

// An SSID of 1 to 32 bytes that is not all zero bytes names the network (an empty or zeroed one hides it).
inline bool SsidNamesNetwork(const UCHAR* pSsid, UCHAR SsidLen) {
    if (SsidLen == 0 || SsidLen > MAX_LEN_OF_SSID) return false;
    for (UCHAR i = 0; i < SsidLen; ++i) {
        if (pSsid[i] != 0) return true;
    }
    return false;
}

// The Greywing restriction: when it is on, only frames of its one SSID are taken.
inline bool GreywingAccepts(const ADAPTER* pAd, const UCHAR* pSsid, UCHAR SsidLen) {
    if (!pAd->GreywingEnable) return true;
    const GREYWING_SSID& g = pAd->GreywingSsid;
    return g.SsidLength == SsidLen && PlatformEqualMemory(g.Ssid, pSsid, SsidLen);
}

// The access point's power limit: with transmit power control on and a power value in the frame the limit
// is worked out and marked; otherwise the mark goes and the port's configured power returns. At the join
// and with every frame of the joined network.
void MlmeSyncFollowPowerConstraint(PADAPTER pAd, PPORT pPort, const PEER_BEACON_FIELDS& f);

// The signal kept in the candidate table: the strongest chain's, plus the radio's RSSI offset.
CHAR MlmeSyncCandidateRssi(const ADAPTER* pAd, CHAR Rssi);
