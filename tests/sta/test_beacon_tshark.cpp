// Beacons and probe responses of an HT/VHT access point with RSN, WMM, WPS, Country and TIM elements, built
// here from 802.11's formats, written to a radiotap pcap and dissected by tshark: the parser must give the
// fields tshark gives, field by field. Skipped where tshark is not installed.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "sim/air/pcap_writer.h"
#include "tests/sta/sanity_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_beacon_tshark {

// Composes access point announcements octet by octet, has tshark dissect them, and checks the
// driver's parser against that independent reading. Profiles feed Announcement, which joins the
// element builders into a beacon and a probe response per profile. The test writes these frames to
// one capture in a temporary directory and runs tshark once over it. DissectFields returns one map
// per output line, so frames and dissections are paired purely by position. Each frame is then
// parsed in a new SanityWorld, and numbers, rates, country triplets, WMM records and the kept
// elements are compared.
Bytes FromHex(const std::string& hex) {
    Bytes v;
    // Two digits make one octet, so "0a1b" gives 0x0A, 0x1B. A single digit left at the end is
    // dropped, and separators between the octets are not handled.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
}

// One access point's announcement.
struct ApProfile {
    const char* name;
    uint8_t channel;
    const char* ssid;
    // Two letters and an environment octet, then triplets of first channel, number of channels and
    // maximum power.
    Bytes country;  // content
    // Secondary channel offset as 802.11 codes it: 0 for none, 1 for above the primary channel, 3
    // for below.
    uint8_t ht40Offset;
    // Zero on a channel up to 14 leaves both VHT elements out of the frame.
    uint8_t vhtWidth;
    uint8_t vhtCentre;
    // The low four bits are the parameter set count and the top bit is U-APSD: 0x81 is count 1
    // with U-APSD, 0x0F is count 15 without it.
    uint8_t wmmQosInfo;
    // AIFSN sits in the low four bits, admission control in bit 4 and the ACI in bits 5 and 6.
    // 0x52 is therefore ACI 2 with admission control and AIFSN 2. Position k in this array, in ecw
    // and in txop describes one record, whose access category comes from its ACI and not from k.
    uint8_t aciAifsn[4];
    // The minimum exponent is in the low four bits and the maximum in the high four: 0xA4 is 4 and
    // 10.
    uint8_t ecw[4];
    uint16_t txop[4];
    const char* deviceName;
    uint16_t aid;  // the station's AID, and the traffic bitmap has it set
};

// The length must stay at 26 octets: 2 of capability information, 1 of A-MPDU parameters, 16 of
// MCS set and 7 for the remaining fields. The test expects exactly this length from the parser.
Bytes HtCap() {
    Bytes c = {0xEF, 0x09, 0x17};  // LDPC, 40 MHz, SM power save off, greenfield, SGI 20/40, RX STBC 1
    Bytes mcs = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0x01, 0, 0, 0};
    c.insert(c.end(), mcs.begin(), mcs.end());
    c.insert(c.end(), {0x00, 0x00, 0, 0, 0, 0, 0x00});
    return c;
}

// Gives 22 octets: the primary channel, five octets of operation information and a 16-octet basic
// MCS set.
Bytes HtOp(uint8_t primary, uint8_t offset) {
    // Bit 2 permits the wider channel and is set just when there is a secondary channel: offset 1
    // gives 0x05, offset 3 gives 0x07, offset 0 stays 0.
    Bytes c = {primary, static_cast<uint8_t>(offset | (offset ? 0x04 : 0)), 0x04, 0x00, 0x00, 0x00};
    // Has to come before the write to c[6], since the list above fills only indexes 0 to 5.
    c.resize(22, 0);
    c[6] = 0xFF;
    return c;
}

// With one pairwise suite and one AKM suite the content is 20 octets and the capabilities start at
// offset 18. The test reads them at that fixed offset, so another suite here would move them.
Bytes Rsn() {
    return {0x01, 0x00,                          // version 1
            0x00, 0x0F, 0xAC, 0x04,              // group CCMP
            0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,  // one pairwise: CCMP
            0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02,  // one AKM: PSK
            0x80, 0x00};                         // MFPC
}

