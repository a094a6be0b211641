// An adapter the host initialised over the emulated chip, on a simulated medium with an access point and a
// listening radio: the WSC frames the port sends are read back from the air (and from the medium's pcap
// by tshark), never from the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/chip/channel_switch.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/port.h"
#include "driver/softap/mac_table.h"
#include "driver/wps/wps.h"
#include "sim/peers/wps_session.h"
#include "tests/mlme/host_air_fixture.h"

namespace kxtest {

class WscOnAir : public HostApOnAir {
  protected:
    static constexpr UCHAR kChannel = 6;
    static constexpr uint8_t kBssid[6] = {0x02, 0x4B, 0x58, 0x59, 0x00, 0x06};

    static kxpeer::ApConfig WscAp() {
        kxpeer::ApConfig c;
        c.ssid = "kx-wsc";
        c.bssid = {kBssid[0], kBssid[1], kBssid[2], kBssid[3], kBssid[4], kBssid[5]};
        c.channel = kChannel;
        return c;
    }

    WscOnAir() : HostApOnAir(59, 59, WscAp()) {}

    void SetUp() override {
        HostApOnAir::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        pcap_ = ::testing::TempDir() + "wsc_" + name + "_" + std::to_string(::getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        air_->SetStandInAcks(true);  // the listener stands for the enrollee and registrar the frames are meant for
        air_->AddRadio("listener", kChannel, [this](const kxsim::AirFrame& f) { heard_.push_back(f.bytes); });
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        pPort->bActive = TRUE;
        pPort->Channel = pPort->CentralChannel = kChannel;
        std::memcpy(pPort->PortCfg.Bssid, kBssid, 6);
        // Associated: the access point's entry, in the MAC table and in the chip's client table, which the
        // EAP frames (data frames) go under.
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        std::memcpy(pAp->Addr, kBssid, 6);
        ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, pAp->wcid, kBssid));
        elem_ = std::make_unique<MLME_QUEUE_ELEM>();
        std::memset(elem_.get(), 0, sizeof(MLME_QUEUE_ELEM));
        std::memcpy(elem_->Msg + 10, kBssid, 6);  // the frame answered came from the access point
        elem_->MsgLen = 24;
    }

    // The EAPOL frames the port put on the air since the last call (802.11 header on).
    std::vector<std::vector<uint8_t>> TakeSent() {
        RunUntilSent(kxsim::Ms(5));
        std::vector<std::vector<uint8_t>> out;
        static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
        for (const auto& f : heard_) {
            if (f.size() < 36 || (f[0] & 0x0C) != 0x08) continue;
            if (std::memcmp(f.data() + 10, pPort->CurrentAddress, 6) != 0) continue;
            if (std::memcmp(f.data() + 24, kLlc, sizeof(kLlc)) != 0) continue;
            out.push_back(f);
        }
        heard_.clear();
        return out;
    }

    std::string ClosePcap() {
        air_->ClosePcap();
        return pcap_;
    }

    std::unique_ptr<MLME_QUEUE_ELEM> elem_;
    std::vector<std::vector<uint8_t>> heard_;
    std::string pcap_;
};

// A WPA2-PSK access point on channel 6 whose WPS registrar takes Pin and hands out one credential: its own
// network and passphrase.
inline kxpeer::ApConfig WpsPinAccessPoint(const std::string& Ssid, const kxpeer::Mac& Bssid, const std::string& Pin,
                                          const std::string& Passphrase) {
    kxpeer::ApConfig c;
    c.ssid = Ssid;
    c.bssid = Bssid;
    c.channel = 6;
    c.wps = true;
    c.security = kxpeer::SecurityConfig::Wpa2Psk(Passphrase);
    kxpeer::wsc::SessionConfig rc;
    rc.pin = Pin;
    kxpeer::wsc::Credential cred;
    cred.ssid = kxpeer::Bytes(Ssid.begin(), Ssid.end());
    cred.networkKey = kxpeer::Bytes(Passphrase.begin(), Passphrase.end());
    rc.credentials = {cred};
    c.wpsRegistrar = rc;
    return c;
}

// Readers of a WSC frame (802.11 header first).
inline unsigned Be16(const std::vector<uint8_t>& f, size_t at) { return (f[at] << 8) | f[at + 1]; }
inline unsigned EapLength(const std::vector<uint8_t>& f) { return Be16(f, 38); }
inline uint8_t WscFlags(const std::vector<uint8_t>& f) { return f[49]; }
// The message bytes the frame carries (after the length field when it has one).
inline std::vector<uint8_t> WscData(const std::vector<uint8_t>& f) {
    const size_t from = (f[49] & 0x02) != 0 ? 52 : 50;
    return std::vector<uint8_t>(f.begin() + static_cast<long>(from), f.end());
}

}  // namespace kxtest
