// The native Wi-Fi capability, option, radio and address queries through the OID table of a started
// adapter: every handler answers its exact size, refuses a buffer one byte short with its status and the
// size needed, and takes its variant on an access-point port; the extensible-station capability record and
// the data-rate mapping table byte by byte; the multicast list's own tail.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/frame/port.h"
#include "platform/ndis/ndis_oid.h"
#include "tests/oid/query_fixture.h"

namespace test_oid_query_caps {

using kxtest::kFill;
using kxtest::kUntouched;
using kxtest::QBytes;

constexpr NDIS_STATUS kInvalidLength = static_cast<NDIS_STATUS>(0xC0010014);
constexpr NDIS_STATUS kInvalidOid = static_cast<NDIS_STATUS>(0xC0010017);
constexpr NDIS_STATUS kBufferTooShort = static_cast<NDIS_STATUS>(0xC0010016);

enum class OnAp { Refused, Nothing, Direct };

struct Row {
    const char* name;
    NDIS_OID oid;
    QBytes answer;  // on a station port, after the fixture's settings
    OnAp onAp;
};

class CapsQuery : public kxtest::QueryFixture {
  protected:
    void SetUp() override {
        kxtest::QueryFixture::SetUp();
        freshRts_ = Ask(0x0D01031F, 4).buffer;
        // Settings the answers must show, each unlike its start value.
        pAd->HwRadio = 1;
        pAd->PowerMode = 16;  // max PSP is in force: the power-management request still answers 0
        pPort->bMediaStreamingEnabled = TRUE;
        pPort->UnreachableDetectionThreshold = 0x00012345;
        pPort->QosParams = 0x103;  // the answer is the low byte
        pPort->RtsThreshold = 2000;
        const UCHAR perm[6] = {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33};
        const UCHAR cur[6] = {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66};
        std::memcpy(pAd->PermanentAddress, perm, 6);
        std::memcpy(pPort->CurrentAddress, cur, 6);
    }
    std::vector<Row> Rows() const {
        return {
            {"ERP_PBCC_OPTION_ENABLED", 0x0D01035F, {0}, OnAp::Refused},
            {"DSSS_OFDM_OPTION_IMPLEMENTED", 0x0D010360, {0}, OnAp::Refused},
            {"DSSS_OFDM_OPTION_ENABLED", 0x0D010361, {0}, OnAp::Refused},
            {"SHORT_SLOT_TIME_OPTION_IMPLEMENTED", 0x0D010362, {1}, OnAp::Refused},
            {"SHORT_SLOT_TIME_OPTION_ENABLED", 0x0D010363, {1}, OnAp::Refused},
            {"POWER_MGMT_REQUEST", 0x0E01017B, {0, 0, 0, 0}, OnAp::Refused},
            {"HARDWARE_PHY_STATE", 0x0E010190, {1}, OnAp::Refused},
            {"MEDIA_STREAMING_ENABLED", 0x0E010193, {1}, OnAp::Refused},
            {"UNREACHABLE_DETECTION_THRESHOLD", 0x0E010194, {0x45, 0x23, 0x01, 0x00}, OnAp::Refused},
            {"QOS_PARAMS", 0x0E01029C, {0x03}, OnAp::Refused},
            {"PERMANENT_ADDRESS", 0x0D010703, {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33}, OnAp::Refused},
            {"CURRENT_ADDRESS", 0x0D010702, {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66}, OnAp::Direct},
            {"RTS_THRESHOLD", 0x0D01031F, {0xD0, 0x07, 0, 0}, OnAp::Nothing},
        };
    }
    QBytes freshRts_;  // the RTS threshold answered before the fixture's settings
};

TEST_F(CapsQuery, EveryHandlerAnswersItsSizeAndRefusesOneByteLess) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const size_t size = row.answer.size();
        const kxtest::QueryAnswer exact = Ask(row.oid, size);
        EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(exact.buffer, row.answer);
        EXPECT_EQ(exact.written, size);
        EXPECT_EQ(exact.needed, kUntouched);

        const kxtest::QueryAnswer roomy = Ask(row.oid, size + 3);
        EXPECT_EQ(roomy.written, size);
        EXPECT_EQ(QBytes(roomy.buffer.begin() + static_cast<long>(size), roomy.buffer.end()), QBytes(3, kFill))
            << "nothing past the answer";

        const kxtest::QueryAnswer shortOne = Ask(row.oid, size - 1);
        EXPECT_EQ(shortOne.status, kInvalidLength);
        EXPECT_EQ(shortOne.needed, size);
        EXPECT_EQ(shortOne.written, kUntouched);
        EXPECT_EQ(shortOne.buffer, QBytes(size - 1, kFill));
    }
}