// Attributes have a big-endian type and length of two octets each. The name's high length octet is
// fixed at zero and 18 octets precede the name, so a name of up to 237 characters fits an
// element's 255 octets.
Bytes Wps(const char* deviceName) {
    Bytes c = {0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10,  // version 1.0
               0x10, 0x44, 0x00, 0x01, 0x02,                          // configured
               0x10, 0x11, 0x00};                                     // device name
    const size_t n = std::char_traits<char>::length(deviceName);
    c.push_back(static_cast<uint8_t>(n));
    c.insert(c.end(), deviceName, deviceName + n);
    return c;
}

// The bitmap carries only the octets near the AID, as the standard's partial virtual bitmap
// allows. AID 1001 lies in octet 125, bit 1, so N1 is 124 and the octets sent are 0x00, 0x02,
// 0x00.
Bytes Tim(uint16_t aid) {
    // DTIM count 0, period 2, group traffic; octets N1..N2 around the AID.
    const int n1 = (aid / 8) & ~1;
    // Bits 1 to 7 hold N1/2 and bit 0 announces group traffic. Because N1 is even, N1 itself
    // already has N1/2 in the right bits: 124 becomes 0x7D.
    Bytes c = {0, 2, static_cast<uint8_t>(n1 | 1)};
    for (int o = n1; o <= aid / 8 + 1; ++o) c.push_back(o == aid / 8 ? static_cast<uint8_t>(1u << (aid % 8)) : 0x00);
    return c;
}

