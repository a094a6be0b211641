// The beacon and probe-response parser element by element: what each element gives, which lengths refuse
// the frame, where the walk stops, and the checks after the walk.
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "tests/sta/sanity_fixture.h"

namespace kxtest {
namespace test_beacon_sanity {

// One row of the table: a frame, the verdict expected of the parser, and optional steps before and
// after parsing. Rows are written as aggregates, so the order of the fields matters and trailing
// ones can be left out.
struct ElementCase {
    std::string name;
    // A function and not a finished frame, so each test builds its own copy when it runs.
    std::function<MgmtFrame()> frame;
    BOOLEAN expect;
    std::function<void(const BeaconOut&)> check = nullptr;
    std::function<void(SanityWorld&)> setup = nullptr;
    // The channel of reception handed to the parser. The 5 GHz rows without a DS element set it,
    // because there it can decide the channel.
    UCHAR rxChannel = 0;
};

std::vector<ElementCase> ElementCases() {
    // VO, BE, VI (admission control), BK in that order on the air.
    static const uint8_t aciAifsn[4] = {0x62, 0x03, 0x52, 0x27};
    // Static, so the lambdas below can name the arrays without capturing them and still use them
    // after this function has returned. Each byte holds the CWmin exponent in the low and the
    // CWmax exponent in the high four bits.
    static const uint8_t ecw[4] = {0x32, 0xA4, 0x43, 0xA4};
    static const uint16_t txop[4] = {47, 0, 94, 0};
    return {
        {"the three required elements", [] { return MgmtFrame::Beacon().Basics(); }, TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.SsidLen, 5);
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.f.Ssid), 5), "kxnet");
             EXPECT_EQ(o.f.SupRateLen, 8);
             EXPECT_EQ(o.f.Channel, 6);
             EXPECT_EQ(o.f.TimeStamp, 0x0102030405060708ull);
             EXPECT_EQ(o.f.BeaconPeriod, 100);
             // Bit 0 of the capability field says infrastructure; the ad hoc rows pass 0x0002
             // instead.
             EXPECT_EQ(o.f.CapabilityInfo, 0x0401);
             EXPECT_EQ(o.f.BssType, BSS_TYPE_INFRASTRUCTURE);
             EXPECT_EQ(0, memcmp(o.f.Addr2, kApAddr, 6));
             EXPECT_EQ(0, memcmp(o.f.Bssid, kApAddr, 6));
             // Defaults of what the frame does not carry.
             EXPECT_EQ(o.f.NewExtChannelOffset, 0xFF);
             // 0xFF stands for "not given" in these fields, where 0 could be a real value. Later
             // rows check for it to show that an element was ignored.
             EXPECT_EQ(o.f.MaxTxPowerLevel, 0xFF);
             EXPECT_EQ(o.f.LocalPowerConstraint, 0xFF);
             EXPECT_FALSE(o.f.EdcaParm.bValid);
             EXPECT_FALSE(o.f.CfParm.bValid);
             // The kept elements: rates and DS, not the SSID.
             EXPECT_EQ(o.Vie(), (Bytes{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 3, 1, 6}));
         }},
        {"SSID of 32 bytes", [] { return MgmtFrame::Beacon().Ie(IE_SSID, Filled(32, 'a')).Rates({2}).Ds(1); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.SsidLen, 32); }},
        {"SSID of 33 bytes", [] { return MgmtFrame::Beacon().Ie(IE_SSID, Filled(33, 'a')).Rates({2}).Ds(1); }, FALSE},
        {"two SSID elements keep the first",
         [] { return MgmtFrame::Beacon().Ssid("first").Ie(IE_SSID, Filled(40, 'x')).Rates({2}).Ds(1); }, TRUE,
         [](const BeaconOut& o) {
             // The second element is 40 bytes long, over the limit of 32. It does not refuse the
             // frame, because an SSID has already been taken and later ones are not looked at.
             EXPECT_EQ(o.f.SsidLen, 5);
             EXPECT_EQ(o.f.Ssid[0], 'f');
         }},
        {"12 supported rates", [] { return MgmtFrame::Beacon().Ssid("n").Rates(Filled(12, 0x0C)).Ds(1); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.SupRateLen, 12); }},
        {"13 supported rates", [] { return MgmtFrame::Beacon().Ssid("n").Rates(Filled(13, 0x0C)).Ds(1); }, FALSE},
        {"DS of length 0", [] { return MgmtFrame::Beacon().Ssid("n").Rates({2}).Ie(IE_DS_PARM, {}); }, FALSE},
        {"DS of length 2",
         [] {
             // The DS element must be exactly one byte long: 0 and 2 both refuse the frame, even
             // though the first byte here names a valid channel.
             return MgmtFrame::Beacon().Ssid("n").Rates({2}).Ie(IE_DS_PARM, {6, 6});
         },
         FALSE},
        {"DS channel not in the list", [] { return MgmtFrame::Beacon().Ssid("n").Rates({2}).Ds(14); }, FALSE},
        {"no DS element on 2.4 GHz", [] { return MgmtFrame::Beacon().Ssid("n").Rates({2}); }, FALSE},
        {"no SSID element", [] { return MgmtFrame::Beacon().Rates({2}).Ds(1); }, FALSE},
        {"no supported rates", [] { return MgmtFrame::Beacon().Ssid("n").Ds(1); }, FALSE},
        {"CF of length 5", [] { return MgmtFrame::Beacon().Basics().Ie(IE_CF_PARM, Filled(5, 1)); }, FALSE},
        {"CF of length 7", [] { return MgmtFrame::Beacon().Basics().Ie(IE_CF_PARM, Filled(7, 1)); }, FALSE},
        {"CF of length 6",
         [] {
             // Count and period are single bytes; the two durations are little-endian, so 0x34,
             // 0x12 becomes 0x1234.
             return MgmtFrame::Beacon().Basics().Ie(IE_CF_PARM, {3, 5, 0x34, 0x12, 0x78, 0x56});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_TRUE(o.f.CfParm.bValid);
             EXPECT_EQ(o.f.CfParm.CfpCount, 3);
             EXPECT_EQ(o.f.CfParm.CfpPeriod, 5);
             EXPECT_EQ(o.f.CfParm.CfpMaxDuration, 0x1234);
             EXPECT_EQ(o.f.CfParm.CfpDurRemaining, 0x5678);
         }},
        {"IBSS of length 1", [] { return MgmtFrame::Beacon().Basics().Ie(IE_IBSS_PARM, {1}); }, FALSE},
        {"IBSS of length 3",
         [] {
             // Unlike most optional elements below, an IBSS element of the wrong length refuses
             // the frame instead of being ignored.
             return MgmtFrame::Beacon().Basics().Ie(IE_IBSS_PARM, {1, 2, 3});
         },
         FALSE},
        {"IBSS of length 2",
         [] {
             // Capability 0x0002 has the IBSS bit set and the infrastructure bit clear, which
             // makes the network type independent.
             return MgmtFrame::Beacon(SUBTYPE_BEACON, 0, 100, 0x0002).Basics().Ie(IE_IBSS_PARM, {0x0A, 0x01});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.AtimWin, 0x010A);
             EXPECT_EQ(o.f.BssType, BSS_TYPE_INDEPENDENT);
         }},
        {"WMM information element gives the default EDCA set",
         [] {
             // Microsoft's OUI, type 2 (WMM), subtype 0 (information), version 1, and the QoS info
             // byte 0x83: update count 3 in the low four bits, and bit 7 for power-save delivery.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x83});
         },
         TRUE,
         [](const BeaconOut& o) {
             const EDCA_PARM& e = o.f.EdcaParm;
             EXPECT_TRUE(e.bValid);
             EXPECT_EQ(e.EdcaUpdateCount, 3);
             EXPECT_TRUE(e.bAPSDCapable);
             // This element carries no parameters, so the parser fills in defaults for background,
             // best effort, video and voice in that order. The window values are exponents: 4
             // means 15 slots, 10 means 1023.
             const uint8_t aifsn[4] = {7, 3, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 10, 9};
             const uint16_t txop[4] = {0, 0, 94, 47};
             for (int i = 0; i < 4; ++i) {
                 EXPECT_EQ(e.Aifsn[i], aifsn[i]) << i;
                 EXPECT_EQ(e.Cwmin[i], cwmin[i]) << i;
                 EXPECT_EQ(e.Cwmax[i], cwmax[i]) << i;
                 EXPECT_EQ(e.Txop[i], txop[i]) << i;
                 EXPECT_FALSE(e.bACM[i]) << i;
             }
         }},
        {"WMM parameter element placed by ACI",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, WmmParameter(0x05, aciAifsn, ecw, txop)); },
         TRUE,
         [](const BeaconOut& o) {
             // The sets arrive in the order VO, BE, VI, BK and are stored by the access category
             // in bits 5 and 6 of their first byte. 0x62 is category 3 (voice) with AIFSN 2.
             const EDCA_PARM& e = o.f.EdcaParm;
             EXPECT_TRUE(e.bValid);
             EXPECT_EQ(e.EdcaUpdateCount, 5);
             EXPECT_FALSE(e.bAPSDCapable);
             EXPECT_EQ(e.Aifsn[QID_AC_VO], 2);
             // From the byte 0x32: the low four bits give 2, the high four bits 3.
             EXPECT_EQ(e.Cwmin[QID_AC_VO], 2);
             EXPECT_EQ(e.Cwmax[QID_AC_VO], 3);
             EXPECT_EQ(e.Txop[QID_AC_VO], 47);
             EXPECT_EQ(e.Aifsn[QID_AC_BE], 3);
             EXPECT_EQ(e.Cwmax[QID_AC_BE], 10);
             EXPECT_EQ(e.Aifsn[QID_AC_VI], 2);
             EXPECT_EQ(e.Txop[QID_AC_VI], 94);
             EXPECT_EQ(e.Aifsn[QID_AC_BK], 7);
             // 0x52 has bit 4 set, which demands admission control; the other three first bytes
             // have it clear.
             EXPECT_TRUE(e.bACM[QID_AC_VI]);
             EXPECT_FALSE(e.bACM[QID_AC_BE]);
         }},
        {"WMM information element of the wrong length is not WMM",
         [] {
             // Eight bytes of content where the information element has seven. The frame passes,
             // but no default set is filled in.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x83, 0});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_FALSE(o.f.EdcaParm.bValid); }},
        {"Country (36, 4, 23) on channel 36",
         [] {
             // After the three-byte country string come triplets of first channel, number of
             // channels and power limit. 36 with 4 channels covers 36, 40, 44 and 48, because 5
             // GHz channels are counted in steps of four.
             return MgmtFrame::Beacon().Basics(36).Ie(IE_COUNTRY, {'D', 'E', ' ', 36, 4, 23});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.MaxTxPowerLevel, 23); }},
        {"Country (36, 4, 23) on channel 48",
         [] {
             // The last channel of the range, 36 + 3 x 4 = 48, is still covered.
             return MgmtFrame::Beacon().Basics(48).Ie(IE_COUNTRY, {'D', 'E', ' ', 36, 4, 23});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.MaxTxPowerLevel, 23); }},
        {"Country (36, 4, 23) does not cover 52, (52, 4, 20) does",
         [] {
             // 52 would be the fifth channel of the first triplet, so the walk goes on to the
             // second and takes its limit of 20. The last byte pads the element to an even length.
             return MgmtFrame::Beacon().Basics(52).Ie(IE_COUNTRY, {'D', 'E', ' ', 36, 4, 23, 52, 4, 20, 0});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.MaxTxPowerLevel, 20); }},
        {"Country on 2.4 GHz: (1, 13, 20) covers channel 13",
         [] {
             // On 2.4 GHz the channels are counted in steps of one, so 1 with 13 channels reaches
             // exactly 13.
             return MgmtFrame::Beacon().Basics(13).Ie(IE_COUNTRY, {'U', 'S', ' ', 1, 13, 20});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.MaxTxPowerLevel, 20); }},
        {"Country too short is ignored",
         [] {
             // Five bytes hold the country string and an incomplete triplet; the limit keeps its
             // "not given" value.
             return MgmtFrame::Beacon().Basics(36).Ie(IE_COUNTRY, {'D', 'E', ' ', 36, 4});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.MaxTxPowerLevel, 0xFF); }},
        {"Power Constraint of length 0 reads nothing",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_POWER_CONSTRAINT, {}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.LocalPowerConstraint, 0xFF); }},
        {"Power Constraint of length 1", [] { return MgmtFrame::Beacon().Basics().Ie(IE_POWER_CONSTRAINT, {3}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.LocalPowerConstraint, 3); }},
        {"QBSS load of length 5",
         [] {
             return MgmtFrame::Beacon().Basics().Ie(IE_QBSS_LOAD, {0x02, 0x01, 77, 0x10, 0x20});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_TRUE(o.f.QbssLoad.bValid);
             // Station count and admission capacity are little-endian pairs around the single
             // utilization byte: 0x02, 0x01 is 0x0102.
             EXPECT_EQ(o.f.QbssLoad.StaNum, 0x0102);
             EXPECT_EQ(o.f.QbssLoad.ChannelUtilization, 77);
             EXPECT_EQ(o.f.QbssLoad.RemainingAdmissionControl, 0x2010);
         }},
        {"QBSS load of length 4 is ignored",
         [] {
             // The values are non-zero, so a parser that accepted the short element would be
             // noticed by the valid flag.
             return MgmtFrame::Beacon().Basics().Ie(IE_QBSS_LOAD, {1, 2, 3, 4});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_FALSE(o.f.QbssLoad.bValid); }},
        // QoS Info of an access point: bits 0-3 update count, 4 Q-Ack, 5 queue request, 6 TXOP request.
        {"QoS Capability 0x5A", [] { return MgmtFrame::Beacon().Basics().Ie(IE_QOS_CAPABILITY, {0x5A}); }, TRUE,
         [](const BeaconOut& o) {
             // 0x5A is binary 0101 1010: count 10 in the low four bits, bit 4 set, bit 5 clear,
             // bit 6 set.
             EXPECT_TRUE(o.f.QosCapability.bValid);
             EXPECT_EQ(o.f.QosCapability.EdcaUpdateCount, 10);
             EXPECT_TRUE(o.f.QosCapability.bQAck);
             EXPECT_FALSE(o.f.QosCapability.bQueueRequest);
             EXPECT_TRUE(o.f.QosCapability.bTxopRequest);
             // The element, number 46, joins the kept block as it stood on the air, after the 13
             // bytes of rates and DS.
             EXPECT_EQ(o.Vie(), (Bytes{1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 3, 1, 6, 46, 1, 0x5A}));
         }},
        {"QoS Capability 0xA5 (reserved bit 7 ignored)",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_QOS_CAPABILITY, {0xA5}); }, TRUE,
         [](const BeaconOut& o) {
             // The complement of the row above: 0xA5 is binary 1010 0101, so the count is 5 and
             // the three flags are each reversed.
             EXPECT_TRUE(o.f.QosCapability.bValid);
             EXPECT_EQ(o.f.QosCapability.EdcaUpdateCount, 5);
             EXPECT_FALSE(o.f.QosCapability.bQAck);
             EXPECT_TRUE(o.f.QosCapability.bQueueRequest);
             EXPECT_FALSE(o.f.QosCapability.bTxopRequest);
         }},
        {"QoS Capability of length 0 is passed over",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_QOS_CAPABILITY, {}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_FALSE(o.f.QosCapability.bValid); }},
        {"QoS Capability of length 2 is passed over",
         [] {
             // Either byte would give an update count of 15 if it were read, so the 0 expected
             // below shows that neither was.
             return MgmtFrame::Beacon().Basics().Ie(IE_QOS_CAPABILITY, {0x0F, 0x0F});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_FALSE(o.f.QosCapability.bValid);
             EXPECT_EQ(o.f.QosCapability.EdcaUpdateCount, 0);
         }},
        {"QoS Capability running past the frame",
         [] {
             // The header announces one byte and the frame ends there. A wrong length inside the
             // frame is passed over, but an element reaching past the end refuses the whole frame.
             return MgmtFrame::Beacon().Basics().Raw({IE_QOS_CAPABILITY, 1});
         },
         FALSE},
        {"channel switch and ERP",
         [] {
             // Element 37 is the channel switch announcement: mode 1, new channel 11, count 5. The
             // channel is the second of its three bytes.
             return MgmtFrame::Beacon().Basics().Ie(37, {1, 11, 5}).Ie(IE_ERP, {0x03});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.NewChannel, 11);
             EXPECT_EQ(o.f.Erp, 0x03);
         }},
        // Elements of one fixed length give nothing at any other length (empty ones included), and the frame
        // still passes; the byte such an element would give is never read from what follows it.
        {"channel switch of 2 bytes gives no channel",
         [] {
             return MgmtFrame::Beacon().Basics().Ie(37, {1, 11}).Ie(IE_ERP, {});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.NewChannel, 0);
             EXPECT_EQ(o.f.Erp, 0);
         }},
        {"channel switch of 4 bytes and ERP of 2 give nothing",
         [] {
             // Channel 11 stands at its usual place, and still nothing is taken, since the length
             // is 4 and not 3.
             return MgmtFrame::Beacon().Basics().Ie(37, {1, 11, 1, 0}).Ie(IE_ERP, {0x03, 0x03});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.NewChannel, 0);
             EXPECT_EQ(o.f.Erp, 0);
         }},
        {"empty elements read nothing behind them",
         [] {
             // Each empty element is followed at once by the number of the next, which a careless
             // read of one byte would take for a value. The ERP element comes last, so such a read
             // there would leave the frame.
             return MgmtFrame::Beacon()
                 .Basics()
                 .Ie(IE_OPERATING_MODE_NOTIFY, {})
                 .Ie(IE_NEW_EXT_CHA_OFFSET, {})
                 .Ie(IE_EXT_CAPABILITY, {})
                 .Ie(37, {})
                 .Ie(IE_ERP, {});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_FALSE(o.f.bOperatingModeNotify);
             // The default stays, so a neighbouring element's number was not taken as the offset.
             EXPECT_EQ(o.f.NewExtChannelOffset, 0xFF);
             EXPECT_EQ(o.f.ExtCapInfo[0], 0);
             EXPECT_EQ(o.f.NewChannel, 0);
             EXPECT_EQ(o.f.Erp, 0);
         }},
        {"operating mode notification of 2 bytes and secondary offset of 2 bytes give nothing",
         [] {
             // Both elements have one byte of content by definition. The repeated bytes would be
             // valid values, so only the length check can keep them out.
             return MgmtFrame::Beacon()
                 .Basics()
                 .Ie(IE_OPERATING_MODE_NOTIFY, {0x12, 0x12})
                 .Ie(IE_NEW_EXT_CHA_OFFSET, {3, 3});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_FALSE(o.f.bOperatingModeNotify);
             EXPECT_EQ(o.f.OperatingModeNotify, 0);
             EXPECT_EQ(o.f.NewExtChannelOffset, 0xFF);
         }},
        {"12 extended rates kept, 13 passed over",
         [] {
             // Too many extended rates are merely passed over, while 13 supported rates refuse the
             // frame. The two fill values tell which element was kept.
             return MgmtFrame::Beacon()
                 .Basics()
                 .Ie(IE_EXT_SUPP_RATES, Filled(12, 0x30))
                 .Ie(IE_EXT_SUPP_RATES, Filled(13, 0x60));
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.ExtRateLen, 12);
             EXPECT_EQ(o.f.ExtRate[11], 0x30);
         }},
        {"a hidden network's empty SSID counts as its SSID",
         [] { return MgmtFrame::Beacon().Ie(IE_SSID, {}).Rates({2}).Ds(1).Ie(IE_SSID, Filled(3, 'x')); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.SsidLen, 0); }},
        {"a later DS element outside the list refuses the frame",
         [] { return MgmtFrame::Beacon().Basics(6).Ie(IE_DS_PARM, {14}); }, FALSE},
        {"VHT elements of the wrong length are seen but not kept",
         [] {
             // One byte short each: VHT Capabilities has 12 bytes and VHT Operation 5.
             return MgmtFrame::Beacon().Basics().Ie(IE_VHT_CAP, Filled(11, 2)).Ie(IE_VHT_OP, {1, 42, 0, 0xFC});
         },
         TRUE,
         [](const BeaconOut& o) {
             // The capable mark needs only the presence of both elements; their contents stay zero
             // because the lengths are wrong. A reader of the mark cannot take it as proof that
             // the contents are filled in.
             EXPECT_TRUE(o.f.bVhtCapable);
             EXPECT_EQ(static_cast<ULONG>(o.f.VhtCapability.VhtCapInfo), 0u);
             EXPECT_EQ(o.f.VhtOpInfo.ChannelWidth, 0);
         },
         [](SanityWorld& w) { w.port->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE; }},
        {"WMM parameter element one byte short is not WMM",
         [] {
             // The full element is 8 bytes of header fields and four sets of 4 bytes, 24 in all;
             // this one is cut to 23.
             Bytes v = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x05, 0x00};
             v.resize(23, 0x27);
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE, [](const BeaconOut& o) { EXPECT_FALSE(o.f.EdcaParm.bValid); }},
        {"HT Capabilities of 25 bytes is not kept",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_HT_CAP, Filled(25, 1)); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.HtCapabilityLen, 0); }},
        {"HT Capabilities and Operation",
         [] {
             // 22 bytes is the full HT Operation element, whose first byte is the primary channel.
             // It is set to 11 here so that it disagrees with the DS channel, 6.
             Bytes op = Filled(22, 0);
             op[0] = 11;
             return MgmtFrame::Beacon().Basics().Ie(IE_HT_CAP, Filled(26, 0x5A)).Ie(IE_ADD_HT, op);
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.HtCapabilityLen, 26);
             EXPECT_EQ(o.f.AddHtInfoLen, 22);
             EXPECT_EQ(o.f.AddHtInfo.ControlChan, 11);
             EXPECT_EQ(o.f.Channel, 6);  // on 2.4 GHz the DS element names the channel
         }},
        {"HT Operation ignored outside the HT modes",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_ADD_HT, Filled(22, 1)).Ie(IE_NEW_EXT_CHA_OFFSET, {3}); }, TRUE,
         [](const BeaconOut& o) {
             // With a PHY mode of 0 neither the HT Operation element nor the secondary channel
             // offset is taken, although both have the right length.
             EXPECT_EQ(o.f.AddHtInfoLen, 0);
             EXPECT_EQ(o.f.NewExtChannelOffset, 0xFF);
         },
         [](SanityWorld& w) { w.port->CommonCfg.PhyMode = 0; }},
        {"secondary channel offset", [] { return MgmtFrame::Beacon().Basics().Ie(IE_NEW_EXT_CHA_OFFSET, {3}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.NewExtChannelOffset, 3); }},
        {"pre-standard HT capabilities in a vendor element",
         [] {
             // The vendor form: OUI 00-90-4C and type 0x33, followed by the same 26 bytes as the
             // standard capability element.
             Bytes v = {0x00, 0x90, 0x4C, 0x33};
             Bytes cap = Filled(26, 0x77);
             v.insert(v.end(), cap.begin(), cap.end());
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE,
         [](const BeaconOut& o) {
             // The contents go into the same structure as the standard element's, but the length
             // has a field of its own. HtCapabilityLen stays 0, so the two sources can be told
             // apart.
             EXPECT_EQ(o.f.PreNHtCapabilityLen, 26);
             EXPECT_EQ(o.f.HtCapabilityLen, 0);
             EXPECT_EQ(o.f.HtCapability.AmpduParm, 0x77);
         }},
        {"pre-standard HT capabilities one byte short are not kept",
         [] {
             // 4 + 25 bytes; the capability structure behind the type byte needs 26, and no part
             // of it is copied.
             Bytes v = {0x00, 0x90, 0x4C, 0x33};
             Bytes cap = Filled(25, 0x77);
             v.insert(v.end(), cap.begin(), cap.end());
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_EQ(o.f.PreNHtCapabilityLen, 0);
             EXPECT_EQ(o.f.HtCapability.AmpduParm, 0);
         }},
        {"pre-standard HT operation in a vendor element",
         [] {
             // Type 0x34 is the vendor form of HT Operation. Its length lands in AddHtInfoLen, the
             // same field the standard element uses.
             Bytes v = {0x00, 0x90, 0x4C, 0x34};
             Bytes op = Filled(22, 0x09);
             v.insert(v.end(), op.begin(), op.end());
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.AddHtInfoLen, 22); }},
        {"pre-standard HT operation one byte short is not kept",
         [] {
             // 21 bytes where the structure has 22, so the element is not taken.
             Bytes v = {0x00, 0x90, 0x4C, 0x34};
             Bytes op = Filled(21, 0x09);
             v.insert(v.end(), op.begin(), op.end());
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.AddHtInfoLen, 0); }},
        {"extended capabilities keep 8 bytes",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_EXT_CAPABILITY, Filled(10, 0x11)); }, TRUE,
         [](const BeaconOut& o) {
             // The element has 10 bytes; the first 8 fill the field and the rest is dropped
             // without refusing the frame.
             for (int i = 0; i < 8; ++i) EXPECT_EQ(o.f.ExtCapInfo[i], 0x11);
         }},
        {"VHT needs both elements",
         [] {
             // The operation element holds width 1, centre channel 42, a second centre of 0, and
             // two bytes of basic rates.
             return MgmtFrame::Beacon().Basics().Ie(IE_VHT_CAP, Filled(12, 2)).Ie(IE_VHT_OP, {1, 42, 0, 0xFC, 0xFF});
         },
         TRUE,
         [](const BeaconOut& o) {
             EXPECT_TRUE(o.f.bVhtCapable);
             EXPECT_EQ(o.f.VhtOpInfo.ChannelWidth, 1);
             EXPECT_EQ(o.f.VhtOpInfo.ChannelCenterFreqSeg1, 42);
         },
         [](SanityWorld& w) { w.port->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE; }},
        {"VHT elements ignored while VHT is off",
         [] {
             // The same bytes as in the row above. This row has no setup step, so VHT remains off,
             // and the parser reports the network as not capable.
             return MgmtFrame::Beacon().Basics().Ie(IE_VHT_CAP, Filled(12, 2)).Ie(IE_VHT_OP, {1, 42, 0, 0xFC, 0xFF});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_FALSE(o.f.bVhtCapable); }},
        {"VHT capabilities alone", [] { return MgmtFrame::Beacon().Basics().Ie(IE_VHT_CAP, Filled(12, 2)); }, TRUE,
         [](const BeaconOut& o) { EXPECT_FALSE(o.f.bVhtCapable); },
         [](SanityWorld& w) { w.port->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE; }},
        {"operating mode notification",
         [] { return MgmtFrame::Beacon().Basics().Ie(IE_OPERATING_MODE_NOTIFY, {0x12}); }, TRUE,
         [](const BeaconOut& o) {
             EXPECT_TRUE(o.f.bOperatingModeNotify);
             EXPECT_EQ(o.f.OperatingModeNotify, 0x12);
         }},
        {"vendor flags byte 0",
         [] {
             // Behind the three OUI bytes comes the flags byte. A value of 0 is reported as
             // 0xF0000000, which differs from the 0 of a frame without this element.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x02, 0x5A, 0x71, 0, 0, 0, 0});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.QuorinIeFlags, 0xF0000000u); }},
        {"vendor flags widened with sign",
         [] {
             // 0x85 has its top bit set and is widened as a signed byte, so the upper 24 bits
             // become ones: 0xFFFFFF85. Code that tests single flags has to allow for these extra
             // bits.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x02, 0x5A, 0x71, 0x85, 0, 0, 0});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.QuorinIeFlags, 0xFFFFFF85u); }},
        {"vendor element shorter than an OUI and type",
         [] {
             // Three bytes are an OUI without a type, so the element cannot be matched to any of
             // the vendor forms.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.BcnWscIELen, 0); }},
        {"00-50-F2-05 without its subtype byte is not kept",
         [] {
             // 0xEE is the filler in the output buffer before parsing; finding it at index 0 means
             // that nothing was written.
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x05, 0x01});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.v5[0], 0xEE); }},
        {"00-50-F2-05 with subtype 0 is not kept",
         [] {
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x05, 0x01, 0x00});
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.v5[0], 0xEE); }},
        {"00-50-F2-05 kept whole",
         [] {
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x05, 0x01, 0x02, 0x33});
         },
         TRUE,
         [](const BeaconOut& o) {
             // The block begins with the element's number 221 and its length 7, then the content
             // unchanged.
             EXPECT_EQ(Bytes(o.v5.begin(), o.v5.begin() + 9),
                       (Bytes{221, 7, 0x00, 0x50, 0xF2, 0x05, 0x01, 0x02, 0x33}));
         }},
        {"00-50-F2-05 of 255 bytes kept as 236",
         [] {
             Bytes v = {0x00, 0x50, 0xF2, 0x05, 0x01, 0x02};
             v.resize(255, 0x44);
             return MgmtFrame::Beacon().Basics().Ie(IE_VENDOR_SPECIFIC, v);
         },
         TRUE,
         [](const BeaconOut& o) {
             // The length byte is rewritten to the shortened size, so the block stays a
             // well-formed element. The last content byte lies at 2 + 235, and the byte after it
             // is still filler.
             EXPECT_EQ(o.v5[1], 236);
             EXPECT_EQ(o.v5[2 + 235], 0x44);
             EXPECT_EQ(o.v5[2 + 236], 0xEE);
         }},
        {"element running past the frame",
         [] {
             // The header announces 8 bytes and 3 follow, so the element would end outside the
             // frame.
             MgmtFrame f = MgmtFrame::Beacon().Basics();
             f.Raw({IE_EXT_CAPABILITY, 8, 1, 2, 3});
             return f;
         },
         FALSE},
        {"a lone byte after the last element", [] { return MgmtFrame::Beacon().Basics().Raw({IE_ERP}); }, FALSE},
        {"fixed fields cut short",
         [] {
             // The header of 24 bytes and the fixed fields of 12 (timestamp 8, interval 2,
             // capability 2) need 36 bytes; 35 is one too few.
             MgmtFrame f = MgmtFrame::Beacon();
             f.bytes().resize(35);
             return f;
         },
         FALSE},
        {"5 GHz without DS takes the HT Operation's channel",
         [] {
             // The port and the reception are both on 36, so a result of 44 can only come from the
             // HT Operation element's primary channel.
             Bytes op = Filled(22, 0);
             op[0] = 44;
             return MgmtFrame::Beacon().Ssid("a").Rates({0x8C}).Ie(IE_ADD_HT, op);
         },
         TRUE, [](const BeaconOut& o) { EXPECT_EQ(o.f.Channel, 44); }, [](SanityWorld& w) { w.port->Channel = 36; },
         36},
        {"5 GHz without DS or HT Operation takes the channel of reception",
         [] { return MgmtFrame::Beacon().Ssid("a").Rates({0x8C}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.Channel, 40); }, [](SanityWorld& w) { w.port->Channel = 36; }, 40},
        {"5 GHz reception on a channel outside the list", [] { return MgmtFrame::Beacon().Ssid("a").Rates({0x8C}); },
         FALSE, nullptr, [](SanityWorld& w) { w.port->Channel = 36; }, 38},
        {"a 40 MHz SoftAP counts its centre channel as its own",
         [] { return MgmtFrame::Beacon().Ssid("a").Rates({0x8C}); }, TRUE,
         [](const BeaconOut& o) { EXPECT_EQ(o.f.Channel, 36); },
         [](SanityWorld& w) {
             // A 40 MHz pair of 36 and 40 has its centre at 38, which is not a channel of its own
             // in the list. For an access point port, reception there is turned back into the
             // primary channel, 36.
             w.port->Channel = 36;
             w.port->CentralChannel = 38;
             w.port->BBPCurrentBW = BW_40;
             w.port->PortSubtype = PORTSUBTYPE_DRIVER_AP;
         },
         38},
        {"a 40 MHz station does not take its centre channel (38, not in the list) as its own",
         [] { return MgmtFrame::Beacon().Ssid("a").Rates({0x8C}); }, FALSE, nullptr,
         [](SanityWorld& w) {
             // The same channels as in the row above; only the port's subtype differs, and the
             // frame is refused because 38 is not in the list.
             w.port->Channel = 36;
             w.port->CentralChannel = 38;
             w.port->BBPCurrentBW = BW_40;
             w.port->PortSubtype = PORTSUBTYPE_STA;
         },
         38},
        {"ad hoc on 5 GHz refused when disabled",
         [] { return MgmtFrame::Beacon(SUBTYPE_BEACON, 0, 100, 0x0002).Basics(36); }, FALSE, nullptr,
         [](SanityWorld& w) { w.ad->Adhoc5GDisable = 1; }},
        {"ad hoc switching to 5 GHz refused when disabled",
         [] {
             // The network is on channel 6 now, but the announced switch to 36 would move it to 5
             // GHz, so the new channel counts as well as the present one.
             return MgmtFrame::Beacon(SUBTYPE_BEACON, 0, 100, 0x0002).Basics(6).Ie(37, {1, 36, 5});
         },
         FALSE, nullptr, [](SanityWorld& w) { w.ad->Adhoc5GDisable = 1; }},
        {"ad hoc on 5 GHz seen while Wi-Fi Direct searches",
         [] { return MgmtFrame::Beacon(SUBTYPE_BEACON, 0, 100, 0x0002).Basics(36); }, TRUE, nullptr,
         [](SanityWorld& w) {
             // The prohibition is active, but the search state lifts it; without this line the row
             // would repeat the refused case.
             w.ad->Adhoc5GDisable = 1;
             w.port->P2PCfg.P2PDiscoProvState = P2P_SEARCH;
         }},
        {"ad hoc on channel 14 with ad hoc on 5 GHz disabled",
         [] { return MgmtFrame::Beacon(SUBTYPE_BEACON, 0, 100, 0x0002).Basics(14); }, TRUE, nullptr,
         [](SanityWorld& w) {
             w.ad->Adhoc5GDisable = 1;
             // The list normally lacks 14, which would refuse the frame for another reason. With
             // 14 added, the row shows that the highest 2.4 GHz channel is not taken for 5 GHz.
             FillChannelList(w.ad.get(), {1, 6, 11, 14, 36});
         }},
        {"infrastructure on 5 GHz with ad hoc disabled", [] { return MgmtFrame::Beacon().Basics(36); }, TRUE, nullptr,
         [](SanityWorld& w) { w.ad->Adhoc5GDisable = 1; }},
    };
}