TEST_F(CapsQuery, OnAnAccessPointPortEachTakesItsVariant) {
    AsAccessPoint();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const size_t size = row.answer.size();
        const kxtest::QueryAnswer a = Ask(row.oid, size);
        switch (row.onAp) {
            case OnAp::Refused:
                EXPECT_EQ(a.status, kInvalidOid);
                EXPECT_EQ(a.written, kUntouched);
                EXPECT_EQ(a.needed, kUntouched);
                EXPECT_EQ(a.buffer, QBytes(size, kFill));
                break;
            case OnAp::Nothing:
                EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
                EXPECT_EQ(a.written, kUntouched);
                EXPECT_EQ(a.buffer, QBytes(size, kFill));
                break;
            case OnAp::Direct: {
                EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
                EXPECT_EQ(a.buffer, row.answer);
                EXPECT_EQ(a.written, size);
                EXPECT_EQ(a.needed, size);
                const kxtest::QueryAnswer s = Ask(row.oid, size - 1);
                EXPECT_EQ(s.status, kInvalidLength);
                EXPECT_EQ(s.needed, size);
                EXPECT_EQ(s.written, kUntouched);
                EXPECT_EQ(s.buffer, QBytes(size - 1, kFill));
                break;
            }
        }
    }
}

// The radio switch's state as the command thread last read it; the RTS threshold of a fresh port is the
// registry's default.
TEST_F(CapsQuery, RadioStateAndFreshRtsThreshold) {
    pAd->HwRadio = 0;
    EXPECT_EQ(Ask(0x0E010190, 1).buffer, QBytes{0});
    EXPECT_EQ(freshRts_, (QBytes{0x2B, 0x09, 0, 0}));  // 2347
}

QBytes ExtStaCapability() {
    QBytes b = kxtest::Record(44, 44);
    const uint32_t sizes[] = {4, 1, 1, 4, 32, 12, 4, 13, 3, 12};
    for (size_t i = 0; i < 10; ++i) kxtest::PutLe32(b, 4 + 4 * i, sizes[i]);
    return b;
}

QBytes DataRateMappingTable() {
    QBytes b = kxtest::Record(76, 512);
    kxtest::PutLe32(b, 4, 17);
    const uint8_t rates[] = {2, 4, 6, 9, 11, 12, 18, 22, 24, 36, 44, 48, 54, 66, 72, 96, 108};
    for (size_t i = 0; i < 17; ++i) {
        b[8 + 4 * i] = rates[i];
        b[9 + 4 * i] = 0;
        kxtest::PutLe16(b, 10 + 4 * i, rates[i]);
    }
    return b;
}

// The two records written into the caller's buffer: the exact bytes, the rest of a larger buffer cleared,
// one byte short refused with the size.
TEST_F(CapsQuery, CapabilityRecordAndRateMappingTableHaveTheirBytes) {
    const struct {
        const char* name;
        NDIS_OID oid;
        QBytes want;
    } records[] = {{"EXTSTA_CAPABILITY", 0x0E010196, ExtStaCapability()},
                   {"DATA_RATE_MAPPING_TABLE", 0x0E010197, DataRateMappingTable()}};
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        const size_t size = r.want.size();
        const kxtest::QueryAnswer exact = Ask(r.oid, size);
        EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(exact.buffer, r.want);
        EXPECT_EQ(exact.written, size);

        const kxtest::QueryAnswer roomy = Ask(r.oid, size + 8);
        QBytes want = r.want;
        want.resize(size + 8, 0);
        EXPECT_EQ(roomy.buffer, want) << "the whole buffer is cleared first";
        EXPECT_EQ(roomy.written, size);

        const kxtest::QueryAnswer s = Ask(r.oid, size - 1);
        EXPECT_EQ(s.status, kInvalidLength);
        EXPECT_EQ(s.needed, size);
        EXPECT_EQ(s.buffer, QBytes(size - 1, kFill));

        AsAccessPoint();
        EXPECT_EQ(Ask(r.oid, size).status, kInvalidOid);
        pPort->PortType = 1;
    }
}

TEST_F(CapsQuery, TheMulticastListAnswersItsAddressesWithItsOwnTail) {
    const UCHAR list[3][6] = {{0x01, 0x00, 0x5E, 0, 0, 1}, {0x01, 0x00, 0x5E, 0, 0, 2}, {0x33, 0x33, 0, 0, 0, 1}};
    std::memcpy(pPort->MulticastAddressList, list, sizeof(list));
    pPort->MulticastAddressCount = 3;
    const kxtest::QueryAnswer s = Ask(0x0D010704, 17);
    EXPECT_EQ(s.status, kBufferTooShort);
    EXPECT_EQ(s.needed, 18u);
    EXPECT_EQ(s.written, kUntouched);
    EXPECT_EQ(s.buffer, QBytes(17, kFill));

    const kxtest::QueryAnswer a = Ask(0x0D010704, 20);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.written, 18u);
    EXPECT_EQ(a.needed, 18u);
    QBytes want(&list[0][0], &list[0][0] + 18);
    want.push_back(kFill);
    want.push_back(kFill);
    EXPECT_EQ(a.buffer, want);

    pPort->MulticastAddressCount = 0;
    const kxtest::QueryAnswer none = Ask(0x0D010704, 0);
    EXPECT_EQ(none.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(none.written, 0u);
    EXPECT_EQ(none.needed, 0u);

    // A count above the list's room never reads past it.
    pPort->MulticastAddressCount = 1000;
    const kxtest::QueryAnswer big = Ask(0x0D010704, 6 * 40);
    EXPECT_EQ(big.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(big.written, 6u * 32);

    AsAccessPoint();
    EXPECT_EQ(Ask(0x0D010704, 18).status, kInvalidOid);
}

}  // namespace test_oid_query_caps
