// The chip's view of a transmit descriptor's fields.
#include "sim/device/tx_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/device/tx_device.h"

namespace kxdev {

namespace {

bool IsGroup(const uint8_t* a) { return (a[0] & 1) != 0; }

std::string Hex(uint32_t v) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 4; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 0xF];
    return s;
}

// The peer a successful TDLS Setup Response or Confirm (TDLS action frames carried in a data frame: LLC/SNAP
// with EtherType 0x890D, payload type 2, category 12, action 1 or 2, status 0) names: its destination,
// Address 3 through the access point, Address 1 on the direct path. nullptr for any other frame.
const uint8_t* TdlsSetupPeer(const uint8_t* frame, size_t length) {
    static const uint8_t kTdlsSnap[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D};
    if (length < 24 || ((frame[0] >> 2) & 3) != 2) return nullptr;
    const uint8_t ds = frame[1] & 3;
    if (ds > 1) return nullptr;
    const size_t at = 24 + ((frame[0] & 0x80) != 0 ? 2 : 0);
    if (length < at + sizeof kTdlsSnap + 5 || std::memcmp(frame + at, kTdlsSnap, sizeof kTdlsSnap) != 0) return nullptr;
    const uint8_t* body = frame + at + sizeof kTdlsSnap;
    if (body[0] != 2 || body[1] != 12 || (body[2] != 1 && body[2] != 2) || body[3] != 0 || body[4] != 0) return nullptr;
    return ds == 1 ? frame + 16 : frame + 4;
}

// The peer of a DLS Request or a successful DLS Response (IEEE 802.11 action frames of category 2, action 0 or
// 1, sent to the access point; both name the responder as destination and the initiator as source): the one of
// the two that is not the transmitter. nullptr for any other frame.
const uint8_t* DlsSetupPeer(const uint8_t* frame, size_t length) {
    if (length < 24 + 16 || frame[0] != 0xD0 || (frame[1] & 0x40) != 0) return nullptr;
    const uint8_t* body = frame + 24;
    if (body[0] != 2 || body[1] > 1) return nullptr;
    if (body[1] == 1 && (body[2] != 0 || body[3] != 0)) return nullptr;
    const uint8_t* dest = body + (body[1] == 0 ? 2 : 4);
    const uint8_t* source = dest + 6;
    return std::memcmp(dest, frame + 10, 6) == 0 ? source : dest;
}

}  // namespace

bool TxQueueOnEndpoint(uint8_t endpoint, uint8_t qid) {
    switch (endpoint) {
        case kEndpointFirmwareAndData1:
            return qid == 1;
        case kEndpointMgmtAndData0:
            return qid == 0 || qid == 4 || qid == 7 || qid == 9;  // data ring 0 and the management ring
        case kEndpointData2:
            return qid == 2;
        case kEndpointData3:
            return qid == 3;
        case kEndpointData45:
            return qid == 4 || qid == 5 || qid == 8 || qid == 9;  // 8: the BMC queue
        default:
            return true;
    }
}

std::vector<std::string> CheckTxDescriptor(const TxFrameRecord& f, const WtblModel& wtbl, const MacRegsModel& mac) {
    std::vector<std::string> bad;
    if (f.frame.size() < 24 || !f.longForm) return bad;  // control frames and short-form contexts
    const uint8_t* h = f.frame.data();
    const uint32_t type = (h[0] >> 2) & 3;
    const uint32_t subtype = (h[0] >> 4) & 0xF;
    if (type != 0 && type != 2) return bad;
    const bool data = type == 2;
    const std::string where =
        std::string(data ? " (data frame" : " (management frame") + ", WLAN index " + std::to_string(f.wcid) + ")";
    if (!TxQueueOnEndpoint(f.endpoint, f.qid))
        bad.push_back("queue " + std::to_string(f.qid) + " does not go on endpoint " + Hex(f.endpoint) + where);
    // The WLAN index: an entry of the table, of this receiver for unicast frames.
    if (f.wcid >= WtblModel::kEntries) {
        bad.push_back("WLAN index beyond the table" + where);
        return bad;
    }
    const auto w1 = wtbl.Wtbl1(f.wcid);
    uint8_t peer[6];
    for (int i = 0; i < 4; ++i) peer[i] = static_cast<uint8_t>(w1[1] >> (8 * i));
    peer[4] = static_cast<uint8_t>(w1[0]);
    peer[5] = static_cast<uint8_t>(w1[0] >> 8);
    const uint8_t zero[6] = {};
    const bool group = IsGroup(h + 4);
    // A unicast management frame may go through a group entry (the port's broadcast entry: the receiver
    // may have none yet), unless it is protected: its key is the receiver's.
    const bool throughGroupEntry = !data && IsGroup(peer) && !f.protectedFrame;
    if (std::memcmp(peer, zero, 6) == 0) {
        bad.push_back("WLAN index names an empty client-table entry" + where);
    } else if (!group && !throughGroupEntry && std::memcmp(peer, h + 4, 6) != 0) {
        bad.push_back("WLAN index names another peer than Address 1" + where);
    }
    // Protection needs a key.
    if (f.protectedFrame && !wtbl.KeyOf(f.wcid).has_value()) bad.push_back("protected bit without a key" + where);
    // TID against the QoS control field.
    const bool qos = (subtype & 0x8) != 0;
    const uint32_t hl = Dot11HeaderLength(h, static_cast<uint32_t>(f.frame.size()));
    if (qos && hl >= 26 && (h[hl - 2] & 7) != f.tid)
        bad.push_back("TID " + std::to_string(f.tid) + " differs from the QoS header's " +
                      std::to_string(h[hl - 2] & 7) + where);
    // Acknowledgement and the broadcast bit against Address 1.
    // (A unicast frame without acknowledgement is sent once, without retries: no inconsistency.)
    if (group && !f.noAck) bad.push_back("a group-addressed frame asks for an acknowledgement" + where);
    if (f.fixedRate && group && !f.groupAddressed)
        bad.push_back("a group-addressed frame without the broadcast bit" + where);
    // The own-address slot against Address 2 (when the slot is programmed).
    const auto own = mac.OwnAddress(f.ownMac);
    if (own.has_value() && std::memcmp(own->data(), h + 10, 6) != 0)
        bad.push_back("own-address index " + std::to_string(f.ownMac) + " is not Address 2" + where);
    return bad;
}

