// The native Wi-Fi queries asked through the OID dispatch of an adapter the host started: the caller's
// buffer is filled with a marker byte and both counts with a marker value first, so that a test sees what
// a handler wrote and what it left alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/oid/oid.h"
#include "tests/oid/oid_bytes.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

using QBytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xEE;          // the caller's buffer before the request
constexpr UINT kUntouched = 0x5A5A5A5A;  // BytesWritten and BytesNeeded before the request
constexpr NDIS_STATUS kInvalidState = static_cast<NDIS_STATUS>(0xC0000184);

struct QueryAnswer {
    NDIS_STATUS status;
    UINT written;
    UINT needed;
    QBytes buffer;
};

inline uint32_t GetLe32(const QBytes& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}
inline uint64_t GetLe64(const QBytes& b, size_t at) {
    return GetLe32(b, at) | (static_cast<uint64_t>(GetLe32(b, at + 4)) << 32);
}
// An object header (type 0x80, revision 1, Size) as the first 4 bytes of a record of Length bytes.
inline QBytes Record(size_t Length, uint16_t Size) {
    QBytes b(Length, 0);
    b[0] = 0x80;
    b[1] = 1;
    PutLe16(b, 2, Size);
    return b;
}

class QueryFixture : public HostFixture {
  protected:
    void TearDown() override {
        pPort->PortType = 1;  // as the adapter started
        pPort->PortSubtype = 0;
        HostFixture::TearDown();
    }
    // A query request of Length bytes through ProcessOIDRequest (the table's row). Prefill: the buffer's
    // first bytes before the request (the rest kFill).
    QueryAnswer Ask(NDIS_OID Oid, size_t Length, const QBytes& Prefill = {}) {
        QBytes buffer(Length, kFill);
        for (size_t i = 0; i < Prefill.size() && i < Length; ++i) buffer[i] = Prefill[i];
        NDIS_OID_REQUEST r{};
        r.RequestType = NdisRequestQueryInformation;
        r.PortNumber = 0;
        r.DATA.QUERY_INFORMATION.Oid = Oid;
        r.DATA.QUERY_INFORMATION.InformationBuffer = Length != 0 ? buffer.data() : nullptr;
        r.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<UINT>(Length);
        r.DATA.QUERY_INFORMATION.BytesWritten = kUntouched;
        r.DATA.QUERY_INFORMATION.BytesNeeded = kUntouched;
        const NDIS_STATUS s = ProcessOIDRequest(pAd, &r);
        return {s, r.DATA.QUERY_INFORMATION.BytesWritten, r.DATA.QUERY_INFORMATION.BytesNeeded, buffer};
    }
    void AsAccessPoint() { pPort->PortType = 2; }
};

}  // namespace kxtest
