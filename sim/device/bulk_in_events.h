// Bulk-in buffers the emulated chip puts on its frame pipe (endpoint 0x84) in place of received frames:
// firmware events. An event is a 12-byte header and a payload (little-endian):
//
//   0-1 length (header included)   2-3 packet type 0xE000   4 event id   5 sequence answered
//   6-7 0                          8 extended event id (event id 0xED)   9-11 0   12.. payload
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kxdev {

constexpr uint16_t kFwEventPacketType = 0xE000;
constexpr uint8_t kFwEventExtended = 0xED;
constexpr size_t kFwEventHeaderLength = 12;

// Extended event ids.
constexpr uint8_t kExtEventCmdResult = 0x00;
constexpr uint8_t kExtEventFwLog = 0x13;
constexpr uint8_t kExtEventBeaconLoss = 0x1A;
constexpr uint8_t kExtEventThermal = 0x22;
constexpr uint8_t kExtEventSensor = 0x2C;
constexpr uint8_t kExtEventBeaconUpdate = 0x31;

std::vector<uint8_t> BuildFwEvent(uint8_t eventId, uint8_t seq, uint8_t extEventId,
                                  const std::vector<uint8_t>& payload);
// Extended events.
std::vector<uint8_t> CmdResultEvent(uint8_t seq, uint8_t extCmdId, uint32_t status);
std::vector<uint8_t> FwLogEvent(const std::string& text);
std::vector<uint8_t> BeaconLossEvent(const std::array<uint8_t, 6>& bssid);
std::vector<uint8_t> ThermalEvent(uint8_t type, uint8_t temperature);
std::vector<uint8_t> SensorEvent(int32_t temperature);
std::vector<uint8_t> BeaconUpdateEvent();

}  // namespace kxdev