class BeaconElements : public ::testing::TestWithParam<ElementCase> {};

TEST_P(BeaconElements, Parse) {
    const ElementCase& c = GetParam();
    SanityWorld w;
    // The setup has to come before the parse, because it changes the port and adapter settings
    // that the parser consults.
    if (c.setup) c.setup(w);
    BeaconOut out;
    EXPECT_EQ(ParseBeacon(w, c.frame().bytes(), out, c.rxChannel), c.expect);
    // Runs even if the verdict was wrong, since the line above does not stop the test. Rows that
    // expect a refusal leave it out.
    if (c.check) c.check(out);
}

INSTANTIATE_TEST_SUITE_P(Table, BeaconElements, ::testing::ValuesIn(ElementCases()),
                         [](const ::testing::TestParamInfo<ElementCase>& info) {
                             std::string s;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so everything else becomes an underscore. Two rows must not
                             // differ in punctuation alone, or their names would clash.
                             for (char ch : info.param.name)
                                 s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return s;
                         });

// The kept-element block stays within 1,023 bytes: the element that would pass it ends the walk, and the
// frame still passes on what came before, even when what follows is malformed.
TEST(BeaconVariableElements, CopyStopsAt1023Bytes) {
    SanityWorld w;
    MgmtFrame f = MgmtFrame::Beacon().Basics();  // 13 bytes kept (rates and DS)
    // Three vendor elements of 255 bytes of content (257 each): 13 + 771 = 784; one more of 235 bytes of
    // content makes 1,021; a further one of 1 byte would make 1,024.
    for (int i = 0; i < 3; ++i) f.Ie(IE_VENDOR_SPECIFIC, Filled(255, static_cast<uint8_t>(0xA0 + i)));
    // 2 + 235 = 237 bytes bring the block from 784 to 1,021, leaving room for two more bytes under
    // the limit.
    f.Ie(IE_VENDOR_SPECIFIC, Filled(235, 0xB0));
    // An element of 3 bytes in all: it would end at 1,024, one too many, so its value is not read
    // either.
    f.Ie(IE_ERP, {0x07});
    f.Raw({IE_EXT_CAPABILITY, 200});  // malformed, but never reached
    BeaconOut out;
    ASSERT_TRUE(ParseBeacon(w, f.bytes(), out));
    EXPECT_EQ(out.f.VarIELen, 13 + 3 * 257 + 237);
    EXPECT_EQ(out.f.Erp, 0) << "the element after the stop is not read";
    EXPECT_EQ(out.vie[out.f.VarIELen], 0xEE) << "nothing written past the kept length";

    // One byte less in the fourth element, and the ERP element fits exactly at 1,023.
    SanityWorld w2;
    MgmtFrame g = MgmtFrame::Beacon().Basics();
    for (int i = 0; i < 3; ++i) g.Ie(IE_VENDOR_SPECIFIC, Filled(255, 0xA0));
    // 236 bytes this time: 784 + 236 = 1,020, and the 3 bytes of the ERP element make exactly
    // 1,023.
    g.Ie(IE_VENDOR_SPECIFIC, Filled(234, 0xB0));
    g.Ie(IE_ERP, {0x07});
    BeaconOut out2;
    ASSERT_TRUE(ParseBeacon(w2, g.bytes(), out2));
    EXPECT_EQ(out2.f.VarIELen, 1023);
    EXPECT_EQ(out2.f.Erp, 0x07);
}

