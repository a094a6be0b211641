// The broadcast integrity check: the BIP MIC against RFC 4493's AES-CMAC vector, and group-addressed
// deauthentications protected by an independent BIP (OpenSSL's CMAC over the masked header and the body)
// that must pass, and damaged, replayed or mis-keyed ones that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/mlme/mlme.h"
#include "driver/security/security.h"
#include "sim/peers/peer_crypto.h"
#include "tests/security/crypto/crypto_test_util.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {
namespace test_bip {

using Bytes = std::vector<uint8_t>;

using kxpeer::AesCmac;

const Bytes kIgtk4 = FromHex("4cec7682e1a9b0c5d3f2a19384756a01");
const Bytes kIgtk5 = FromHex("9a8b7c6d5e4f30211203f4e5d6c7b8a9");

// A broadcast deauthentication (reason 7) with its MMIE, protected as a standard BIP sender does it:
// AAD = frame control with Retry, PM and More Data masked, the three addresses; MIC over AAD || body with
// the MIC field zero.
Bytes ProtectedDeauth(const Bytes& igtk, uint16_t keyId, uint64_t ipn, bool retry = false, bool reasonOnly = true) {
    Bytes f = {0xC0, static_cast<uint8_t>(retry ? 0x08 : 0x00), 0, 0};
    const Bytes a1(6, 0xFF), ap = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x51};
    f.insert(f.end(), a1.begin(), a1.end());
    f.insert(f.end(), ap.begin(), ap.end());
    f.insert(f.end(), ap.begin(), ap.end());
    f.insert(f.end(), {0x30, 0x00});
    if (reasonOnly) f.insert(f.end(), {0x07, 0x00});
    f.insert(f.end(), {76, 16, static_cast<uint8_t>(keyId), static_cast<uint8_t>(keyId >> 8)});
    for (int i = 0; i < 6; ++i) f.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    f.insert(f.end(), 8, 0);
    Bytes aad = {f[0], static_cast<uint8_t>(f[1] & 0xC7)};
    aad.insert(aad.end(), f.begin() + 4, f.begin() + 22);
    Bytes msg = aad;
    msg.insert(msg.end(), f.begin() + 24, f.end());
    const Bytes mic = AesCmac(igtk, msg);
    std::memcpy(&f[f.size() - 8], mic.data(), 8);
    return f;
}

class Bip : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        ASSERT_EQ(MlmeInitMemory(pAd, MLME_INIT_BUFFER_COUNT, MLME_BUFFER_SIZE), NDIS_STATUS_SUCCESS);
        pAd->PmfCfg.RSNCapability = PMF_RSN_CAP_MFPC;
        std::memcpy(pAd->PmfCfg.IGTK[0], kIgtk4.data(), 16);
        std::memcpy(pAd->PmfCfg.IGTK[1], kIgtk5.data(), 16);
    }
    void TearDown() override {
        MlmeFreeMemoryHandler(pAd);
        AdapterFixture::TearDown();
    }
    NDIS_STATUS Check(const Bytes& f) { return PmfExtractBIPAction(pAd, f.data(), static_cast<ULONG>(f.size())); }
};

TEST_F(Bip, TheMicIsTheTruncatedCmacOfAadAndBody) {
    // RFC 4493, example 3 (40 bytes), taken as a 20-byte AAD and a 20-byte body.
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes m = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411");
    UCHAR mic[9] = {};
    mic[8] = 0xA5;  // the byte after the 8-byte MIC field stays as it was
    ASSERT_TRUE(PmfCalculateBIPMIC(pAd, m.data(), m.data() + 20, 20, key.data(), mic));
    EXPECT_EQ(ToHex(mic, 8), "dfa66747de9ae630");
    EXPECT_EQ(mic[8], 0xA5);
}

TEST_F(Bip, TheAadMasksRetryPowerManagementAndMoreData) {
    UCHAR h[24];
    for (int i = 0; i < 24; ++i) h[i] = static_cast<UCHAR>(0xA0 + i);
    h[1] = 0xFF;
    UCHAR aad[20];
    PmfBuildBipAad(h, aad);
    EXPECT_EQ(aad[0], h[0]);
    EXPECT_EQ(aad[1], 0xC7);
    EXPECT_EQ(Bytes(aad + 2, aad + 20), Bytes(h + 4, h + 22));
}

