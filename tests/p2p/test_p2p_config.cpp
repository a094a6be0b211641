// The Wi-Fi Direct control block and port configuration: the defaults at initialisation and when the utility
// switches Wi-Fi Direct on, the designation of port 0 by the registry, a stored persistent group loaded into
// the port; the state names and dumps; the capability bits, configuration methods, test-bed record and
// client WCID derived from the control word.
#include <set>
#include <vector>

#include "tests/p2p/p2p_fixture.h"
#include "tests/support/trace_probe.h"

namespace test_p2p_config {

using kxtest::Mac;

// Adds no set-up of its own. Tests that need the initialised block call P2pInitConfig themselves,
// because the first one must spoil the memory before that call.
class P2pConfigTest : public kxtest::P2pCoreFixture {};

TEST_F(P2pConfigTest, InitialisationDefaultsAndTheDevicePortOnlyWhenTheRegistryEnablesWifiDirect) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        std::memset(cfg, 0xA5, sizeof(*cfg));  // every default must be written, none inherited
        // Cleared by hand, as both pointers must still be null after the run with the enable bit
        // off.
        ctl->pP2pDevicePort = ctl->pInfraPort = nullptr;
        // All ones, so the 0 expected below can only come from the initialisation.
        ctl->P2pMsFlags = 0xFFFFFFFF;
        pPort->CommonCfg.P2pControl = 0x3B8B78 | (enabled ? P2P_CONTROL_ENABLE_WIFI_DIRECT : 0);
        // A failed call would leave the 0xA5 pattern behind and make the checks below meaningless,
        // so the test stops here.
        ASSERT_EQ(P2pInitConfig(pAd), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-");
        EXPECT_EQ(Text(cfg->DeviceName, cfg->DeviceNameLen), "Quorin-P2P");
        EXPECT_EQ(cfg->P2PDiscoProvState, P2P_DISABLE);
        // Plain 0 and not P2P_CONNECT_IDLE: the idle state is entered later, by P2pEnableDefaults.
        EXPECT_EQ(cfg->P2PConnectState, 0u);
        EXPECT_EQ(cfg->OneTimeNoAState, P2P_ONE_TIME_NOA_NONE);
        EXPECT_EQ(cfg->P2pMsState, 0u);
        EXPECT_EQ(ctl->P2pMsFlags, 0u);
        EXPECT_EQ(cfg->Dpid, 0xFFFF);
        EXPECT_EQ(cfg->NoAGoWcid, 32);
        EXPECT_EQ(cfg->ListenChannel, 11);
        EXPECT_EQ(cfg->OperatingChannel, 11);
        EXPECT_EQ(cfg->GroupOpChannel, 11);
        EXPECT_EQ(cfg->GoIntent, 7);  // bits 4-7 of 0x3B8B78
        // Until a group is joined or loaded, the BSSID is the port's own address.
        EXPECT_EQ(std::memcmp(cfg->Bssid, pPort->CurrentAddress, 6), 0);
        EXPECT_EQ(cfg->ApWcid, MacTabGetWcidByRole(pPort, 1));
        EXPECT_EQ(cfg->bNoAAwake, 1);
        EXPECT_EQ(cfg->GONoAScheduleValid, 0);
        EXPECT_EQ(cfg->GroupBw, 1);
        EXPECT_EQ(cfg->ScanPeriod, 150u);
        EXPECT_EQ(cfg->P2pCounter.CounterAftrConnect, 300u);
        // Starts at the value where the 30 s hold on scans after a configuration has already run
        // out, so a fresh port is not kept from scanning.
        EXPECT_EQ(cfg->P2pCounter.CounterAftrConfig, 300u);
        EXPECT_EQ(cfg->P2pManagedParm.APP2pManageability, 0xFF);
        EXPECT_EQ(cfg->P2pProprietary.ListenChanelCount, 3);
        EXPECT_EQ(std::vector<UCHAR>(cfg->P2pProprietary.ListenChanel, cfg->P2pProprietary.ListenChanel + 3),
                  (std::vector<UCHAR>{1, 6, 11}));
        EXPECT_EQ(cfg->P2pMsConfigMethod, 0xFFFF);
        EXPECT_EQ(ctl->ClientNumber, 0);
        EXPECT_EQ(ctl->DiscoNumber, 0);
        // The enable bit alone decides whether port 0 takes both roles; the defaults above are
        // written in either case.
        EXPECT_EQ(ctl->pP2pDevicePort, enabled ? pPort : nullptr);
        EXPECT_EQ(ctl->pInfraPort, enabled ? pPort : nullptr);
    }
}

