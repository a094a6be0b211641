// A retransmitted frame reaches the operating system once: the adapter, with and without its own duplicate
// check turned on in the registry ("RxCheckDupFrame"; the chip's receive filter drops a retransmission of
// the last frame from its sender either way), joined to an open network by the operating system's connect, takes data
// frames from the access point's address on the air, and the native Wi-Fi side counts the indications
// carrying each frame's marker. A frame with the Retry bit and the sequence number of a recent frame of its
// TID is a retransmission; a new number or another TID is a new frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/os_connect.h"
#include "host/registry_file.h"
#include "tests/mlme/host_air_fixture.h"

namespace test_rx_duplicates_air {

using kxpeer::Bytes;

kxpeer::ApConfig OpenAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-dup";
    c.channel = 6;
    return c;
}

class RxDuplicates : public kxtest::HostOsApOnAir, public ::testing::WithParamInterface<bool> {
  protected:
    RxDuplicates() : HostOsApOnAir(1, 9, OpenAp()) {}
    void SetUp() override {
        host_.SetRegistry(kxhost::ParseRegistryText(GetParam() ? "RxCheckDupFrame = 1\n" : "RxCheckDupFrame = 0\n"));
        HostOsApOnAir::SetUp();
        raw_ = air_->AddRadio("raw", 6, {});
        std::copy_n(pPort->CurrentAddress, 6, self_.begin());
    }
    void TearDown() override {
        air_->RemoveRadio(raw_);
        HostOsApOnAir::TearDown();
    }
    // QoS data of `tid` from the distribution system through the access point to the adapter, the marker
    // in its payload.
    Bytes Frame(uint8_t tid, uint16_t seq, bool retry, uint8_t marker) const {
        const kxpeer::Mac bssid = ap_->Config().bssid;
        const kxpeer::Mac sa = {0x02, 0x4B, 0x58, 0xD5, 0x00, 0x07};
        Bytes f = {0x88, static_cast<uint8_t>(0x02 | (retry ? 0x08 : 0x00)), 0, 0};
        f.insert(f.end(), self_.begin(), self_.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), sa.begin(), sa.end());
        f.push_back(static_cast<uint8_t>(seq << 4));
        f.push_back(static_cast<uint8_t>(seq >> 4));
        f.insert(f.end(), {tid, 0});
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5, marker, marker, marker, marker});
        return f;
    }
    // The indications to the operating system that carry the marker.
    size_t Indicated(uint8_t marker) const {
        size_t n = 0;
        for (const auto& ind : os_->ReceiveIndications())
            for (const Bytes& f : ind.frames)
                if (f.size() >= 4 && std::count(f.end() - 4, f.end(), marker) == 4) ++n;
        return n;
    }

    kxsim::Medium::RadioId raw_ = 0;
    kxpeer::Mac self_{};
};

TEST_P(RxDuplicates, ARetransmittedFrameIsIndicatedOnce) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = "kx-dup";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(8));
    ASSERT_TRUE(o.connected);
    host_.Run(kxsim::Ms(100));
    const struct {
        const char* what;
        uint8_t tid;
        uint16_t seq;
        bool retry;
        uint8_t marker;
        size_t indicated;         // indications of the marker after this frame
        size_t indicatedNoCheck;  // the same without the driver's check (the chip's filter alone)
    } cases[] = {
        {"a first frame", 0, 300, false, 0x51, 1, 1},
        {"its retransmission", 0, 300, true, 0x51, 1, 1},
        {"a new number with the Retry bit: a first transmission heard late", 0, 301, true, 0x53, 1, 1},
        {"its retransmission", 0, 301, true, 0x53, 1, 1},
        {"another TID, the same number", 5, 301, true, 0x54, 1, 1},
        {"a late retransmission of an earlier number: only the driver's history knows it", 0, 300, true, 0x51, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes f = Frame(c.tid, c.seq, c.retry, c.marker);
        ASSERT_TRUE(air_->Transmit(raw_, f.data(), f.size(), 108));
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(Indicated(c.marker), GetParam() ? c.indicated : c.indicatedNoCheck);
    }
}

INSTANTIATE_TEST_SUITE_P(DriverCheck, RxDuplicates, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace test_rx_duplicates_air
