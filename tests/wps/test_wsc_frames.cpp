// The EAP-WSC frames of the port as they go on the air: whole messages and fragments of 128 bytes with their
// flags and length field, the WSC_FRAG_ACK the intake sends while a fragmented message comes in, the
// identity frames, and tshark dissecting every one of them cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/wps/wps.h"
#include "tests/support/tshark_oracle.h"
#include "tests/wps/wsc_air_fixture.h"

namespace test_wsc_frames {

using kxtest::EapLength;
using kxtest::WscData;
using kxtest::WscFlags;

constexpr ULONG kTestbedFragments = 0x08 | 0x10;

struct FragCase {
    const char* name;
    ULONG testbed;
    ULONG length;
    std::vector<unsigned> pieces;  // message bytes per frame
};

class WscFrames : public kxtest::WscOnAir {
  protected:
    // A message of Length bytes (a running pattern) sent as WSC_MSG, then one more fragment for every
    // WSC_FRAG_ACK the peer would send, until nothing is left.
    std::vector<std::vector<uint8_t>> SendMessage(ULONG Length, std::vector<uint8_t>* pMessage) {
        WSC_SESSION& s = pPort->WscControl.WscSession;
        for (ULONG i = 0; i < Length; ++i) s.WscMsgBuf[i] = static_cast<UCHAR>(i * 7 + 1);
        pMessage->assign(s.WscMsgBuf, s.WscMsgBuf + Length);
        WscSendMessage(pAd, pPort, 0x42, elem_.get(), Length);
        std::vector<std::vector<uint8_t>> frames = TakeSent();
        for (int guard = 0; guard < 40 && s.FragRemainLen > 0; ++guard) {
            WscFragmentedEAP(pAd, pPort, 0x43, WSC_OPCODE_MSG, elem_.get(), FALSE);
            for (auto& f : TakeSent()) frames.push_back(f);
        }
        return frames;
    }
};

TEST_F(WscFrames, MessagesGoWholeOrInFragmentsOf128Bytes) {
    const FragCase cases[] = {
        {"the default test-bed word never fragments", 0x08, 400, {400}},
        {"128 bytes go in one frame", kTestbedFragments, 128, {128}},
        {"129 bytes: 126 with the length field, then 3", kTestbedFragments, 129, {126, 3}},
        {"400 bytes: 126, 128, 128, 18", kTestbedFragments, 400, {126, 128, 128, 18}},
    };
    pPort->WscControl.WscConfigMode = WSC_ENROLLEE;
    for (const FragCase& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->WSC20Testbed = c.testbed;
        std::vector<uint8_t> message;
        const auto frames = SendMessage(c.length, &message);
        ASSERT_EQ(frames.size(), c.pieces.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& f = frames[i];
            const bool first = i == 0;
            const bool last = i + 1 == frames.size();
            const bool fragmented = frames.size() > 1;
            // To the access point, from the port, To DS; EAPOL version 1, EAP packet, EAP-Response.
            EXPECT_EQ(f[0], 0x08);
            EXPECT_EQ(f[1] & 0x03, 0x01);
            EXPECT_EQ(0, std::memcmp(f.data() + 4, kBssid, 6));
            EXPECT_EQ(f[32], 1);
            EXPECT_EQ(f[33], 0);
            EXPECT_EQ(f[36], 2);
            EXPECT_EQ(f[37], first ? 0x42 : 0x43) << "the identifier of the frame answered";
            EXPECT_EQ(f[40], 254);
            EXPECT_EQ(std::vector<uint8_t>(f.begin() + 41, f.begin() + 48),
                      (std::vector<uint8_t>{0x00, 0x37, 0x2A, 0x00, 0x00, 0x00, 0x01}));
            EXPECT_EQ(f[48], WSC_OPCODE_MSG);
            const uint8_t flags = (fragmented && !last ? 0x01 : 0) | (fragmented && first ? 0x02 : 0);
            EXPECT_EQ(WscFlags(f), flags);
            const unsigned eapLen = c.pieces[i] + ((flags & 0x02) != 0 ? 16 : 14);
            EXPECT_EQ(EapLength(f), eapLen);
            EXPECT_EQ(kxtest::Be16(f, 34), eapLen) << "EAPOL body length";
            EXPECT_EQ(f.size(), 36 + eapLen);
            if ((flags & 0x02) != 0) {
                EXPECT_EQ(kxtest::Be16(f, 50), c.length) << "the whole message's length";
            }
            const auto data = WscData(f);
            joined.insert(joined.end(), data.begin(), data.end());
        }
        EXPECT_EQ(joined, message);
        EXPECT_EQ(pPort->WscControl.WscSession.FragRemainLen, 0);
    }
    // Nothing pending: nothing more goes out.
    WscFragmentedEAP(pAd, pPort, 1, WSC_OPCODE_MSG, elem_.get(), FALSE);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(WscFrames, IdentityStartAndControlFramesHaveTheirFixedForms) {
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscConfigMode = WSC_ENROLLEE;
    WscInitRegistrarPair(pAd, pPort);
    const UCHAR sender[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(elem_->Msg + 10, sender, 6);  // another sender than the BSSID, a peer with an entry of its own
    PMAC_TAB_ENTRY pSender = MacTableInsertEntryWithRole(pAd, pPort, sender, FALSE, ROLE_WLANIDX_CLIENT);
    ASSERT_NE(pSender, nullptr);
    ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, pSender->wcid, sender));
    WscSendEapRspId(pAd, pPort, 9, elem_.get());
    auto f = TakeSent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(0, std::memcmp(f[0].data() + 4, kBssid, 6)) << "the identity goes to the BSSID";
    EXPECT_EQ(EapLength(f[0]), 34u);
    EXPECT_EQ(kxtest::Be16(f[0], 34), 34u);
    EXPECT_EQ(f[0][37], 9);
    EXPECT_EQ(std::string(f[0].begin() + 41, f[0].end()), "WFA-SimpleConfig-Enrollee-1-0");
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_EAP_RSP_ID_SENT);