// The listen channel is drawn from those of 1, 6 and 11 that the adapter has. If it has none of
// them, the draw falls back to all three, so an adapter with only 36, 40 and 44 still ends on a
// social channel.
TEST_F(P2pConfigTest, EnableDefaultsPickASocialListenChannelFromTheAdapterList) {
    struct Case {
        const char* name;
        std::vector<UCHAR> list;
        std::set<UCHAR> allowed;
    } const cases[] = {
        {"all three", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 6, 11}},
        {"only 6", {2, 6, 36}, {6}},
        {"11 and 1, list order", {11, 1}, {1, 11}},
        {"none of them (5 GHz only)", {36, 40, 44}, {1, 6, 11}},
        {"empty list", {}, {1, 6, 11}},
    };
    P2pInitConfig(pAd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the list; the loop below uses the count as its write index and leaves it at the
        // number of channels.
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR ch : c.list) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = ch;
        std::set<UCHAR> seen;
        // Each seed gives one draw, and 64 of them make it very unlikely that one of three
        // channels stays unseen. The fixed seeds keep the outcome the same on each run.
        for (ULONG seed = 1; seed <= 64; ++seed) {
            RandomSeed(pAd, seed * 7919);
            P2pEnableDefaults(pAd);
            EXPECT_TRUE(c.allowed.count(cfg->ListenChannel)) << int(cfg->ListenChannel);
            seen.insert(cfg->ListenChannel);
        }
        EXPECT_EQ(seen, c.allowed);  // every allowed channel is drawn at some seed
    }
}

