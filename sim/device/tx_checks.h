// What the chip makes of a transmit descriptor's fields beyond its layout: the queue must be one its
// endpoint carries, the WLAN index must name a client-table entry (of the frame's receiver, for a unicast
// data frame), the protected bit needs a key in that entry, the TID must be the QoS header's, acknowledgement
// and the broadcast bit must agree with Address 1, the own-address index with Address 2, and a data ring
// carries only the long form. Each inconsistency is one message.
#pragma once

#include <string>
#include <vector>

#include "sim/device/mac_regs.h"
#include "sim/device/tx_engine.h"
#include "sim/device/wtbl_model.h"

namespace kxdev {

// The queue indexes (QID) that a bulk-out endpoint carries.
bool TxQueueOnEndpoint(uint8_t endpoint, uint8_t qid);

// The inconsistencies of one parsed frame's descriptor with the chip's tables (empty: none).
std::vector<std::string> CheckTxDescriptor(const TxFrameRecord& f, const WtblModel& wtbl, const MacRegsModel& mac);

}  // namespace kxdev