    wsc.EapId = 200;
    WsceSendEapReqWscStart(pAd, pPort, 0, elem_.get());
    f = TakeSent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][32], 2) << "WSC_Start carries EAPOL version 2";
    EXPECT_EQ(f[0][36], 1);
    EXPECT_EQ(f[0][37], 200);
    EXPECT_EQ(EapLength(f[0]), 14u);
    EXPECT_EQ(f[0][48], WSC_OPCODE_START);
    EXPECT_EQ(wsc.EapId, 201);

    // WSC_ACK to an M2D: 50 bytes, 60 with Version2, 72 with the test attribute as well; it echoes the
    // M2D's registrar nonce.
    std::memset(wsc.RegData.M2DRegistrarNonce, 0x5A, 16);
    const struct {
        UCHAR version2;
        ULONG testbed;
        unsigned ack, nack;
    } sizes[] = {{0x10, 0x08, 50, 56}, {0x20, 0x08, 60, 66}, {0x20, 0x09, 72, 78}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.ack);
        wsc.RegData.RegistrarInfo.Version2 = s.version2;
        pAd->WSC20Testbed = s.testbed;
        WscSendEapRspAck(pAd, pPort, 3, elem_.get());
        WscSendEapRspNack(pAd, pPort, 4, elem_.get());
        f = TakeSent();
        ASSERT_EQ(f.size(), 2u);
        EXPECT_EQ(f[0][48], WSC_OPCODE_ACK);
        EXPECT_EQ(EapLength(f[0]) - 14, s.ack);
        EXPECT_EQ(std::vector<uint8_t>(f[0].begin() + 50 + 34, f[0].begin() + 50 + 50), std::vector<uint8_t>(16, 0x5A));
        EXPECT_EQ(f[1][48], WSC_OPCODE_NACK);
        EXPECT_EQ(EapLength(f[1]) - 14, s.nack);
    }
    EXPECT_EQ(wsc.WscStatus, STATUS_WSC_EAP_RSP_NACK_SENT);

    // A group owner acting as registrar sends requests with its own increasing identifiers, From DS.
    pPort->P2PCfg.P2PConnectState = P2P_WPS_REGISTRA;
    wsc.EapId = 255;
    WscSendEapFragAck(pAd, pPort, 3, elem_.get());
    WscSendEapFragAck(pAd, pPort, 3, elem_.get());
    f = TakeSent();
    pPort->P2PCfg.P2PConnectState = 0;
    ASSERT_EQ(f.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(f[i][1] & 0x03, 0x02) << "From DS";
        EXPECT_EQ(f[i][36], 1) << "EAP-Request";
    }
    EXPECT_EQ(f[0][37], 255);
    EXPECT_EQ(f[1][37], 0) << "the identifier wraps";
}