TEST_F(P2pConfigTest, EnableDefaultsStatesControlBitsAndAFreshGroupPassphrase) {
    P2pInitConfig(pAd);
    // Starting from an empty control word, the bits found set afterwards must come from
    // P2pEnableDefaults.
    pPort->CommonCfg.P2pControl = 0;
    cfg->P2pConfigMode = 0;
    // The PIN and its length are filled beforehand, so that the zeros checked further down show
    // real clearing.
    std::memcpy(pPort->WscControl.RegData.PinCode, "12345670", 8);
    pPort->WscControl.RegData.PinHalfLen = 4;
    P2pEnableDefaults(pAd);
    EXPECT_EQ(cfg->P2PConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(cfg->OneTimeNoAState, P2P_ONE_TIME_NOA_NONE);
    EXPECT_EQ(pPort->PortSubtype, 1u);
    // The mask limits the check to these three bits; others in the word may have either value.
    EXPECT_EQ(pPort->CommonCfg.P2pControl & 0x80008008u, 0x80008008u);  // bits 3, 15 and 31
    // Well past the early stage after the scan button, which ends at 40, so enabling does not look
    // like a fresh button press.
    EXPECT_EQ(cfg->P2pCounter.CounterAftrScanButton, 150u);
    EXPECT_EQ(cfg->P2pCounter.CounterDpidTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(cfg->P2pCounter.LockNegoCountDown, 255);
    EXPECT_EQ(cfg->P2pCounter.CounterAutoReconnectForP2pClient, 10u);
    EXPECT_EQ(cfg->GoConfigTimeout, 40);
    EXPECT_EQ(cfg->ClientConfigTimeout, 30);
    // The same eight bytes are expected in three places: the configuration block, the enrollee
    // information and the registrar information.
    const std::vector<UCHAR> devType{0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    EXPECT_EQ(std::vector<UCHAR>(cfg->PriDeviceType, cfg->PriDeviceType + 8), devType);
    // The WPS blocks take the same device type; the PIN of the registration data is cleared.
    const REG_DATA& reg = pPort->WscControl.RegData;
    EXPECT_EQ(std::vector<UCHAR>(reg.EnrolleeInfo.PriDeviceType, reg.EnrolleeInfo.PriDeviceType + 8), devType);
    EXPECT_EQ(std::vector<UCHAR>(reg.RegistrarInfo.PriDeviceType, reg.RegistrarInfo.PriDeviceType + 8), devType);
    EXPECT_EQ(std::vector<UCHAR>(reg.PinCode, reg.PinCode + 8), std::vector<UCHAR>(8, 0));
    EXPECT_EQ(reg.PinHalfLen, 0);
    // The group passphrase: 8 characters of [0-9A-Za-z] from the cryptographic generator, not a built-in one.
    const std::string first = Text(cfg->GoPassphrase, cfg->GoPassphraseLen);
    // The length is settled first, since the checks that follow judge the characters one by one
    // and the bytes behind them.
    ASSERT_EQ(first.size(), 8u);
    for (char ch : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
    EXPECT_NE(first, "90729081");
    EXPECT_EQ(cfg->bGoPassphraseFromUser, 0);
    // The rest of the buffer must be zero, so no bytes of a longer earlier passphrase stay behind
    // the eight new ones.
    for (size_t i = 8; i < sizeof(cfg->GoPassphrase); ++i) EXPECT_EQ(cfg->GoPassphrase[i], 0);
    // A second call must draw again. With 62 possible characters in 8 places there are about 2.2 *
    // 10^14 passphrases, so two equal draws are no practical concern.
    P2pEnableDefaults(pAd);
    EXPECT_NE(Text(cfg->GoPassphrase, cfg->GoPassphraseLen), first);
    // From the second family of configuration modes the control word keeps bits 3 and 15 as they are.
    pPort->CommonCfg.P2pControl = 0;
    // Mode 32 is the first of the second family. The word was set to 0 just before, so bits 3 and
    // 15 have to read 0 afterwards, where mode 0 turned both on.
    cfg->P2pConfigMode = 32;
    P2pEnableDefaults(pAd);
    EXPECT_EQ(pPort->CommonCfg.P2pControl & 0x8008u, 0u);
}

TEST_F(P2pConfigTest, PersistentEntryLoadsIntoTheConfigurationWithItsLengthsBounded) {
    P2pInitConfig(pAd);
    // The entry is written in place in the control block's table, in a middle slot, so a load that
    // ignored its index would not find it.
    P2P_PERSISTENT_ENTRY& e = ctl->PerstTab[2];
    e.Valid = 1;
    e.MyRule = 2;
    // This address belongs to the entry and becomes the BSSID. The profile carries a different
    // one, so a mix-up of the two shows in the comparisons below.
    const Mac go = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(e.Addr, go.data(), 6);
    // The lengths are stored apart from the text, and the loader works from them; the text itself
    // needs no terminator.
    e.Profile[P2P_PERST_PROFILE_SSID_LEN] = 9;
    std::memcpy(&e.Profile[P2P_PERST_PROFILE_SSID], "DIRECT-xy", 9);
    e.Profile[P2P_PERST_PROFILE_KEY_LEN] = 12;
    std::memcpy(&e.Profile[P2P_PERST_PROFILE_KEY], "secretsecret", 12);
    const Mac enrollee = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(&e.Profile[offsetof(WSC_PROFILE, MacAddr)], enrollee.data(), 6);  // the credential's MAC address
    // A copy of the whole block, so that the refused index is checked against all of its fields at
    // once.
    const P2P_CFG before = *cfg;
    P2pCopyPerstEntryToCfg(pAd, pPort, 8);  // out of the table: nothing changes
    EXPECT_EQ(std::memcmp(&before, cfg, sizeof(before)), 0);
    P2pCopyPerstEntryToCfg(pAd, pPort, 2);
    EXPECT_EQ(Text(cfg->SSID, cfg->SsidLength), "DIRECT-xy");
    EXPECT_EQ(Text(cfg->GoPassphrase, cfg->GoPassphraseLen), "secretsecret");
    EXPECT_EQ(std::memcmp(cfg->Bssid, go.data(), 6), 0);
    // The port's desired SSID has to follow the loaded group too, with the same length as the
    // configuration block.
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 9u);
    // The whole profile is the port's WPS credential; its address (the enrollee's) goes to the registration data.
    EXPECT_EQ(std::memcmp(&pPort->WscControl.WscProfile.Profile[0], e.Profile, sizeof(e.Profile)), 0);
    EXPECT_EQ(
        std::memcmp(pPort->WscControl.RegData.EnrolleeInfo.MacAddr, &e.Profile[offsetof(WSC_PROFILE, MacAddr)], 6), 0);
    // A stored record whose length bytes exceed their fields (200) is read only within them.
    e.Profile[P2P_PERST_PROFILE_SSID_LEN] = 200;
    e.Profile[P2P_PERST_PROFILE_KEY_LEN] = 200;
    P2pCopyPerstEntryToCfg(pAd, pPort, 2);
    EXPECT_EQ(cfg->SsidLength, 32);
    EXPECT_EQ(cfg->GoPassphraseLen, 64);
    EXPECT_EQ(pPort->PortCfg.DesiredSSID.uSSIDLength, 32u);
}

TEST_F(P2pConfigTest, DecodersNameEveryValueOfTheirTablesAndOnlyThose) {
    // One decoder serves three groups of states, whose numbers do not overlap: discovery from 0,
    // connection with values such as 17 and 29, and P2pMs with values such as 43 and 45. A plain
    // number is therefore enough to find the name.
    EXPECT_STREQ(P2pDecodeState(29), "P2P_I_AM_CLIENT_OP");
    EXPECT_STREQ(P2pDecodeState(43), "P2pMs_STATE_FORMATION");
    EXPECT_STREQ(P2pDecodeState(0), "P2P_DISABLE");
    EXPECT_STREQ(P2pDecodeState(8), "P2P_LISTEN_COMPLETE");
    EXPECT_STREQ(P2pDecodeState(17), "GroupForming as Client");
    EXPECT_STREQ(P2pDecodeState(45), "P2pMs_STATE_PROVISIONING");
    // These lie in the gaps between the groups and past the last one, where a lookup by position
    // could return a neighbour's name.
    for (int v : {9, 10, 11, 12, 14, 31, 35, 40, 46, 100, 255}) EXPECT_STREQ(P2pDecodeState(v), "***UNKNOWN state***");
    // The trailing blanks belong to the name and are compared as well.
    EXPECT_STREQ(P2pDecodeDpid(0), "DEV_PASS_ID_PIN    ");
    EXPECT_STREQ(P2pDecodeDpid(5), "DEV_PASS_ID_REGISTRA_SPECIFIED");
    EXPECT_STREQ(P2pDecodeDpid(0xFFFF), "***UNKNOWN dpid***");
    EXPECT_STREQ(P2pDecodeDpid(2), "***UNKNOWN dpid***");
    // 0x0188 is 0x0100, 0x0080 and 0x0008 together. A value with several methods gets one common
    // text, while a single bit gets its own name.
    EXPECT_STREQ(P2pDecodeConfigMethod(0x0188), "***Multiple ConfigMethod***");
    EXPECT_STREQ(P2pDecodeConfigMethod(0x0080), "PBC   PBC");
    EXPECT_STREQ(P2pDecodeConfigMethod(0), "NOT SPECIFY CONFIG METHOD ");
    EXPECT_STREQ(P2pDecodeClientState(36), "P2PSTATE_NONP2P_WPS");
    EXPECT_STREQ(P2pDecodeClientState(0), "P2PSTATE_NONE");
    // One past the last named value, 36; the next line takes the far end of the range.
    EXPECT_STREQ(P2pDecodeClientState(37), "***UNKNOWN state***");
    EXPECT_STREQ(P2pDecodeClientState(0xFFFFFFFF), "***UNKNOWN state***");
}

TEST_F(P2pConfigTest, DumpsWriteNothingOutOfRangeOrWhileWifiDirectIsOff) {
    P2pInitConfig(pAd);
    // Traces are counted from this mark on, so output of the initialisation above does not disturb
    // the result.
    size_t mark = kxtest::TraceMark();
    P2PPrintP2PEntry(pAd, 30);
    // Index 8 is the first one outside the persistent table, the same bound that
    // P2pCopyPerstEntryToCfg keeps.
    P2PPrintPerstEntry(pAd, 8);
    P2PPrintState(pAd);  // no device port
    P2PPrintConnectState(pAd, pPort);
    EXPECT_EQ(kxtest::CountTraces(mark, ""), 0u);
    // The dump needs both a device port and a discovery state other than P2P_DISABLE; with the two
    // in place the same call now writes its line.
    ctl->pP2pDevicePort = pPort;
    cfg->P2PDiscoProvState = P2P_LISTEN;
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    // A new mark, so that only the call below is counted.
    mark = kxtest::TraceMark();
    P2PPrintConnectState(pAd, pPort);
    EXPECT_EQ(kxtest::CountTraces(mark, "30  = P2P_I_AM_GO_OP"), 1u);
}

TEST_F(P2pConfigTest, ControlWordGivesCapabilitiesAndConfigurationMethods) {
    struct Case {
        const char* name;
        ULONG control;
        ULONG opMode;
        ULONG subtype;
        UCHAR ics;
        // The values already in the block before the call. They matter because bits may have to be
        // cleared as well as set: with a control word of 0, a capability of 0x20 and a group
        // capability of 0x22 both end at 0.
        UCHAR capBefore, grpBefore;
        UCHAR cap, grp;
        // Bits 12 to 14 of the control word select the method: 0x2000 gives selector 2 and 0x0008,
        // while 0x3000 gives selector 3 and all three methods, 0x0188. Selector 0 gives 0x0100.
        USHORT method;
        // The reverse of bit 15: forwarding between clients is blocked unless the control word
        // allows it, so 0x8000 gives 0.
        UCHAR noForwarding;
    } const cases[] = {
        // Bits 2 and 3 clear: the invitation bit 0x20 ends cleared even when it was set before.
        {"nothing set", 0, 0, 0, 0, 0x20, 0x22, 0x00, 0x00, 0x0100, 1},
        {"persistent without invitation", 0x4, 0, 0, 0, 0, 0, 0x00, 0x22, 0x0100, 1},
        {"persistent and invitation", 0xC, 0, 0, 0, 0, 0, 0x20, 0x22, 0x0100, 1},
        {"managed, client discoverability, service discovery", 0x00500002, 0, 0, 0, 0, 0, 0x0B, 0x00, 0x0100, 1},
        {"intra-BSS", 0x8000, 0, 0, 0, 0, 0, 0x00, 0x08, 0x0100, 0},
        {"selector 1 label", 0x1000, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0004, 1},
        {"selector 2 display", 0x2000, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0008, 1},
        {"selector 4 push button", 0x4000, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0080, 1},
        {"selector 3 all", 0x3000, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0188, 1},
        {"selector 7 all", 0x7000, 0, 0, 0, 0, 0, 0x00, 0x00, 0x0188, 1},
        // A concurrent group owner with cross connection and sharing: group capability 0x10 only.
        {"GO, cross connect, ICS", 0x0200800C, 3, PORTSUBTYPE_P2PGO, 1, 0, 0xFF, 0x24, 0x10, 0x0100, 0},
        {"GO without ICS", 0x0200800C, 3, PORTSUBTYPE_P2PGO, 0, 0, 0xFF, 0x24, 0x00, 0x0100, 0},
        {"not a GO: concurrency and cross connection cleared", 0, 3, 1, 1, 0x04, 0x10, 0x00, 0x00, 0x0100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.P2pControl = c.control;
        pAd->OpMode = c.opMode;
        pPort->PortSubtype = c.subtype;
        // Counts only for a concurrent group owner with cross connection on. There it decides
        // whether group capability 0x10 appears; a port that is not a group owner ends at 0 even
        // with it set.
        cfg->ICSStatus = c.ics;
        cfg->Capability = c.capBefore;
        cfg->GrpCap = c.grpBefore;
        P2pApplyP2pControl(pAd, pPort);
        EXPECT_EQ(cfg->Capability, c.cap);
        EXPECT_EQ(cfg->GrpCap, c.grp);
        EXPECT_EQ(cfg->ConfigMethod, c.method);
        EXPECT_EQ(pPort->ApNoForwarding, c.noForwarding);
    }
    // Back to station only before the selector tables, which vary nothing but the control word.
    pAd->OpMode = 0;
    // The WPS device-information blocks: methods and password ID by the selector, big-endian as sent.
    const struct {
        ULONG selector;
        USHORT methods;
        USHORT pwdId;
    } wsc[] = {{0, 0x0100, 0x0001}, {1, 0x0004, 0x0000}, {2, 0x0008, 0x0000}, {3, 0x0080, 0x0004},
               {4, 0x0080, 0x0004}, {5, 0x0080, 0x0004}, {7, 0x0080, 0x0004}};
    // Builds the expected bytes high byte first, whatever the order of the host: 0x0100 becomes 01
    // 00.
    const auto be = [](USHORT v) { return std::vector<UCHAR>{static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)}; };
    // Reads the field as it lies in memory. Comparing it as a number would hide whether the bytes
    // were swapped for sending.
    const auto bytes = [](const USHORT& f) {
        const auto* p = reinterpret_cast<const UCHAR*>(&f);
        return std::vector<UCHAR>(p, p + 2);
    };
    for (const auto& w : wsc) {
        SCOPED_TRACE(w.selector);
        // Moves the selector to bits 12 to 14 and leaves the rest of the word 0, so 3 becomes
        // 0x3000.
        pPort->CommonCfg.P2pControl = w.selector << 12;
        P2pApplyP2pControl(pAd, pPort);
        const REG_DATA& reg = pPort->WscControl.RegData;
        EXPECT_EQ(bytes(reg.EnrolleeInfo.ConfigMethods), be(w.methods));
        EXPECT_EQ(bytes(reg.RegistrarInfo.ConfigMethods), be(w.methods));
        EXPECT_EQ(bytes(reg.EnrolleeInfo.DevPwdId), be(w.pwdId));
        EXPECT_EQ(bytes(reg.RegistrarInfo.DevPwdId), be(w.pwdId));
    }
    // The default method has its own mapping: selector 0 means every method, 3 the keypad.
    const struct {
        // Selector 3 shows why the mappings must stay apart: P2pApplyP2pControl gives the
        // configuration 0x0188 and the WPS blocks 0x0080, while P2pSetDefaultConfigMethod gives
        // 0x0100.
        ULONG selector;
        USHORT method;
    } defaults[] = {{0, 0x0188}, {1, 0x0004}, {2, 0x0008}, {3, 0x0100}, {4, 0x0080}, {5, 0x0188}, {7, 0x0188}};
    for (const auto& d : defaults) {
        pPort->CommonCfg.P2pControl = d.selector << 12;
        P2pSetDefaultConfigMethod(pAd, pPort);
        EXPECT_EQ(cfg->ConfigMethod, d.method) << d.selector;
    }
}

TEST_F(P2pConfigTest, TestBedRecordClientWcidAndAddressComparison) {
    P2pInitConfig(pAd);
    pPort->CommonCfg.P2pControl = 0x4000;
    cfg->GoIntent = 3;
    P2PInitSigmaParam(pAd, pPort);
    // 0x4000 shifted down by 12 is 4. The braces make a copy, so the comparison does not bind a
    // reference to the record's own member.
    EXPECT_EQ(USHORT{cfg->SigmaP2pStatus.ConfigMethod}, 4);  // the selector, not a method code
    std::memcpy(pPort->PortCfg.Ssid, "DIRECT-ab", 9);
    pPort->PortCfg.SsidLen = 200;  // bounded by the record's 32 bytes
    cfg->P2PConnectState = P2P_I_AM_GO_OP;
    cfg->ConfigMethod = 0x0080;
    P2pUpdateSigmaStatus(pAd, pPort, 1);
    // The record is checked byte by byte because its layout is what counts: state at 0, the passed
    // value at 1, SSID length at 8 with the text from 9, and the method at 42. Moving a member
    // would break these offsets even if the values stayed right.
    const auto* raw = reinterpret_cast<const UCHAR*>(&cfg->SigmaP2pStatus);
    EXPECT_EQ(raw[0], 30);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[8], 32);
    EXPECT_EQ(Text(raw + 9, 9), "DIRECT-ab");
    // The method is stored low byte first here, unlike in the WPS blocks.
    EXPECT_EQ(raw[42] | (raw[43] << 8), 0x0080);
    // Port 0 has no client WCID, whatever its MAC table holds.
    EXPECT_EQ(P2pGetClientWcid(pAd, pPort), 255);
    // The rows fit a comparison byte by byte and not one of whole numbers: the answer is true when
    // no byte of the second address is below its counterpart in the first. In the first row 4 is
    // below 5 in the last byte, so it is false although the second address is larger as a number.
    // Swapping the two is false as well, since 0 is below 1 in the fifth byte.
    const struct {
        Mac a, b;
        bool notLess;
    } cmp[] = {
        {{0, 0, 0, 0, 0, 5}, {0, 0, 0, 0, 1, 4}, false},
        {{0, 0, 0, 0, 1, 4}, {0, 0, 0, 0, 0, 5}, false},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, true},
        {{1, 2, 3, 4, 5, 6}, {2, 3, 4, 5, 6, 7}, true},
    };
    for (const auto& c : cmp) EXPECT_EQ(P2pAddrNotLess(c.a.data(), c.b.data()) == TRUE, c.notLess);
}

}  // namespace test_p2p_config