// Without a kept-element buffer nothing is kept and the walk reads every element.
TEST(BeaconVariableElements, AbsentBuffersKeepNothing) {
    SanityWorld w;
    MgmtFrame f = MgmtFrame::Beacon(SUBTYPE_PROBE_RSP).Basics();
    // Five elements of 257 bytes are 1,285, more than the kept block could hold. Reaching the ERP
    // element behind them shows that the limit does not end the walk when nothing is kept.
    for (int i = 0; i < 5; ++i) f.Ie(IE_VENDOR_SPECIFIC, Filled(255, 0xA0));
    f.Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10});
    f.Ie(IE_ERP, {0x02});
    PEER_BEACON_FIELDS out{};
    // The parser is called directly with a zeroed result, whose buffer pointers are null. Neither
    // the kept elements nor the WPS part may then be written or counted.
    ASSERT_TRUE(MlmeSyncPeerBeaconAndProbeRspSanity(w.ad.get(), w.port.get(), f.bytes().data(), f.size(), 0, &out));
    EXPECT_EQ(out.VarIELen, 0);
    EXPECT_EQ(out.ProbeRspWscIELen, 0);
    EXPECT_EQ(out.Erp, 0x02);
}

// WPS elements go to the block of the frame's kind: the first whole, further ones as their content after
// the OUI type; none is kept with the other elements.
TEST(BeaconWps, KeptByFrameKind) {
    // Type 4 under 00-50-F2 is WPS. The 4 bytes of OUI and type are followed by 5 bytes of
    // attribute data.
    const Bytes wps1 = {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10};
    const Bytes wps2 = {0x00, 0x50, 0xF2, 0x04, 0x10, 0x44, 0x00, 0x01, 0x02};
    for (uint8_t subtype : {SUBTYPE_BEACON, SUBTYPE_PROBE_RSP}) {
        SanityWorld w;
        MgmtFrame f = MgmtFrame::Beacon(subtype).Basics().Ie(IE_VENDOR_SPECIFIC, wps1).Ie(IE_VENDOR_SPECIFIC, wps2);
        BeaconOut out;
        ASSERT_TRUE(ParseBeacon(w, f.bytes(), out));
        // The first part keeps its element header, 221 and length 9, giving 11 bytes. The second
        // adds only its 5 bytes of data, so the block is 16 bytes long while its length byte still
        // says 9.
        Bytes expect = {221, 9};
        expect.insert(expect.end(), wps1.begin(), wps1.end());
        expect.insert(expect.end(), wps2.begin() + 4, wps2.end());
        const bool beacon = subtype == SUBTYPE_BEACON;
        const Bytes& got = beacon ? out.bcnWsc : out.rspWsc;
        const USHORT len = beacon ? out.f.BcnWscIELen : out.f.ProbeRspWscIELen;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + len), expect);
        // The block belonging to the other kind of frame stays empty.
        EXPECT_EQ(beacon ? out.f.ProbeRspWscIELen : out.f.BcnWscIELen, 0);
        EXPECT_EQ(out.f.VarIELen, 13) << "WPS elements are not kept with the others";
    }
}

