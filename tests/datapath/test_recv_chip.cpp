// Frames from the air through the emulated chip's receive side (filter, decryption with the sender's key,
// descriptors, aggregation) and the driver's receive path: what the peer sent is what NDIS and the MLME
// get; what the chip flags as damaged never goes up.
#include <gtest/gtest.h>

#include "platform/ndis/nbl_host.h"
#include "sim/device/rx_device.h"
#include "sim/peers/peer_crypto.h"
#include "tests/datapath/recv_fixture.h"

namespace kxtest {
namespace test_recv_chip {

const kxpeer::Bytes kTk = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                           0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

class RecvChip : public RecvFixture {
  protected:
    void SetUp() override {
        RecvFixture::SetUp();
        chip_ = std::make_unique<kxdev::RxDevice>([this](std::vector<uint8_t> b) { buffers_.push_back(std::move(b)); },
                                                  [](const uint8_t* ta) -> std::optional<kxdev::RxPeerKey> {
                                                      if (!std::equal(kAp.begin(), kAp.end(), ta)) return std::nullopt;
                                                      return kxdev::RxPeerKey{kApWcid, 4, kTk};
                                                  },
                                                  [] {
                                                      kxdev::RxFilterView v;
                                                      v.ownAddresses.push_back(kSta);
                                                      v.bssids.push_back(kAp);
                                                      v.filterRegister = 0x73B86;
                                                      return v;
                                                  });
    }
    void Air(const Bytes& f, int8_t signal = -45) {
        kxsim::AirFrame a;
        a.bytes = f;
        a.signalDbm = signal;
        a.rate = 108;
        chip_->Receive(a);
    }
    // Every buffer the chip made so far, to the driver.
    void Deliver() {
        chip_->Flush();
        for (const auto& b : buffers_) Receive(b);
        buffers_.clear();
    }
    static Bytes Protect(const Bytes& plainFrame, uint64_t pn) {
        const Bytes header(plainFrame.begin(), plainFrame.begin() + 24);
        const Bytes body(plainFrame.begin() + 24, plainFrame.end());
        return kxpeer::CcmpEncrypt(kTk, header, body, pn, 0);
    }

    std::unique_ptr<kxdev::RxDevice> chip_;
    std::vector<Bytes> buffers_;
};

TEST_F(RecvChip, ProtectedFramesAreDecryptedAndDamagedOnesDropped) {
    pPort->SharedKey[0].CipherAlg = CIPHER_AES;
    const Bytes plain = Downlink(kSta, 30, 0x0800, 200, 0x61);
    Air(Protect(plain, 7));
    Bytes tampered = Protect(Downlink(kSta, 31, 0x0800, 200, 0x62), 8);
    tampered[40] ^= 0x01;
    Air(tampered);
    Air(Downlink(kOtherAp, 32, 0x0800, 50));  // unicast to someone else: the chip's filter drops it
    kxsim::NdisHostClearStatusIndications();
    Deliver();
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(Bytes(ind[0].begin() + 24, ind[0].end()), Bytes(plain.begin() + 24, plain.end()));
    EXPECT_EQ(pPort->MacUcastCounters.ullDecryptSuccessCount, 1u);
    for (const auto& r : kxsim::NdisHostStatusIndications())
        EXPECT_NE(r.code, 0x40030009u) << "no TKIP MIC failure reported for a CCMP frame";
    EXPECT_EQ(chip_->Dropped(), 1u);
}

// Three protected fragments with consecutive PNs make one frame.
TEST_F(RecvChip, ProtectedFragmentsAreReassembled) {
    pPort->SharedKey[0].CipherAlg = CIPHER_AES;
    Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    msdu.resize(600, 0x7E);
    for (uint8_t k = 0; k < 3; ++k) {
        Bytes f = Hdr(0x08, static_cast<uint8_t>(0x02 | (k < 2 ? 0x04 : 0)), kSta, kAp, kSa, 40, k);
        f.insert(f.end(), msdu.begin() + 200 * k, msdu.begin() + 200 * (k + 1));
        Air(Protect(f, 100 + k));
    }
    Deliver();
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(Bytes(ind[0].begin() + 24, ind[0].end()), msdu);
}

// Many small frames are aggregated below the transfer size; none is lost; beacons reach the MLME with the
// signal the medium gave them.
TEST_F(RecvChip, AggregatedBuffersLoseNothing) {
    MlmeQueueProbe hold(pAd);
    chip_->SetAggregationLimit(kxdev::kRxBufferLimit - 1024);
    for (uint16_t s = 0; s < 300; ++s) Air(Downlink(kSta, s, 0x0800, 40, static_cast<uint8_t>(s)));
    Bytes beacon = Hdr(0x80, 0x00, kBcast, kAp, kAp, 301);
    beacon.insert(beacon.end(), 8, 0);
    beacon.insert(beacon.end(), {0x64, 0x00, 0x11, 0x04, 0, 4, 'k', 'x', 'a', 'p', 1, 1, 0x82, 3, 1, 6});
    Air(beacon, -52);
    chip_->Flush();
    ASSERT_GT(buffers_.size(), 1u);
    ASSERT_LT(buffers_.size(), 10u);
    for (const auto& b : buffers_) EXPECT_LT(b.size(), kxdev::kRxBufferLimit);
    Deliver();
    ReturnAll();
    const auto ind = Indicated();
    ASSERT_EQ(ind.size(), 300u);
    for (uint16_t s = 0; s < 300; ++s) EXPECT_EQ(ind[s].back(), static_cast<uint8_t>(s));
    const auto mlme = MlmeFrames();
    ASSERT_EQ(mlme.size(), 1u);
    EXPECT_EQ(mlme[0], beacon);
    EXPECT_EQ(pAd->Mlme.Queue.Entry[pAd->Mlme.Queue.Head].Rssi0, -52);
}

}  // namespace test_recv_chip
}  // namespace kxtest
