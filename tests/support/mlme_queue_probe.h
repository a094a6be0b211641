// Holds the adapter's MLME handler while it lives, so that the messages the code under test queues stay in
// the MLME queue, and counts them by machine and message. The queue must have been initialised.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/mlme/mlme.h"

namespace kxtest {

class MlmeQueueProbe {
  public:
    explicit MlmeQueueProbe(PADAPTER pAd) : pAd_(pAd), wasRunning_(pAd->Mlme.HandlerRunning) {
        pAd_->Mlme.HandlerRunning = TRUE;
    }
    ~MlmeQueueProbe() { pAd_->Mlme.HandlerRunning = wasRunning_; }
    MlmeQueueProbe(const MlmeQueueProbe&) = delete;
    MlmeQueueProbe& operator=(const MlmeQueueProbe&) = delete;

    // Queued messages for Machine with MsgType.
    ULONG Count(ULONG Machine, ULONG MsgType) const {
        ULONG n = 0;
        for (const MLME_QUEUE_ELEM& e : pAd_->Mlme.Queue.Entry)
            if (e.Occupied && e.Machine == Machine && e.MsgType == MsgType) ++n;
        return n;
    }

  private:
    PADAPTER pAd_;
    BOOLEAN wasRunning_;
};

}  // namespace kxtest
