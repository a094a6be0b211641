// An adapter with port 0 set up as a Wi-Fi Direct device (addresses, capabilities, name, channel list) for
// the P2P attribute and element builders and parsers, and the helpers of their tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/nic_cfg.h"
#include "driver/p2p/p2p_ie.h"
#include "tests/mlme/mlme_fixture.h"

namespace kxtest {

using P2pBytes = std::vector<UCHAR>;

inline const UCHAR kP2pOwnAddr[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
inline const UCHAR kP2pPriType[8] = {0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};

class P2pIeFixture : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        std::memcpy(pPort->CurrentAddress, kP2pOwnAddr, 6);
        P2P_CFG& cfg = pPort->P2PCfg;
        cfg.Capability = 0x25;  // service discovery, concurrent, invitation
        cfg.GrpCap = 0x0A;      // persistent, intra-BSS
        cfg.ListenChannel = 6;
        cfg.OperatingChannel = 11;
        cfg.ConfigMethod = 0x0188;
        std::memcpy(cfg.PriDeviceType, kP2pPriType, 8);
        cfg.Dpid = 0xFFFF;
        SetChannels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48});
    }
    void SetChannels(const std::vector<UCHAR>& channels) {
        pAd->HwCfg.ChannelListNum = static_cast<UCHAR>(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) pAd->HwCfg.ChannelList[i].Channel = channels[i];
    }
    void SetName(const std::string& name) {
        std::memcpy(pPort->P2PCfg.DeviceName, name.data(), name.size());
        pPort->P2PCfg.DeviceNameLen = static_cast<ULONG>(name.size());
    }
    // Makes port 0 a running group owner, with a notice-of-absence schedule when noa is set.
    void RunGroup(bool noa) {
        P2P_CFG& cfg = pPort->P2PCfg;
        cfg.P2PConnectState = 30;
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        cfg.GrpCap = 0x0B;
        cfg.NoAIndex = 7;
        cfg.GONoAScheduleValid = noa ? 1 : 0;
        cfg.GONoASchedule.Count = 255;
        cfg.GONoASchedule.Duration = 25000;
        cfg.GONoASchedule.Interval = 102400;
        cfg.GONoASchedule.StartTime = 0x12345678;
    }
    // Adds an operating Wi-Fi Direct client to port 0's MAC table.
    MAC_TAB_ENTRY* AddClient(UCHAR n, const std::string& name, UCHAR secondary = 0) {
        const UCHAR addr[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, n};
        MAC_TAB_ENTRY* e = MacTableInsertEntryWithRole(pAd, pPort, addr, FALSE, ROLE_WLANIDX_CLIENT);
        if (e == nullptr) return nullptr;
        e->ValidAsCLI = 1;
        e->ValidAsP2P = 1;
        MAC_TAB_P2P_INFO& i = e->P2pInfo;
        i.P2pClientState = 33;
        const UCHAR dev[6] = {0x02, 0xD0, 0x00, 0x00, 0x00, n};
        std::memcpy(i.DevAddr, dev, 6);
        std::memcpy(i.InterfaceAddr, addr, 6);
        i.DevCap = 0x01;
        i.ConfigMethod = 0x0080;
        const UCHAR phone[8] = {0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};
        std::memcpy(i.PrimaryDevType, phone, 8);
        i.NumSecondaryType = secondary;
        for (UCHAR s = 0; s < 4; ++s)
            std::memcpy(i.SecondaryDevType + 8 * s, phone, 8), i.SecondaryDevType[8 * s + 7] = s;
        std::memcpy(i.DeviceName, name.data(), name.size());
        i.DeviceNameLen = static_cast<UCHAR>(name.size());
        return e;
    }
    // The attribute InsertP2PSubelmtTlv writes.
    P2pBytes Attr(UCHAR id, const UCHAR* value) {
        P2pBytes out(P2P_ATTR_CLEAR_LEN + 16, 0xEE);
        const ULONG n = InsertP2PSubelmtTlv(pAd, pPort, id, value, out.data());
        out.resize(n);
        return out;
    }
    // The element(s) P2pMakeP2pIE writes.
    P2pBytes P2pIe(UCHAR role, UCHAR packetType) {
        P2pBytes out(P2P_IE_BUILD_ROOM, 0xEE);
        ULONG n = 0xFFFF;
        P2pMakeP2pIE(pAd, pPort, role, packetType, out.data(), &n);
        EXPECT_LE(n, P2P_IE_BUILD_ROOM);
        out.resize(n);
        return out;
    }
};

// The attributes of an ordinary P2P element, walked by hand: (id, body) in order; empty when the element's
// length byte does not match its attributes.
inline std::vector<std::pair<UCHAR, P2pBytes>> P2pAttrsOf(const P2pBytes& ie) {
    std::vector<std::pair<UCHAR, P2pBytes>> out;
    if (ie.size() < 6 || ie[0] != 221 || static_cast<size_t>(ie[1]) + 2 != ie.size()) return {};
    for (size_t a = 6; a < ie.size();) {
        if (a + 3 > ie.size()) return {};
        const size_t len = ie[a + 1] | (ie[a + 2] << 8);
        if (a + 3 + len > ie.size()) return {};
        out.push_back({ie[a], P2pBytes(ie.begin() + a + 3, ie.begin() + a + 3 + len)});
        a += 3 + len;
    }
    return out;
}

}  // namespace kxtest
