// A test fixture that runs its body once per AES engine: the table code (parameter false), then the
// processor's AES instructions (true), skipped where the processor has none.
#pragma once

#include <gtest/gtest.h>

#include "driver/security/crypto/aes_core.h"

namespace kxtest {

class AesEngineFixture : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !AesCoreHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
        AesCoreAllowHardware(GetParam() ? TRUE : FALSE);
        ASSERT_EQ(AesCoreUsingHardware() != 0, GetParam());
    }
    void TearDown() override { AesCoreAllowHardware(TRUE); }
};

inline std::string AesEngineName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Instructions" : "Tables";
}

}  // namespace kxtest