void TxSequenceCheck::RestartPair(const uint8_t* transmitter, const uint8_t* receiver) {
    for (auto it = recent_.begin(); it != recent_.end();) {
        const bool pair = std::get<2>(it->first) != 16 &&
                          std::memcmp(std::get<0>(it->first).data(), transmitter, 6) == 0 &&
                          std::memcmp(std::get<1>(it->first).data(), receiver, 6) == 0;
        it = pair ? recent_.erase(it) : std::next(it);
    }
}

void TxSequenceCheck::NoteClearFrame(const uint8_t* frame, size_t length) {
    const uint8_t* peer = TdlsSetupPeer(frame, length);
    if (peer == nullptr) peer = DlsSetupPeer(frame, length);
    if (peer != nullptr) RestartPair(frame + 10, peer);
}

std::string TxSequenceCheck::Check(const uint8_t* frame, size_t length) {
    if (length < 24) return {};
    const uint32_t type = (frame[0] >> 2) & 3;
    if (type == 1 || type == 3) return {};  // control frames (and the reserved type) carry no number
    Key key{};
    std::memcpy(std::get<0>(key).data(), frame + 10, 6);
    std::get<2>(key) = 16;
    const bool qosData = type == 2 && (frame[0] & 0x80) != 0;
    const size_t qosAt = (frame[1] & 3) == 3 ? 30 : 24;
    if (qosData && !IsGroup(frame + 4) && length >= qosAt + 2) {
        std::memcpy(std::get<1>(key).data(), frame + 4, 6);
        std::get<2>(key) = static_cast<uint8_t>(frame[qosAt] & 0xF);
    }
    // An (re)association request or response starts a new association between the two: its per-TID
    // counters start afresh (the counters of a former association of the pair no longer count).
    const uint32_t subtype = frame[0] >> 4;
    if (type == 0 && subtype <= 3) RestartPair(frame + 10, frame + 4);
    const uint16_t sc = static_cast<uint16_t>(frame[22] | (frame[23] << 8));
    const bool retry = (frame[1] & 0x08) != 0;
    Window& seen = recent_[key];
    if (seen.copies.empty()) seen.copies.assign(size_t{1} << 16, 0);
    std::string bad;
    if (!retry && seen.copies[sc] != 0) {
        char who[18];
        std::snprintf(who, sizeof who, "%02x:%02x:%02x:%02x:%02x:%02x", frame[10], frame[11], frame[12], frame[13],
                      frame[14], frame[15]);
        const std::string counter = std::get<2>(key) == 16 ? std::string("the shared counter")
                                                           : "the counter of TID " + std::to_string(std::get<2>(key));
        bad = std::string("transmitter ") + who + " sends sequence number " + std::to_string(sc >> 4) + " (fragment " +
              std::to_string(sc & 0xF) + ") again in " + counter + " without the Retry bit";
    }
    seen.order.push_back(sc);
    ++seen.copies[sc];
    if (seen.order.size() > kWindow) {
        --seen.copies[seen.order.front()];
        seen.order.pop_front();
    }
    return bad;
}

}  // namespace kxdev
