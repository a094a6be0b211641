// A fixture for the firmware message layer without a bus: an adapter with its message pool and the chip's
// header length, whose SendFwMsg operation records every message (header and payload bytes) instead of
// sending it and answers with a result the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/chip/fw_cmd_msg.h"
#include "driver/frame/internal_cmd.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {

struct CapturedMsg {
    std::vector<uint8_t> bytes;  // header and payload
    bool fromPool = false;
    uint8_t needRsp = 0;
    uint8_t wait = 0;
    uint16_t rspLen = 0;
    bool hasHandler = false;
};

// The messages captured since the fixture's set-up, and the result the next ones answer with.
std::vector<CapturedMsg>& Captured();
NTSTATUS& CaptureResult();

class FwCaptureFixture : public AdapterFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    // The payload of the last captured message (after the 32-byte header).
    static std::vector<uint8_t> LastPayload();
};

}  // namespace kxtest
