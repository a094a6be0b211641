// Evidence read off the air by a dissector nobody here wrote: tshark decrypts a capture of the medium with
// the network's passphrase and SSID (or its WEP keys) and reports, per frame, the fields the checks below
// need. The checks say what is wrong with a capture, as findings in plain words; an empty list is a clean
// capture. Nothing here knows the driver: a capture made by two simulated peers is checked the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

// What tshark decrypts with: "passphrase:SSID" entries (WPA and WPA2 PSK networks) and WEP keys in hex.
struct AirKeys {
    std::vector<std::string> passphrases;
    std::vector<std::string> wepKeys;
};

enum class AirCipher { None, Ccmp, Tkip };

struct AirRecord {
    unsigned number = 0;       // frame number in the capture, from 1
    std::string ta;            // transmitter (lower-case, colon-separated); empty for frames without one
    std::string ra;            // receiver
    unsigned typeSubtype = 0;  // type << 4 | subtype (0x08 beacon, 0x20 data, 0x28 QoS data, ...)
    bool isProtected = false;
    bool retry = false;
    std::optional<unsigned> seq;  // frames without a sequence control field have none
    unsigned frag = 0;
    std::optional<unsigned> tid;  // QoS data
    // EAPOL-Key frames: the message number tshark gives (1..4 of the 4-way handshake, 1..2 of the group
    // handshake) and the key information field.
    unsigned eapolMessage = 0;
    std::optional<uint16_t> keyInfo;
    AirCipher cipher = AirCipher::None;  // the extended IV the frame carries
    std::optional<uint64_t> pn;          // CCMP PN or TKIP TSC
    std::optional<unsigned> keyId;
    bool decrypted = false;             // a protected frame whose body tshark opened (its LLC header read)
    std::optional<uint16_t> etherType;  // from the LLC/SNAP header
    std::vector<uint8_t> payload;       // the bytes behind an EtherType tshark has no dissector for

    bool IsData() const { return (typeSubtype >> 4) == 2; }
    // Data and QoS data (with or without the contention-free bits): the subtypes that carry an MSDU.
    bool CarriesPayload() const;
    bool IsQosData() const { return IsData() && (typeSubtype & 0x08) != 0; }
    bool IsEapol() const { return etherType == 0x888E; }
    bool GroupAddressed() const;
    bool PairwiseEapol() const { return keyInfo.has_value() && (*keyInfo & 0x0008) != 0; }
};

// Every frame of the capture; empty when tshark is missing or cannot read the file.
std::vector<AirRecord> ReadAir(const std::string& pcap, const AirKeys& keys = {});

// The 4-way handshake's messages 1 to 4 in order for each station the access point runs one with, and (when
// expectGroup) a group-key handshake, message 1 and its answer, after it.
std::vector<std::string> CheckHandshakes(const std::vector<AirRecord>& air, bool expectGroup);
// On a protected network: every data frame that carries an MSDU is protected and decrypts; an EAPOL frame
// may go in the clear.
std::vector<std::string> CheckDataProtected(const std::vector<AirRecord>& air);
// Sequence numbers grow per transmitter: per TID for individually addressed QoS data, one shared counter for
// management, non-QoS and group-addressed data. A number is repeated only on a retransmission (Retry bit)
// or for the next fragment; QoS Null frames, which may carry any number, are left out.
std::vector<std::string> CheckSequenceNumbers(const std::vector<AirRecord>& air);
// CCMP PNs and TKIP TSCs grow strictly per transmitter, receiver (or group) and key: a repeated one is a
// reused nonce unless the frame is a retransmission of the last. Message 4 of a 4-way handshake puts new
// pairwise keys in place between its two ends: their counters start over after it.
std::vector<std::string> CheckPacketNumbers(const std::vector<AirRecord>& air);

// The MSDUs carried with one EtherType from one transmitter, decrypted, in the order on the air.
std::vector<std::vector<uint8_t>> PayloadsFrom(const std::vector<AirRecord>& air, const std::string& ta,
                                               uint16_t etherType);

// "02:aa:bb:cc:dd:01" for six bytes.
std::string AirAddress(const uint8_t* mac);

}  // namespace kxtest
