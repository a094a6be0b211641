// The scan-suppression setting of the maker's utility, proven on the air: with suppression 2 set through
// the vendor request, the operating system's scan is confirmed without a probe request leaving the radio;
// set back to 0, the next scan probes. The query reads the setting back on every port type.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "tests/support/host_fixture.h"

namespace test_vendor_scan {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_STATUS kScanConfirm = static_cast<NDIS_STATUS>(0x40030000);

Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class VendorScanSuppression : public kxtest::HostFixture {
  protected:
    VendorScanSuppression() : HostFixture(67) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(11);
        pcap_ = ::testing::TempDir() + "vendor_scan_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        // A listener on every channel the scan visits hears the probe requests of the radio.
        for (unsigned ch = 1; ch <= 14; ++ch) {
            air_->AddRadio("listener" + std::to_string(ch), ch, [this](const kxsim::AirFrame& f) {
                if (f.from != chipRadio_ || f.bytes.empty() || f.bytes[0] != 0x40) return;
                std::lock_guard<std::mutex> lk(mu_);
                ++probes_;
            });
        }
        host_.Run(kxsim::Sec(1));
    }
    void TearDown() override {
        host_.Run(kxsim::Sec(11));
        os_->ReturnHeldNow();
        os_.reset();
        HostFixture::TearDown();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure()) unlink(pcap_.c_str());
    }
    size_t Probes() {
        std::lock_guard<std::mutex> lk(mu_);
        return probes_;
    }
    // Scans once and waits for the confirmation that names the request; the probe requests heard.
    size_t ScanAndCountProbes() {
        const size_t before = Probes();
        const kxhost::OidResult r = os_->Set(kxhost::kOidDot11ScanRequest, kxhost::BuildScanRequest(3, 1, {""}));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        const bool confirmed = host_.RunUntil(
            [&] {
                for (const auto& i : os_->Indications())
                    if (i.code == kScanConfirm && i.requestId == r.requestId) return true;
                return false;
            },
            kxsim::Sec(10));
        EXPECT_TRUE(confirmed);
        host_.Run(kxsim::Ms(100));
        return Probes() - before;
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    std::string pcap_;
    std::mutex mu_;
    size_t probes_ = 0;
};

TEST_F(VendorScanSuppression, SuppressionTwoKeepsTheScanOffTheAirAndZeroLetsItProbe) {
    ASSERT_EQ(os_->Set(0xFFF1013E, U32(2)).status, NDIS_STATUS_SUCCESS);
    kxhost::OidResult q = os_->Query(0xFF71013E, 4);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.buffer, U32(2));
    EXPECT_EQ(ScanAndCountProbes(), 0u);
    // The query passes the port-type gate of an access-point port.
    pPort->PortType = PORT_TYPE_EXT_AP;
    q = os_->Query(0xFF71013E, 4);
    pPort->PortType = PORT_TYPE_EXT_STA;
    EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.buffer, U32(2));
    ASSERT_EQ(os_->Set(0xFFF1013E, U32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_GT(ScanAndCountProbes(), 0u);
}

}  // namespace test_vendor_scan