// A WPS part that would not fit the 1,024-byte block is dropped; later smaller parts still go in.
TEST(BeaconWps, PartThatDoesNotFitIsDropped) {
    SanityWorld w;
    MgmtFrame f = MgmtFrame::Beacon(SUBTYPE_PROBE_RSP).Basics();
    Bytes big = {0x00, 0x50, 0xF2, 0x04};
    big.resize(255, 0x55);
    for (int i = 0; i < 4; ++i) f.Ie(IE_VENDOR_SPECIFIC, big);                          // 257 + 3 x 251 = 1,010
    // 1,010 + 251 = 1,261 exceeds the 1,024 bytes of the block. The part is left out as a whole
    // and not cut to size.
    f.Ie(IE_VENDOR_SPECIFIC, big);                                                      // 251 more does not fit
    f.Ie(IE_VENDOR_SPECIFIC, {0x00, 0x50, 0xF2, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // 10 more fits
    BeaconOut out;
    ASSERT_TRUE(ParseBeacon(w, f.bytes(), out));
    EXPECT_EQ(out.f.ProbeRspWscIELen, 1020);
    // The small part starts directly behind the four kept ones, so the dropped part has left no
    // gap.
    EXPECT_EQ(out.rspWsc[1010], 1);
    EXPECT_EQ(out.rspWsc[1019], 10);
    EXPECT_EQ(out.rspWsc[1020], 0xEE);
}

// The TIM element is read for beacons while the port is associated, with its AID.
TEST(BeaconTim, ReadForBeaconsOfTheAssociatedPort) {
    const Bytes tim = {0, 3, 0x01, 0x00, 0x20};  // DTIM count 0, period 3, multicast, AID 13 set (octet 1 bit 5)
    struct Case {
        uint8_t subtype;
        bool infra;
        uint16_t aid;
        uint8_t messageToMe;
        uint8_t dtimPeriod;
    } cases[] = {{SUBTYPE_BEACON, true, 13, 1, 3},
                 {SUBTYPE_BEACON, true, 12, 0, 3},
                 {SUBTYPE_BEACON, true, 0xC000 | 13, 1, 3},  // the AID's top bits are not part of it
                 {SUBTYPE_BEACON, false, 13, 0, 0},
                 {SUBTYPE_PROBE_RSP, true, 13, 0, 0}};
    for (const Case& c : cases) {
        SanityWorld w;
        // The TIM matters only to a linked port. The row without this flag expects zeros although
        // the element is present and well formed.
        if (c.infra) w.port->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        w.port->MlmeAux.Aid = c.aid;
        BeaconOut out;
        ASSERT_TRUE(ParseBeacon(w, MgmtFrame::Beacon(c.subtype).Basics().Ie(IE_TIM, tim).bytes(), out));
        // AID 13 is octet 1, bit 5 of the bitmap (13 = 8 + 5), and 0x20 has exactly this bit set.
        // AID 12 would be bit 4, which is clear.
        EXPECT_EQ(out.f.MessageToMe, c.messageToMe) << c.aid;
        EXPECT_EQ(out.f.DtimPeriod, c.dtimPeriod) << c.aid;
        // The multicast bit in the third byte is set in the element, so the flag follows whether
        // the element was read at all.
        EXPECT_EQ(out.f.BcastFlag, c.dtimPeriod ? 1 : 0);
    }
    // A TIM element too short to hold a bitmap octet is not read.
    SanityWorld w;
    w.port->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    w.port->MlmeAux.Aid = 1;
    BeaconOut out;
    // Three bytes are count, period and bitmap control. The period of 3 is present but not taken,
    // because the element is judged as a whole.
    ASSERT_TRUE(ParseBeacon(w, MgmtFrame::Beacon().Basics().Ie(IE_TIM, {0, 3, 1}).bytes(), out));
    EXPECT_EQ(out.f.DtimPeriod, 0);
}

// The results are 0 for no rates, 1 for CCK rates only, 2 for OFDM and 3 for a mixture. Order
// matters on 2.4 GHz: 12 before 2 gives 2, while 2 before 12 gives 3.
TEST(RatesClassify, Table) {
    struct Case {
        UCHAR channel;
        Bytes sup;
        // Looked at after the supported rates, so a set of CCK rates there can still become a
        // mixture through 12 and 24 here.
        Bytes ext;
        UCHAR expect;
    } cases[] = {
        {1, {12, 2}, {}, 2},                   // the first non-CCK rate ends the walk
        {1, {2, 12}, {}, 3},                   //
        {1, {0x82, 0x84, 0x8B, 0x96}, {}, 1},  // basic-rate bit ignored
        {1, {0x82, 0x84}, {12, 24}, 3},        // OFDM only in the extended rates
        {1, {0x82, 0x84}, {0x8B}, 1},          //
        {1, {}, {}, 0},                        //
        {36, {2}, {}, 2},                      // 5 GHz
        {14, {2}, {}, 1},                      //
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MlmeSyncPeerRatesClassify(c.channel, c.sup.data(), static_cast<UCHAR>(c.sup.size()), c.ext.data(),
                                            static_cast<UCHAR>(c.ext.size())),
                  c.expect)
            << int(c.channel) << " " << c.sup.size();
    }
}

TEST(ChannelInList, FirstEntriesOnly) {
    SanityWorld w;
    FillChannelList(w.ad.get(), {1, 6, 11, 36});
    EXPECT_TRUE(MlmeChannelInList(w.ad.get(), 11));
    EXPECT_TRUE(MlmeChannelInList(w.ad.get(), 36));
    EXPECT_FALSE(MlmeChannelInList(w.ad.get(), 2));
    // Only the count changes; 11 is still stored in the third entry, so a search that ignored the
    // count would find it.
    w.ad->HwCfg.ChannelListNum = 2;
    EXPECT_FALSE(MlmeChannelInList(w.ad.get(), 11)) << "entries past the count are not in the list";
    w.ad->HwCfg.ChannelListNum = 0;
    EXPECT_FALSE(MlmeChannelInList(w.ad.get(), 0)) << "an empty list holds nothing, not even 0";
}

TEST(BeaconSecondPass, OverlappingBssScanParametersAndOperatingClass) {
    SanityWorld w;
    Bytes obss;
    for (uint8_t i = 0; i < 14; ++i) obss.push_back(static_cast<uint8_t>(i + 1));
    UCHAR parm[14] = {};
    // A starting value that no call below is expected to return, so the operating class must have
    // been written by the parser.
    UCHAR regClass = 0xAA;
    MgmtFrame f = MgmtFrame::Beacon().Basics().Ie(IE_SUPP_REG_CLASS, {81, 83, 84}).Ie(60, {0, 81, 6, 1}).Ie(74, obss);
    EXPECT_TRUE(MlmeSyncPeerBeaconAndProbeRspSanity2(w.ad.get(), f.bytes().data(), f.size(), parm, &regClass));
    // The 14 bytes of element 74 are taken over in their order on the air, and 14 is the only
    // length that counts.
    EXPECT_EQ(Bytes(parm, parm + 14), obss);
    EXPECT_EQ(regClass, 81);

    MgmtFrame g = MgmtFrame::Beacon().Basics().Ie(IE_SUPP_REG_CLASS, {}).Ie(74, Bytes(13, 1));
    // Both outputs still hold the results of the first call. They must be reset even when the call
    // returns FALSE, or the caller would see the values of an earlier frame.
    EXPECT_FALSE(MlmeSyncPeerBeaconAndProbeRspSanity2(w.ad.get(), g.bytes().data(), g.size(), parm, &regClass));
    EXPECT_EQ(regClass, 0);
    EXPECT_EQ(parm[0], 0);

    // A complete element 74 comes first and a truncated one follows. The good one does not save
    // the frame: the whole result depends on the walk reaching the end.
    MgmtFrame h = MgmtFrame::Beacon().Basics().Ie(74, obss).Raw({74, 14, 1});
    EXPECT_FALSE(MlmeSyncPeerBeaconAndProbeRspSanity2(w.ad.get(), h.bytes().data(), h.size(), parm, &regClass))
        << "a malformed frame gives nothing";
}

}  // namespace test_beacon_sanity
}  // namespace kxtest
