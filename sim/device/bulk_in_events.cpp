/*
 * Builds firmware events as byte vectors. Each specific builder lays out its payload and passes it
 * to BuildFwEvent, which puts the common header in front; no state is kept between calls. Only the
 * command result carries a caller's seq, the others send 0.
 */
#include "sim/device/bulk_in_events.h"

#include "sim/byte_order.h"

namespace kxdev {

std::vector<uint8_t> BuildFwEvent(uint8_t eventId, uint8_t seq, uint8_t extEventId,
                                  const std::vector<uint8_t>& payload) {
    // Counts the header too and goes out in two bytes, low first, so the total must not exceed
    // 65535.
    const size_t length = kFwEventHeaderLength + payload.size();
    // Header bytes not set below stay 0. The header must span at least 9 bytes, as e[8] is written
    // even for an empty payload.
    std::vector<uint8_t> e(length, 0);
    e[0] = static_cast<uint8_t>(length);
    e[1] = static_cast<uint8_t>(length >> 8);
    e[2] = static_cast<uint8_t>(kFwEventPacketType);
    e[3] = static_cast<uint8_t>(kFwEventPacketType >> 8);
    e[4] = eventId;
    e[5] = seq;
    e[8] = extEventId;
    for (size_t i = 0; i < payload.size(); ++i) e[kFwEventHeaderLength + i] = payload[i];
    return e;
}

std::vector<uint8_t> CmdResultEvent(uint8_t seq, uint8_t extCmdId, uint32_t status) {
    std::vector<uint8_t> p = {extCmdId, 0, 0, 0};
    kxbytes::AppendLe32(p, status);
    return BuildFwEvent(kFwEventExtended, seq, kExtEventCmdResult, p);
}

std::vector<uint8_t> FwLogEvent(const std::string& text) {
    std::vector<uint8_t> p(text.begin(), text.end());
    // Empty text still gives a one-byte payload, the terminator.
    p.push_back(0);
    return BuildFwEvent(kFwEventExtended, 0, kExtEventFwLog, p);
}

std::vector<uint8_t> BeaconLossEvent(const std::array<uint8_t, 6>& bssid) {
    std::vector<uint8_t> p(bssid.begin(), bssid.end());
    p.push_back(0);
    p.push_back(0);
    return BuildFwEvent(kFwEventExtended, 0, kExtEventBeaconLoss, p);
}

std::vector<uint8_t> ThermalEvent(uint8_t type, uint8_t temperature) {
    return BuildFwEvent(kFwEventExtended, 0, kExtEventThermal, {type, temperature, 0, 0});
}

std::vector<uint8_t> SensorEvent(int32_t temperature) {
    std::vector<uint8_t> p;
    // The cast keeps the two's complement bits: -5 goes out as FB FF FF FF.
    kxbytes::AppendLe32(p, static_cast<uint32_t>(temperature));
    return BuildFwEvent(kFwEventExtended, 0, kExtEventSensor, p);
}

std::vector<uint8_t> BeaconUpdateEvent() { return BuildFwEvent(kFwEventExtended, 0, kExtEventBeaconUpdate, {}); }

}  // namespace kxdev
