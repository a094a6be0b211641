// The three 1,024-byte work buffers a beacon or probe-response action of the sync machine takes from the
// services layer (the variable elements and the two WPS blocks), given back when the action ends.
#pragma once

#include "driver/frame/platform_services.h"
#include "driver/sta/sanity.h"

class SyncWorkBuffers {
  public:
    static constexpr ULONG kTag = KxTag("08KX");
    static constexpr ULONG kLen = 1024;

    explicit SyncWorkBuffers(PADAPTER pAd) : pAd_(pAd) {
        for (PUCHAR& b : p_) {
            PVOID v = nullptr;
            if (PlatformAllocateMemory(pAd_, &v, kLen, kTag) == NDIS_STATUS_SUCCESS) b = static_cast<PUCHAR>(v);
        }
    }
    ~SyncWorkBuffers() {
        for (PUCHAR b : p_) {
            if (b != nullptr) PlatformFreeMemory(b, kLen);
        }
    }
    SyncWorkBuffers(const SyncWorkBuffers&) = delete;
    SyncWorkBuffers& operator=(const SyncWorkBuffers&) = delete;

    bool Ok() const { return p_[0] != nullptr && p_[1] != nullptr && p_[2] != nullptr; }
    // Points the parser's element buffers at the work buffers.
    void Lend(PEER_BEACON_FIELDS* f) const {
        f->pVarIE = p_[0];
        f->pBcnWscIE = p_[1];
        f->pProbeRspWscIE = p_[2];
    }

  private:
    PADAPTER pAd_;
    PUCHAR p_[3] = {nullptr, nullptr, nullptr};
};
