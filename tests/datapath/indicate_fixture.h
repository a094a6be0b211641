// An adapter record with port 0 on pennoc's services table, whose status indications the test reads back
// as the operating system received them (code, port, header of the NDIS_STATUS_INDICATION, payload bytes).
// Payload fields are read at their offsets in the native 802.11 records, not through the driver's types.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/datapath/datapath.h"
#include "platform/ndis/nbl_host.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {

inline uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v = 0;
    if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline uint64_t U64(const std::vector<uint8_t>& b, size_t off) {
    uint64_t v = 0;
    if (off + 8 <= b.size()) std::memcpy(&v, b.data() + off, 8);
    return v;
}
inline std::vector<uint8_t> SliceOf(const std::vector<uint8_t>& b, size_t off, size_t n) {
    if (off + n > b.size()) return {};
    return std::vector<uint8_t>(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + n));
}

class IndicateFixture : public AdapterFixture {
  public:
    void SetUp() override {
        AdapterFixture::SetUp();
        // As MLME initialisation leaves a port: every sequence closed, a connection or roaming start next.
        PlatformIndicateResetAllStatus(pAd, pPort);
        kxsim::NdisHostClearStatusIndications();
    }
    // The indications since the last Take, emptied.
    std::vector<kxsim::StatusIndicationRecord> Take() {
        auto v = kxsim::NdisHostStatusIndications();
        kxsim::NdisHostClearStatusIndications();
        return v;
    }
    std::vector<NDIS_STATUS> TakeCodes() {
        std::vector<NDIS_STATUS> codes;
        for (const auto& r : Take()) codes.push_back(r.code);
        return codes;
    }
};

// A native 802.11 payload's own header: type 0x80, revision 1 and its size.
inline void ExpectDefaultHeader(const std::vector<uint8_t>& b, uint16_t size) {
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(static_cast<uint16_t>(b[2] | (b[3] << 8)), size);
}

// The NDIS_STATUS_INDICATION around it: type 0x98, revision 1, size 112, the adapter's handle, no
// destination.
inline void ExpectStatusIndicationHeader(const kxsim::StatusIndicationRecord& r, NDIS_HANDLE source) {
    EXPECT_EQ(r.header.Type, 0x98);
    EXPECT_EQ(r.header.Revision, 1);
    EXPECT_EQ(r.header.Size, 112);
    EXPECT_EQ(r.source, source);
    EXPECT_EQ(r.destination, nullptr);
}

}  // namespace kxtest
