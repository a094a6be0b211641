// The BSS table's test world: an adapter with its station port (the frame checks' world) and beacons and
// probe responses built from 802.11's formats, offered to a table the way the scan handler offers them:
// through the beacon parser of the station code, then BssTableSetEntry.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "driver/frame/nic_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/wps/wps.h"
#include "tests/sta/sanity_fixture.h"

namespace kxtest {

using Mac = std::array<uint8_t, 6>;

inline Mac ApMac(uint8_t last) { return {0x02, 0xB5, 0x50, 0x00, 0x00, last}; }

constexpr uint16_t kCapEss = 0x0001;
constexpr uint16_t kCapIbss = 0x0002;
constexpr uint16_t kCapPrivacy = 0x0010;

// A beacon (or probe response) with the SSID, rates and DS elements, then the elements the test adds.
inline MgmtFrame Announce(const Mac& bssid, const std::string& ssid, uint8_t channel, uint16_t cap = kCapEss,
                          uint8_t subtype = SUBTYPE_BEACON) {
    MgmtFrame f(subtype, subtype == SUBTYPE_BEACON ? kBroadcast : kStaAddr, bssid.data(), bssid.data());
    for (int i = 0; i < 8; ++i) f.bytes().push_back(static_cast<uint8_t>(0x11 * (i + 1)));
    f.U16(100).U16(cap);
    f.Ie(IE_SSID, Bytes(ssid.begin(), ssid.end()));
    if (channel <= 14)
        f.Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
    else
        f.Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    f.Ds(channel);
    return f;
}

// An RSN element's content (version 1) or a WPA element's content (OUI and type first): group suite,
// pairwise suites and AKM suites by type; capabilities appended when asked.
inline Bytes SecurityBody(bool wpa, uint8_t group, std::initializer_list<uint8_t> pairwise,
                          std::initializer_list<uint8_t> akm, int capabilities = -1) {
    const uint8_t oui[3] = {0x00, static_cast<uint8_t>(wpa ? 0x50 : 0x0F), static_cast<uint8_t>(wpa ? 0xF2 : 0xAC)};
    Bytes c;
    if (wpa) c = {0x00, 0x50, 0xF2, 0x01};
    c.insert(c.end(), {0x01, 0x00});
    c.insert(c.end(), oui, oui + 3);
    c.push_back(group);
    c.push_back(static_cast<uint8_t>(pairwise.size()));
    c.push_back(0);
    for (uint8_t p : pairwise) {
        c.insert(c.end(), oui, oui + 3);
        c.push_back(p);
    }
    c.push_back(static_cast<uint8_t>(akm.size()));
    c.push_back(0);
    for (uint8_t a : akm) {
        c.insert(c.end(), oui, oui + 3);
        c.push_back(a);
    }
    if (capabilities >= 0) {
        c.push_back(static_cast<uint8_t>(capabilities));
        c.push_back(static_cast<uint8_t>(capabilities >> 8));
    }
    return c;
}

struct BssWorld : SanityWorld {
    BssWorld() {
        port->PortNumber = 0;
        port->CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
        ad->StaCfg.BssType = BSS_TYPE_INFRASTRUCTURE;
        BssTableInit(&ad->ScanTab);
    }
    BSS_TABLE& Scan() { return ad->ScanTab; }

    // Parses the frame and offers it to the table; BSS_NOT_FOUND also when the parser refused it.
    ULONG Offer(BSS_TABLE& tab, const Bytes& frame, CHAR rssi, UCHAR updateRssi = 1, UCHAR rxChannel = 0) {
        BeaconOut o;
        if (!ParseBeacon(*this, frame, o, rxChannel)) {
            ADD_FAILURE() << "the beacon parser refused the frame";
            return BSS_NOT_FOUND;
        }
        const PEER_BEACON_FIELDS& f = o.f;
        return BssTableSetEntry(ad.get(), port.get(), &tab, f.Bssid, f.Ssid, f.SsidLen, f.BssType, f.BeaconPeriod,
                                &f.CfParm, f.AtimWin, f.CapabilityInfo, f.SupRate, f.SupRateLen, f.ExtRate,
                                f.ExtRateLen, &f.HtCapability, &f.VhtCapability, &f.VhtOpInfo, &f.AddHtInfo,
                                f.HtCapabilityLen, f.AddHtInfoLen, f.NewExtChannelOffset, f.Channel, rssi, f.TimeStamp,
                                &f.EdcaParm, nullptr, &f.QbssLoad, f.BcnWscIELen, o.bcnWsc.data(), f.ProbeRspWscIELen,
                                o.rspWsc.data(), f.VarIELen, o.vie.data(), updateRssi);
    }
    ULONG Offer(const MgmtFrame& frame, CHAR rssi, UCHAR updateRssi = 1) {
        return Offer(Scan(), frame.bytes(), rssi, updateRssi);
    }
};

inline std::string SsidOf(const BSS_ENTRY& e) { return std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen); }

}  // namespace kxtest