MgmtFrame Announcement(const ApProfile& p, uint8_t subtype) {
    // The timestamp reaches beyond 32 bits and its two halves differ, so losing or swapping a half
    // would show up in the comparison.
    MgmtFrame f = MgmtFrame::Beacon(subtype, 0x0000123456789ABCull, 100, 0x0431);
    f.Ssid(p.ssid);
    // Rates are in units of 500 kb/s, with the top bit marking a basic rate: 0x82 is a basic 1
    // Mb/s. The element takes eight rates, so at 2.4 GHz the last four go into the extended
    // element, while the 5 GHz list fits whole.
    if (p.channel <= 14)
        f.Rates({0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
    else
        f.Rates({0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    f.Ds(p.channel);
    // A probe response has no TIM, and the test relies on its absence to expect no traffic
    // indication there.
    if (subtype == SUBTYPE_BEACON) f.Ie(IE_TIM, Tim(p.aid));
    f.Ie(IE_COUNTRY, p.country);
    f.Ie(IE_POWER_CONSTRAINT, {3});
    f.Ie(IE_QBSS_LOAD, {0x05, 0x00, 0x2A, 0x00, 0x00});
    if (p.channel <= 14) f.Ie(IE_ERP, {0x04}).Ie(IE_EXT_SUPP_RATES, {0x30, 0x48, 0x60, 0x6C});
    f.Ie(IE_HT_CAP, HtCap());
    f.Ie(IE_RSN, Rsn());
    f.Ie(IE_ADD_HT, HtOp(p.channel, p.ht40Offset));
    f.Ie(IE_EXT_CAPABILITY, {0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40});
    if (p.vhtWidth != 0 || p.channel > 14) {
        f.Ie(IE_VHT_CAP, {0x92, 0x01, 0x80, 0x33, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00});
        f.Ie(IE_VHT_OP, {p.vhtWidth, p.vhtCentre, 0x00, 0xFC, 0xFF});
    }
    f.Ie(IE_VENDOR_SPECIFIC, WmmParameter(p.wmmQosInfo, p.aciAifsn, p.ecw, p.txop));
    f.Ie(IE_VENDOR_SPECIFIC, Wps(p.deviceName));
    return f;
}

// The profiles differ where the parsing branches: VHT absent or present, a secondary channel
// above, below or none, and AIDs up to 2007, the highest one. The second lists its WMM records in
// the order voice, video, best effort, background, so a parser that stored them by position would
// fail.
std::vector<ApProfile> Profiles() {
    return {
        {"2.4 GHz, 40 MHz above",
         6,
         "kx-home",
         {'U', 'S', ' ', 1, 11, 30},
         1,
         0,
         0,
         0x81,
         {0x03, 0x27, 0x42, 0x62},
         {0xA4, 0xA4, 0x43, 0x32},
         {0, 0, 94, 47},
         "kx-router",
         13},
        {"5 GHz, 80 MHz",
         44,
         "kx-office5",
         {'D', 'E', ' ', 36, 4, 23, 52, 4, 20, 100, 11, 27},
         3,
         1,
         42,
         0x02,
         {0x62, 0x52, 0x03, 0x27},
         {0x32, 0x43, 0xA4, 0xA5},
         {47, 94, 0, 0},
         "kx-office-ap",
         1001},
        {"5 GHz, upper band",
         157,
         "kx-lab",
         {'G', 'B', ' ', 149, 5, 14},
         0,
         1,
         155,
         0x0F,
         {0x13, 0x27, 0x42, 0x62},
         {0xA5, 0xA5, 0x44, 0x33},
         {10, 0, 188, 102},
         "lab",
         2007},
    };
}

// tshark's fields of every frame: per frame, field name -> occurrences.
using Dissection = std::vector<std::map<std::string, std::vector<std::string>>>;

// The order fixes tshark's columns, and DissectFields names column i by entry i. A new entry is
// thus requested and stored without further change.
const char* const kFields[] = {"wlan.fc.type_subtype",
                               "wlan.fixed.timestamp",
                               "wlan.fixed.beacon",
                               "wlan.fixed.capabilities",
                               "wlan.ssid",
                               "wlan.supported_rates",
                               "wlan.extended_supported_rates",
                               "wlan.ds.current_channel",
                               "wlan.tim.dtim_count",
                               "wlan.tim.dtim_period",
                               "wlan.tim.bmapctl.multicast",
                               "wlan.tim.bmapctl.offset",
                               "wlan.tim.partial_virtual_bitmap",
                               "wlan.country_info.fnm.fcn",
                               "wlan.country_info.fnm.nc",
                               "wlan.country_info.fnm.mtpl",
                               "wlan.powercon.local",
                               "wlan.qbss.scount",
                               "wlan.qbss.cu",
                               "wlan.erp_info",
                               "wlan.ht.capabilities",
                               "wlan.ht.ampduparam",
                               "wlan.ht.info.primarychannel",
                               "wlan.ht.info.delim1",
                               "wlan.ht.info.delim2",
                               "wlan.vht.capabilities",
                               "wlan.vht.op.channelwidth",
                               "wlan.vht.op.channelcenter0",
                               "wlan.vht.op.basicmcsmap",
                               "wlan.rsn.version",
                               "wlan.rsn.capabilities",
                               "wlan.wfa.ie.wme.qos_info.ap.parameter_set_count",
                               "wlan.wfa.ie.wme.qos_info.ap.u_apsd",
                               "wlan.wfa.ie.wme.acp.aci",
                               "wlan.wfa.ie.wme.acp.acm",
                               "wlan.wfa.ie.wme.acp.aifsn",
                               "wlan.wfa.ie.wme.acp.ecw.min",
                               "wlan.wfa.ie.wme.acp.ecw.max",
                               "wlan.wfa.ie.wme.acp.txop_limit",
                               "wps.device_name",
                               "wps.version",
                               "wlan.tag.number",
                               "wlan.tag.length",
                               "_ws.malformed"};

Dissection DissectFields(const std::string& path) {
    // Tabs part the fields, and spaces part the repeated occurrences within one field. A text
    // value containing a space would be split in two, so the profiles' device names have none.
    std::string cmd = "tshark -n -r " + path + " -T fields -E separator=/t -E occurrence=a -E aggregator=/s";
    for (const char* f : kFields) cmd += std::string(" -e ") + f;
    Dissection out;
    // Error output is discarded, so a failed run appears to the caller merely as a wrong number of
    // frames.
    std::istringstream in(RunCommand(cmd + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, '\t')) cols.push_back(cell);
        // getline yields no cell after a final tab, so an empty last column would be missing.
        // Resizing restores it and keeps the column index within kFields.
        cols.resize(std::size(kFields));
        std::map<std::string, std::vector<std::string>> frame;
        for (size_t i = 0; i < cols.size(); ++i) {
            std::istringstream vs(cols[i]);
            std::string v;
            while (std::getline(vs, v, ' ')) {
                // Empty columns create no entry, which lets the callers use count() to tell
                // whether tshark saw a field.
                if (!v.empty()) frame[kFields[i]].push_back(v);
            }
        }
        out.push_back(frame);
    }
    return out;
}

// Base 0 accepts both of tshark's notations: "0x0431" is read as hexadecimal and "100" as decimal.
// Text that does not begin with a number makes stoull throw.
unsigned long long Num(const std::string& s) { return std::stoull(s, nullptr, 0); }

// The one value of a field, as a number; fails the test when tshark gave none or several.
unsigned long long One(const std::map<std::string, std::vector<std::string>>& d, const char* field) {
    auto it = d.find(field);
    if (it == d.end() || it->second.size() != 1) {
        ADD_FAILURE() << field << ": tshark gave " << (it == d.end() ? 0 : it->second.size()) << " values";
        // ADD_FAILURE does not leave the function, so something must be returned; the failure is
        // already recorded.
        return ~0ull;
    }
    return Num(it->second[0]);
}

// An absent field gives an empty list without a failure, as needed for the extended rates of the 5
// GHz profiles.
std::vector<unsigned long long> All(const std::map<std::string, std::vector<std::string>>& d, const char* field) {
    std::vector<unsigned long long> v;
    auto it = d.find(field);
    if (it != d.end()) {
        for (const auto& s : it->second) v.push_back(Num(s));
    }
    return v;
}

// The elements the parser kept, walked: (ID, length) in order.
std::vector<std::pair<unsigned, unsigned>> KeptElements(const BeaconOut& o) {
    std::vector<std::pair<unsigned, unsigned>> v;
    // The step is the two header octets plus the content: an RSN element of 20 octets moves i on
    // by 22.
    for (size_t i = 0; i + 1 < o.f.VarIELen; i += 2u + o.vie[i + 1]) v.emplace_back(o.vie[i], o.vie[i + 1]);
    return v;
}

// The device name inside a kept WPS block (attribute 0x1011).
std::string WpsDeviceName(const Bytes& block, size_t length) {
    // Starts after the element's ID and length and the four octets of OUI and type. In the blocks
    // built here the version attribute is at 6, the configured state at 11 and the name at 16.
    for (size_t i = 6; i + 4 <= length;) {
        const unsigned type = (block[i] << 8) | block[i + 1];
        const unsigned len = (block[i + 2] << 8) | block[i + 3];
        if (type == 0x1011 && i + 4 + len <= length)
            return std::string(block.begin() + i + 4, block.begin() + i + 4 + len);
        i += 4 + len;
    }
    return "";
}

class BeaconTshark : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kx_beacon_tshark_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed mkdtemp; dir_ is then empty and nothing is
        // removed. Setting KX_KEEP_PCAP keeps the capture for inspection.
        if (!dir_.empty() && getenv("KX_KEEP_PCAP") == nullptr) std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_;
};

TEST_F(BeaconTshark, ParsedFieldsMatchTheDissection) {
    const auto profiles = Profiles();
    // The pointers refer to elements of profiles, which is const and lives until the end of the
    // test.
    std::vector<std::pair<const ApProfile*, MgmtFrame>> frames;
    for (const auto& p : profiles) {
        frames.emplace_back(&p, Announcement(p, SUBTYPE_BEACON));
        frames.emplace_back(&p, Announcement(p, SUBTYPE_PROBE_RSP));
    }
    const std::string path = dir_ + "/announcements.pcap";
    {
        // The enclosing block ends the writer's life before tshark opens the file.
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 1000;
        for (const auto& [p, f] : frames)
            ASSERT_TRUE(w.Write(f.bytes().data(), f.size(), p->channel, 12, -40, tsf += 1000));
    }
    const Dissection d = DissectFields(path);
    // Fatal, because d[i] below is taken as the dissection of frames[i].
    ASSERT_EQ(d.size(), frames.size());

    for (size_t i = 0; i < frames.size(); ++i) {
        const ApProfile& p = *frames[i].first;
        const MgmtFrame& frame = frames[i].second;
        const auto& t = d[i];
        // Management subtype 8 is a beacon and 5 a probe response. The later branches follow
        // tshark's answer here, not the position in the list.
        const bool beacon = One(t, "wlan.fc.type_subtype") == 8;
        SCOPED_TRACE(std::string(p.name) + (beacon ? " beacon" : " probe response"));
        EXPECT_EQ(t.count("_ws.malformed"), 0u) << "tshark finds the test's own frame malformed";

        // A new world per frame keeps one frame's parsing from affecting the next. The AID must be
        // set before ParseBeacon, since the expected traffic indication is that of this station.
        SanityWorld w;
        w.port->Channel = p.channel;
        w.port->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
        w.port->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        w.port->MlmeAux.Aid = p.aid;
        BeaconOut o;
        ASSERT_TRUE(ParseBeacon(w, frame.bytes(), o, p.channel));
        const PEER_BEACON_FIELDS& f = o.f;

        EXPECT_EQ(f.TimeStamp, One(t, "wlan.fixed.timestamp"));
        EXPECT_EQ(f.BeaconPeriod, One(t, "wlan.fixed.beacon"));
        EXPECT_EQ(f.CapabilityInfo, One(t, "wlan.fixed.capabilities"));
        ASSERT_EQ(t.at("wlan.ssid").size(), 1u);
        EXPECT_EQ(Bytes(f.Ssid, f.Ssid + f.SsidLen), FromHex(t.at("wlan.ssid")[0]));
        EXPECT_EQ(std::vector<unsigned long long>(f.SupRate, f.SupRate + f.SupRateLen), All(t, "wlan.supported_rates"));
        EXPECT_EQ(std::vector<unsigned long long>(f.ExtRate, f.ExtRate + f.ExtRateLen),
                  All(t, "wlan.extended_supported_rates"));
        EXPECT_EQ(f.Channel, One(t, "wlan.ds.current_channel"));
        // tshark has no ERP value for the 5 GHz frames, and One would report that as a failure.
        if (p.channel <= 14) {
            EXPECT_EQ(f.Erp, One(t, "wlan.erp_info"));
        }

        // TIM: the station's bit from tshark's partial virtual bitmap and offset.
        if (beacon) {
            EXPECT_EQ(f.DtimCount, One(t, "wlan.tim.dtim_count"));
            EXPECT_EQ(f.DtimPeriod, One(t, "wlan.tim.dtim_period"));
            EXPECT_EQ(f.BcastFlag, One(t, "wlan.tim.bmapctl.multicast"));
            // The offset field is N1/2, so 62 stands for octet 124 when the AID is 1001.
            const unsigned n1 = 2 * static_cast<unsigned>(One(t, "wlan.tim.bmapctl.offset"));
            const Bytes pvb = FromHex(t.at("wlan.tim.partial_virtual_bitmap").at(0));
            const unsigned octet = p.aid / 8;
            // An octet outside the transmitted range counts as zero. The test against n1 comes
            // first because the unsigned subtraction would otherwise wrap.
            const unsigned bit = octet >= n1 && octet - n1 < pvb.size() ? (pvb[octet - n1] >> (p.aid % 8)) & 1 : 0;
            EXPECT_EQ(f.MessageToMe, bit);
            // Without this check, a bitmap lacking the station's bit would let both sides agree on
            // zero.
            EXPECT_EQ(f.MessageToMe, 1);
        } else {
            EXPECT_EQ(t.count("wlan.tim.dtim_period"), 0u);
            EXPECT_EQ(f.MessageToMe, 0);
        }

        // Country: the maximum power of the triplet that tshark lists for the channel.
        const auto fcn = All(t, "wlan.country_info.fnm.fcn");
        const auto nc = All(t, "wlan.country_info.fnm.nc");
        const auto mtpl = All(t, "wlan.country_info.fnm.mtpl");
        ASSERT_EQ(fcn.size(), nc.size());
        ASSERT_EQ(fcn.size(), mtpl.size());
        // 0xFF means no triplet matched yet and also ends the loop at the first match.
        unsigned long long power = 0xFF;
        for (size_t k = 0; k < fcn.size() && power == 0xFF; ++k) {
            // Channel numbers in a triplet rise by 1 at 2.4 GHz and by 4 at 5 GHz. Channel 44
            // falls in {36, 4, 23}, which spans 36 to 36 + 4 * 3 = 48, so 23 is expected.
            const unsigned long long step = fcn[k] <= 14 ? 1 : 4;
            if (p.channel >= fcn[k] && p.channel <= fcn[k] + step * (nc[k] - 1)) power = mtpl[k];
        }
        EXPECT_NE(power, 0xFFu);
        EXPECT_EQ(f.MaxTxPowerLevel, power);
        EXPECT_EQ(f.LocalPowerConstraint, One(t, "wlan.powercon.local"));
        EXPECT_TRUE(f.QbssLoad.bValid);
        EXPECT_EQ(f.QbssLoad.StaNum, One(t, "wlan.qbss.scount"));
        EXPECT_EQ(f.QbssLoad.ChannelUtilization, One(t, "wlan.qbss.cu"));

        // HT and VHT.
        EXPECT_EQ(f.HtCapabilityLen, 26);
        EXPECT_EQ(USHORT{f.HtCapability.HtCapInfo}, One(t, "wlan.ht.capabilities"));
        EXPECT_EQ(f.HtCapability.AmpduParm, One(t, "wlan.ht.ampduparam"));
        EXPECT_EQ(f.AddHtInfoLen, 22);
        EXPECT_EQ(f.AddHtInfo.ControlChan, One(t, "wlan.ht.info.primarychannel"));
        EXPECT_EQ(f.AddHtInfo.AddHtInfo, One(t, "wlan.ht.info.delim1"));
        EXPECT_EQ(USHORT{f.AddHtInfo.AddHtInfo2}, One(t, "wlan.ht.info.delim2"));
        // The 2.4 GHz profile takes the other branch, which checks that the parser does not report
        // VHT where no such element was sent.
        if (t.count("wlan.vht.capabilities")) {
            EXPECT_TRUE(f.bVhtCapable);
            EXPECT_EQ(ULONG{f.VhtCapability.VhtCapInfo}, One(t, "wlan.vht.capabilities"));
            EXPECT_EQ(f.VhtOpInfo.ChannelWidth, One(t, "wlan.vht.op.channelwidth"));
            EXPECT_EQ(f.VhtOpInfo.ChannelCenterFreqSeg1, One(t, "wlan.vht.op.channelcenter0"));
            EXPECT_EQ(USHORT{f.VhtOpInfo.BasicMcsSet}, One(t, "wlan.vht.op.basicmcsmap"));
        } else {
            EXPECT_FALSE(f.bVhtCapable);
        }

        // WMM: each access category where tshark's ACI puts it.
        EXPECT_TRUE(f.EdcaParm.bValid);
        EXPECT_EQ(f.EdcaParm.EdcaUpdateCount, One(t, "wlan.wfa.ie.wme.qos_info.ap.parameter_set_count"));
        EXPECT_EQ(f.EdcaParm.bAPSDCapable, One(t, "wlan.wfa.ie.wme.qos_info.ap.u_apsd"));
        const auto aci = All(t, "wlan.wfa.ie.wme.acp.aci");
        const auto acm = All(t, "wlan.wfa.ie.wme.acp.acm");
        const auto aifsn = All(t, "wlan.wfa.ie.wme.acp.aifsn");
        const auto ecwMin = All(t, "wlan.wfa.ie.wme.acp.ecw.min");
        const auto ecwMax = All(t, "wlan.wfa.ie.wme.acp.ecw.max");
        const auto txop = All(t, "wlan.wfa.ie.wme.acp.txop_limit");
        // The loop indexes these six lists in parallel, so their sizes must be settled first.
        ASSERT_EQ(aci.size(), 4u);
        ASSERT_EQ(acm.size(), 4u);
        ASSERT_EQ(aifsn.size(), 4u);
        ASSERT_EQ(ecwMin.size(), 4u);
        ASSERT_EQ(ecwMax.size(), 4u);
        ASSERT_EQ(txop.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            // tshark's ACI: 0 best effort, 1 background, 2 video, 3 voice, as the EDCA arrays are indexed.
            const size_t ac = aci[k];
            // In the second profile, record 0 is 0x62 with ACI 3, so its AIFSN of 2 is expected at
            // index 3.
            EXPECT_EQ(f.EdcaParm.Aifsn[ac], aifsn[k]) << ac;
            // The contention windows are compared as exponents: 4 here, not the window of 15 slots
            // that it stands for.
            EXPECT_EQ(f.EdcaParm.Cwmin[ac], ecwMin[k]) << ac;
            EXPECT_EQ(f.EdcaParm.Cwmax[ac], ecwMax[k]) << ac;
            EXPECT_EQ(f.EdcaParm.Txop[ac], txop[k]) << ac;
            EXPECT_EQ(f.EdcaParm.bACM[ac], acm[k]) << ac;
        }

        // The kept elements are tshark's elements less the SSID and the WPS element, with their lengths;
        // RSN among them as received.
        const auto tags = All(t, "wlan.tag.number");
        const auto lengths = All(t, "wlan.tag.length");
        ASSERT_EQ(tags.size(), lengths.size());
        std::vector<std::pair<unsigned, unsigned>> expectKept;
        for (size_t k = 0; k < tags.size(); ++k) {
            if (tags[k] == IE_SSID) continue;
            // WMM and WPS share the vendor ID, so WPS is recognised by length alone. A WMM
            // parameter element has 24 octets and the WPS content 18 plus the name, so a
            // six-character device name would make the two indistinguishable here.
            if (tags[k] == IE_VENDOR_SPECIFIC && lengths[k] == Wps(p.deviceName).size()) continue;
            expectKept.emplace_back(static_cast<unsigned>(tags[k]), static_cast<unsigned>(lengths[k]));
        }
        EXPECT_EQ(KeptElements(o), expectKept);
        const Bytes vie = o.Vie();
        const Bytes rsn = Rsn();
        bool rsnKept = false;
        for (size_t k = 0; k + 1 < vie.size(); k += 2u + vie[k + 1]) {
            if (vie[k] != IE_RSN) continue;
            rsnKept = true;
            EXPECT_EQ(static_cast<unsigned>(vie[k + 2] | (vie[k + 3] << 8)), One(t, "wlan.rsn.version"));
            // Past the two header octets, the capabilities follow the version, group suite,
            // pairwise count and suite, and AKM count and suite: 2 + 4 + 2 + 4 + 2 + 4 = 18.
            EXPECT_EQ(static_cast<unsigned>(vie[k + 2 + 18] | (vie[k + 2 + 19] << 8)), One(t, "wlan.rsn.capabilities"));
        }
        // The checks in the loop would pass unnoticed if no RSN element had been kept.
        EXPECT_TRUE(rsnKept);

        // WPS: in the block of the frame's kind, holding the device name tshark reads.
        const Bytes& wps = beacon ? o.bcnWsc : o.rspWsc;
        const size_t wpsLen = beacon ? f.BcnWscIELen : f.ProbeRspWscIELen;
        // The block for the other kind of frame must stay empty, so a WPS element filed under the
        // wrong kind is caught.
        EXPECT_EQ(beacon ? f.ProbeRspWscIELen : f.BcnWscIELen, 0);
        ASSERT_EQ(t.count("wps.device_name"), 1u);
        EXPECT_EQ(WpsDeviceName(wps, wpsLen), t.at("wps.device_name")[0]);
        // The kept block begins with the element's ID and length, so the first attribute's type is
        // at 6 and its one-octet value, the version, at 10.
        EXPECT_EQ(wps[6], 0x10);
        EXPECT_EQ(wps[10], One(t, "wps.version"));
    }
}

}  // namespace test_beacon_tshark
}  // namespace kxtest