TEST_F(WscFrames, TsharkDissectsEveryFrame) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "no tshark";
    WSC_CTRL& wsc = pPort->WscControl;
    wsc.WscConfigMode = WSC_ENROLLEE;
    // Whole messages: Wireshark does not put WSC fragments back together and reads each one as a message
    // of its own, so the fragments are checked byte by byte above instead.
    pAd->WSC20Testbed = 0x08 | 0x01;
    pAd->WSCVersion2 = 0x20;
    WscInitRegistrarPair(pAd, pPort);
    WscStartAction(pAd, pPort);
    WscSendEapRspId(pAd, pPort, 1, elem_.get());
    WscSendMessageM1(pAd, pPort, 2, elem_.get());
    std::memset(wsc.RegData.AuthKey, 0x11, sizeof(wsc.RegData.AuthKey));
    std::memset(wsc.RegData.KeyWrapKey, 0x22, sizeof(wsc.RegData.KeyWrapKey));
    WscSendMessageM5(pAd, pPort, 3, elem_.get());
    WscSendEapRspAck(pAd, pPort, 9, elem_.get());
    WscSendEapRspNack(pAd, pPort, 8, elem_.get());
    WscSendEapRspDone(pAd, pPort, 10, elem_.get());
    WscSendEapFragAck(pAd, pPort, 11, elem_.get());
    const size_t sent = TakeSent().size();
    ASSERT_EQ(sent, 8u);
    const std::string path = ClosePcap();
    // Every EAPOL frame of the capture: EAPOL type, EAP code, EAP type, the WSC message type when tshark
    // reassembled one, and whether it saw anything wrong.
    std::istringstream out(kxtest::RunCommand(
        "tshark -n -r " + path +
        " -Y eapol -T fields -E separator=/t -e eapol.type -e eap.code -e eap.type -e wps.message_type"
        " -e _ws.malformed -e _ws.expert.severity 2>/dev/null"));
    std::string line;
    size_t rows = 0;
    std::vector<std::string> types;
    while (std::getline(out, line)) {
        SCOPED_TRACE(line);
        ++rows;
        std::vector<std::string> cols;
        std::stringstream ls(line);
        std::string col;
        while (std::getline(ls, col, '\t')) cols.push_back(col);
        cols.resize(6);
        EXPECT_TRUE(cols[4].empty()) << "malformed";
        EXPECT_TRUE(cols[5].empty() || cols[5].find("8388608") == std::string::npos) << "expert error";
        EXPECT_TRUE(cols[5].empty() || cols[5].find("6291456") == std::string::npos) << "expert warning";
        types.push_back(cols[1] + "/" + cols[3]);
    }
    EXPECT_EQ(rows, sent);
    // EAPOL-Start, the identity, M1, M5, WSC_ACK, WSC_NACK, WSC_Done, WSC_FRAG_ACK as tshark read them.
    EXPECT_EQ(types, (std::vector<std::string>{"/", "2/", "2/0x04", "2/0x09", "2/0x0d", "2/0x0e", "2/0x0f", "2/"}));
}

}  // namespace test_wsc_frames