TEST_F(Bip, AStandardBipFramePassesAndEveryDamagedOneFails) {
    struct Case {
        const char* name;
        Bytes frame;
        NDIS_STATUS want;
    };
    Bytes flipped = ProtectedDeauth(kIgtk4, 4, 1);
    flipped[flipped.size() - 3] ^= 0x10;
    Bytes body = ProtectedDeauth(kIgtk4, 4, 2);
    body[24] = 0x06;  // reason changed under the MIC
    Bytes short17 = ProtectedDeauth(kIgtk4, 4, 3, false, false);
    short17.erase(short17.begin() + 24);
    const Case cases[] = {
        {"key 4", ProtectedDeauth(kIgtk4, 4, 10), 0},
        {"MIC bit flipped", flipped, 5},
        {"body changed", body, 5},
        {"Retry set: masked in the AAD", ProtectedDeauth(kIgtk4, 4, 11, true), 0},
        {"key ID 5: the second IGTK", ProtectedDeauth(kIgtk5, 5, 12), 0},
        {"key ID 5 with the first IGTK", ProtectedDeauth(kIgtk4, 5, 13), 5},
        {"key ID 6: no such integrity key", ProtectedDeauth(kIgtk4, 6, 14), 5},
        {"key ID 0x0104: no such integrity key", ProtectedDeauth(kIgtk4, 0x0104, 14), 5},
        {"only the MMIE (18 bytes)", ProtectedDeauth(kIgtk4, 4, 15, false, false), 0},
        {"17 bytes", short17, 5},
        {"packet number not above the last", ProtectedDeauth(kIgtk4, 4, 15), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = c.frame;
        EXPECT_EQ(Check(c.frame), c.want);
        EXPECT_EQ(c.frame, before);  // the frame is left as it came
    }
}

// An empty integrity-key slot reads as sixteen zero bytes: a frame "protected" under that all-zero key
// must not pass (anyone could compute it), neither before the first integrity group key nor for the slot
// that never got one.
TEST_F(Bip, ASlotWithoutAKeyVerifiesNothing) {
    const Bytes zero(16, 0);
    std::memset(pAd->PmfCfg.IGTK[1], 0, 16);
    EXPECT_EQ(Check(ProtectedDeauth(zero, 5, 1)), 5);
    EXPECT_EQ(Check(ProtectedDeauth(kIgtk4, 4, 1)), 0);
    std::memset(pAd->PmfCfg.IGTK[0], 0, 16);
    std::memset(pAd->PmfCfg.IPN, 0, sizeof(pAd->PmfCfg.IPN));
    EXPECT_EQ(Check(ProtectedDeauth(zero, 4, 2)), 5);
    EXPECT_EQ(Check(ProtectedDeauth(kIgtk4, 4, 3)), 5);
}

TEST_F(Bip, NothingPassesWithoutTheStationsMfpcBit) {
    pAd->PmfCfg.RSNCapability = 0x0040;
    EXPECT_EQ(Check(ProtectedDeauth(kIgtk4, 4, 1)), 5);
    pAd->PmfCfg.RSNCapability = PMF_RSN_CAP_MFPC;
    EXPECT_EQ(Check(ProtectedDeauth(kIgtk4, 4, 1)), 0);
}

// Every check gives back the frame buffers it took, whether the frame passes or fails: a flood of forged
// broadcast frames must not drain the pool the MLME works from.
TEST_F(Bip, EveryCheckGivesItsFrameBuffersBack) {
    Bytes flipped = ProtectedDeauth(kIgtk4, 4, 2);
    flipped[flipped.size() - 1] ^= 0x01;
    const struct {
        const char* name;
        Bytes frame;
        NDIS_STATUS want;
    } cases[] = {
        {"passes", ProtectedDeauth(kIgtk4, 4, 1), 0},
        {"MIC wrong", flipped, 5},
        {"replayed", ProtectedDeauth(kIgtk4, 4, 1), 5},
    };
    const MLME_MEMORY_HANDLER& pool = pAd->Mlme.MemHandler;
    const LONG free = pool.FreeCount;
    for (const auto& c : cases) {
        EXPECT_EQ(Check(c.frame), c.want) << c.name;
        EXPECT_EQ(pool.FreeCount, free) << c.name;
    }
    UCHAR aad[20] = {};
    UCHAR mic[8] = {};
    ASSERT_TRUE(PmfCalculateBIPMIC(pAd, aad, aad, sizeof(aad), kIgtk4.data(), mic));
    EXPECT_EQ(pool.FreeCount, free) << "the MIC alone";
}

}  // namespace test_bip
}  // namespace kxtest
