// The readers of peers' P2P and WSC elements: the joining of split P2P elements, the attribute parser, the
// WSC parser and the manageability parsers, with frames written out here in the Wi-Fi P2P and WSC layouts,
// and each parser cut at every length into a buffer of exactly that size (ASan sees any read past it).
#include <cstring>
#include <string>
#include <vector>

#include "tests/p2p/p2p_ie_fixture.h"

namespace kxtest {
namespace test_p2p_ie_parse {

// The left operand is taken by value, so a chain of + grows a temporary and leaves the named
// operands as they were.
P2pBytes operator+(P2pBytes a, const P2pBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// P2P attributes carry a 16-bit length, low byte first: AttrTlv(2, {0x25, 0x0B}) gives 2, 2, 0,
// 0x25, 0x0B.
P2pBytes AttrTlv(UCHAR id, const P2pBytes& body) {
    P2pBytes a = {id, static_cast<UCHAR>(body.size()), static_cast<UCHAR>(body.size() >> 8)};
    a.insert(a.end(), body.begin(), body.end());
    return a;
}

// The ordinary on-air form with a one-byte length that also counts OUI and type. Attributes of
// more than 251 bytes would wrap that byte, so longer data has to be split over several elements.
P2pBytes P2pElement(const P2pBytes& attrs) {
    P2pBytes e = {221, static_cast<UCHAR>(4 + attrs.size()), 0x50, 0x6F, 0x9A, 0x09};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// WSC attributes put the high byte first in both type and length, the reverse of AttrTlv: type
// 0x1012 with the value 0, 4 becomes 10 12 00 02 00 04 in hex.
P2pBytes WscAttr(USHORT type, const P2pBytes& v) {
    P2pBytes a = {static_cast<UCHAR>(type >> 8), static_cast<UCHAR>(type), static_cast<UCHAR>(v.size() >> 8),
                  static_cast<UCHAR>(v.size())};
    a.insert(a.end(), v.begin(), v.end());
    return a;
}

P2pBytes WscElement(const P2pBytes& attrs) {
    P2pBytes e = {221, static_cast<UCHAR>(4 + attrs.size()), 0x00, 0x50, 0xF2, 0x04};
    e.insert(e.end(), attrs.begin(), attrs.end());
    return e;
}

// A beacon (header, timestamp, interval, capability) carrying the SSID "DIRECT-ab" and `ies`.
P2pBytes Beacon(const P2pBytes& ies) {
    P2pBytes f = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xE0,
                  0,    0, 0, 7, 0x02, 0xE0, 0,    0,    0,    7,    0x10, 0};
    // With the 12 fixed bytes added here the elements begin at offset 36; the SSID takes the first
    // 11 bytes from there.
    f.insert(f.end(), 8, 0);
    f.insert(f.end(), {0x64, 0, 0x11, 0x04, 0, 9, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'a', 'b'});
    f.insert(f.end(), ies.begin(), ies.end());
    return f;
}

// A filler attribute of the given total size (vendor-specific ID 221).
P2pBytes Filler(size_t total, UCHAR fill) { return AttrTlv(221, P2pBytes(total - 3, fill)); }

// Runs the joiner without adapter or port and returns just the bytes it reports as written. A
// frame with nothing to join reports length 0 and so yields an empty vector.
P2pBytes Concat(const P2pBytes& frame, ULONG* pLen, BOOLEAN* pFound) {
    P2pBytes out(P2P_CONCAT_BUF_LEN, 0xEE);
    UCHAR addr[6] = {};
    UCHAR ssid[32] = {};
    UCHAR ssidLen = 0xFF;
    // Starts at 0xFF so that the check after the call proves the joiner sets it to 0, on the
    // failing paths too.
    ULONG spare = 0xFF;
    *pFound = P2pConcatP2pIE(nullptr, nullptr, frame.data(), static_cast<ULONG>(frame.size()), addr, ssid, &ssidLen,
                             &spare, pLen, out.data());
    EXPECT_EQ(spare, 0u);
    out.resize(*pLen);
    return out;
}

class P2pIeConcat : public P2pIeFixture {};

// Joining drops the second element's header and keeps both bodies: 4 + 196 + 96 = 296 = 0x128. The
// joined form has a 16-bit length, low byte first, so it starts 221, 0x28, 0x01 and is 3 + 296
// bytes long in all.
TEST_F(P2pIeConcat, TwoElementsOf200And100BytesJoinInto296) {
    const P2pBytes a = P2pElement(Filler(196, 0xA1));  // length byte 200
    const P2pBytes b = P2pElement(Filler(96, 0xB2));   // length byte 100
    ASSERT_EQ(a[1], 200);
    ASSERT_EQ(b[1], 100);
    ULONG len = 0;
    BOOLEAN found = FALSE;
    const P2pBytes out = Concat(Beacon(P2pBytes(a.begin(), a.end()) + b), &len, &found);
    ASSERT_TRUE(found);
    // Fatal, since the slices below index up to the full 299 bytes.
    ASSERT_EQ(out.size(), 3u + 296);
    EXPECT_EQ(P2pBytes(out.begin(), out.begin() + 7), (P2pBytes{221, 0x28, 0x01, 0x50, 0x6F, 0x9A, 0x09}));
    EXPECT_EQ(P2pBytes(out.begin() + 7, out.begin() + 7 + 196), Filler(196, 0xA1));
    EXPECT_EQ(P2pBytes(out.begin() + 7 + 196, out.end()), Filler(96, 0xB2));
}

TEST_F(P2pIeConcat, AWscElementBetweenP2pElementsStaysOutsideTheJoinedOne) {
    const P2pBytes cap = AttrTlv(SUBID_P2P_CAP, {0x25, 0x0B});
    const P2pBytes listen = AttrTlv(SUBID_P2P_LISTEN_CHANNEL, {'X', 'X', 4, 81, 11});
    // One WSC element stands before the first P2P element and one between the two, so the expected
    // output shows where each kind ends up.
    const P2pBytes wsc = WscElement(WscAttr(0x1012, {0x00, 0x04}));
    const P2pBytes wscBefore = WscElement(WscAttr(0x1008, {0x01, 0x88}));
    ULONG len = 0;
    BOOLEAN found = FALSE;
    const P2pBytes out = Concat(Beacon(wscBefore + P2pElement(cap) + wsc + P2pElement(listen)), &len, &found);
    ASSERT_TRUE(found);
    // The WSC elements in frame order, the joined element where the first P2P element stood.
    P2pBytes joined = {221, static_cast<UCHAR>(4 + cap.size() + listen.size()), 0, 0x50, 0x6F, 0x9A, 0x09};
    joined = joined + cap + listen;
    EXPECT_EQ(out, wscBefore + joined + wsc);
    // The attribute parser reads both P2P elements' attributes and both WSC elements.
    UCHAR devCap = 0;
    UCHAR grpCap = 0;
    UCHAR listenCh = 0;
    // Preset to a value the frame does not hold, so reading 4 afterwards proves that it came from
    // the WSC element.
    USHORT dpid = 0xFFFF;
    USHORT wscMethods = 0;
    // An output that the caller does not want is passed as null, and its attribute is then passed
    // over. The buffer mixes ordinary WSC elements with the joined P2P form, and a single call
    // reads both.
    P2pParseSubElmt(pAd, out.data(), static_cast<ULONG>(out.size()), 0, &dpid, &grpCap, &devCap, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &wscMethods, nullptr, nullptr, nullptr,
                    &listenCh, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(devCap, 0x25);
    EXPECT_EQ(grpCap, 0x0B);
    EXPECT_EQ(listenCh, 11);
    EXPECT_EQ(dpid, 4);
    EXPECT_EQ(wscMethods, 0x0188);
}

TEST_F(P2pIeConcat, ElementsTooShortOrCutAreNotTaken) {
    ULONG len = 0;
    // Starts as TRUE, so the first check shows that the joiner clears it. A length of 3 cannot
    // hold the OUI and the type together.
    BOOLEAN found = TRUE;
    // A P2P element of length 3 is no P2P element.
    Concat(Beacon({221, 3, 0x50, 0x6F, 0x9A}), &len, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(len, 0u);
    // One that runs past the end of the frame ends the walk.
    Concat(Beacon({221, 20, 0x50, 0x6F, 0x9A, 0x09, 2, 2, 0}), &len, &found);
    EXPECT_FALSE(found);
    // A frame shorter than its fixed fields.
    Concat(P2pBytes(20, 0), &len, &found);
    EXPECT_FALSE(found);
}

class P2pIeSubElmt : public P2pIeFixture {
  protected:
    // The single values start at 0xAA or 0xAAAA, which the frames below do not use for them, so a
    // field that still holds the preset was not written. The arrays start at 0 instead.
    struct Out {
        USHORT dpid = 0xAAAA;
        UCHAR grpCap = 0xAA, devCap = 0xAA;
        UCHAR name[32] = {}, nameLen = 0xAA;
        UCHAR devAddr[6] = {}, ifAddr[6] = {}, bssid[6] = {};
        UCHAR ssidLen = 0xAA, ssid[32] = {};
        USHORT devInfoMethods = 0xAAAA, wscMethods = 0xAAAA;
        UCHAR priType[8] = {}, numSec = 0xAA, secTypes[32] = {};
        UCHAR listen = 0xAA, op = 0xAA, channels[P2P_MAX_CHANNEL_LIST_LEN] = {};
        UCHAR intent = 0xAA, status = 0xAA, invite = 0xAA;
    };
    // Passes the complete output list in the parser's order, so a test that needs a few fields
    // does not have to count positions. By default the device name inside a WSC element is not
    // asked for.
    void Parse(const P2pBytes& buf, Out& o, UCHAR takeWscName = 0) {
        P2pParseSubElmt(pAd, buf.data(), static_cast<ULONG>(buf.size()), takeWscName, &o.dpid, &o.grpCap, &o.devCap,
                        o.name, &o.nameLen, o.devAddr, o.ifAddr, o.bssid, &o.ssidLen, o.ssid, &o.devInfoMethods,
                        &o.wscMethods, o.priType, &o.numSec, o.secTypes, &o.listen, &o.op, o.channels, &o.intent,
                        &o.status, &o.invite);
    }
    // Builds a Device Info attribute: address, config methods 0x0188, primary type and count make
    // 17 bytes, then come the secondary types and the name. The last byte of each type is its
    // number from 1, which lets a test tell which types were kept.
    static P2pBytes DeviceInfo(UCHAR secondary, const P2pBytes& nameAttr) {
        P2pBytes b = {0x02, 0xD0, 0, 0, 0, 5, 0x01, 0x88, 0, 10, 0, 0x50, 0xF2, 4, 0, 5, secondary};
        for (UCHAR s = 0; s < secondary; ++s) b = b + P2pBytes{0, 1, 0, 0x50, 0xF2, 4, 0, static_cast<UCHAR>(s + 1)};
        return AttrTlv(SUBID_P2P_DEVICE_INFO, b + nameAttr);
    }
};

// One element holds every attribute that has an output, plus IDs 1, 16 and 200, which have none
// and must not disturb the others.
TEST_F(P2pIeSubElmt, EachAttributeGoesToItsOutput) {
    const P2pBytes attrs = AttrTlv(0, {3}) + AttrTlv(2, {0x27, 0x09}) + AttrTlv(4, {0x1F}) +
                           AttrTlv(6, {'X', 'X', 4, 81, 1}) + AttrTlv(7, {2, 7, 7, 7, 7, 7}) +
                           AttrTlv(9, {2, 9, 9, 9, 9, 9}) +
                           AttrTlv(11, {'X', 'X', 4, 81, 3, 1, 6, 11, 115, 2, 36, 40}) +
                           AttrTlv(15, {2, 0xF, 0xF, 0xF, 0xF, 0xF, 'D', 'I', 'R', 'E', 'C', 'T', '-', 'z'}) +
                           AttrTlv(17, {'X', 'X', 4, 115, 44}) + AttrTlv(18, {1}) + AttrTlv(1, {5}) +
                           AttrTlv(16, P2pBytes(13, 1)) + AttrTlv(200, {1, 2, 3});
    Out o;
    Parse(P2pElement(attrs), o);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.devCap, 0x27);
    EXPECT_EQ(o.grpCap, 0x09);
    EXPECT_EQ(o.intent, 0x1F);
    EXPECT_EQ(o.listen, 1);
    EXPECT_EQ(o.bssid[5], 7);
    EXPECT_EQ(o.ifAddr[5], 9);
    // The channels of both entries, three of class 81 and two of class 115, end up in one flat
    // list without their class and count bytes. The 0 behind them is the preset.
    EXPECT_EQ(P2pBytes(o.channels, o.channels + 6), (P2pBytes{1, 6, 11, 36, 40, 0}));
    EXPECT_EQ(o.ssidLen, 8);
    EXPECT_EQ(std::memcmp(o.ssid, "DIRECT-z", 8), 0);
    EXPECT_EQ(o.devAddr[1], 0xF);  // from the Group ID: no Device ID came before it
    EXPECT_EQ(o.op, 44);
    EXPECT_EQ(o.invite, 1);
}

// Each attribute here breaks its own length rule: Status has 2 bytes, Listen Channel 4, and the
// Channel List entry announces a channel that is not there. None may leave a partial result, so
// the presets have to survive.
TEST_F(P2pIeSubElmt, AttributesOfTheWrongLengthAreIgnored) {
    const P2pBytes attrs = AttrTlv(2, {1, 2, 3}) +            // Capability of 3
                           AttrTlv(15, {2, 1, 1, 1, 1, 1}) +  // Group ID without SSID
                           AttrTlv(0, {1, 2}) + AttrTlv(6, {'X', 'X', 4, 81}) + AttrTlv(11, {'X', 'X', 4, 81, 1}) +
                           AttrTlv(15, P2pBytes(39, 'a'));  // SSID of 33
    Out o;
    Parse(P2pElement(attrs), o);
    EXPECT_EQ(o.devCap, 0xAA);
    EXPECT_EQ(o.grpCap, 0xAA);
    EXPECT_EQ(o.ssidLen, 0xAA);
    // Both Group IDs hold a nonzero byte at this place, so 0 shows that not even their address was
    // taken.
    EXPECT_EQ(o.devAddr[1], 0);
    EXPECT_EQ(o.status, 0xAA);
    EXPECT_EQ(o.listen, 0xAA);
    EXPECT_EQ(o.channels[0], 0);
}

TEST_F(P2pIeSubElmt, DeviceInfoKeepsFourSecondaryTypesAndFindsTheNameAfterAllOfThem) {
    Out o;
    // Six types take 48 bytes but four are kept. The name lies behind all six, so it is found only
    // if the parser steps by the declared count and not by the number it stored.
    Parse(P2pElement(DeviceInfo(6, WscAttr(0x1011, {'p', 'e', 'e', 'r'}))), o);
    EXPECT_EQ(o.devAddr[5], 5);
    EXPECT_EQ(o.devInfoMethods, 0x0188);
    EXPECT_EQ(o.priType[1], 10);
    EXPECT_EQ(o.numSec, 4);
    // Byte 31 ends the fourth stored type, whose number is 4.
    EXPECT_EQ(o.secTypes[31], 4);
    EXPECT_EQ(o.nameLen, 4);
    EXPECT_EQ(std::memcmp(o.name, "peer", 4), 0);
    // A name of 33 bytes is ignored; a Device ID before a Device Info is overwritten by it.
    Out p;
    Parse(P2pElement(AttrTlv(3, {2, 3, 3, 3, 3, 3}) + DeviceInfo(0, WscAttr(0x1011, P2pBytes(33, 'n')))), p);
    // An overlong name in Device Info is dropped whole, not cut to 32. With no secondary types
    // declared, their count is not written either.
    EXPECT_EQ(p.nameLen, 0xAA);
    EXPECT_EQ(p.numSec, 0xAA);
    EXPECT_EQ(p.devAddr[1], 0xD0);
    // A Device Info that declares more secondary types than it holds keeps what lies within it.
    Out q;
    Parse(P2pElement(DeviceInfo(0, {}) + P2pBytes{}), q);
    P2pBytes cut = DeviceInfo(2, {});
    // Both the attribute length and the bytes shrink by 8, from 33 to 25. The attribute itself
    // stays well formed, and only its inner count of 2 promises more than the one type left
    // inside.
    cut[1] = static_cast<UCHAR>(cut[1] - 8);
    cut.resize(cut.size() - 8);
    Out r;
    Parse(P2pElement(cut), r);
    EXPECT_EQ(r.devAddr[5], 5);
    // The address at the start is still taken, but neither the secondary types nor a name are
    // reported.
    EXPECT_EQ(r.numSec, 0xAA);
    EXPECT_EQ(r.nameLen, 0xAA);
}

TEST_F(P2pIeSubElmt, WscElementStopsAtATypeOutsideTheWscRange) {
    // Type 0x2001 stands between two types that the parser knows. The password ID before it is
    // taken, the config methods after it are not, and the call still returns TRUE.
    const P2pBytes wsc = WscElement(WscAttr(0x1012, {0, 5}) + WscAttr(0x2001, {0}) + WscAttr(0x1008, {0, 0x80}));
    USHORT dpid = 0, methods = 0xAAAA;
    // nameLen and count start at 9 and end at 0, which shows that the parser resets them even when
    // it meets neither a name nor a requested type.
    UCHAR name[32] = {}, nameLen = 9, sel = 0xAA, count = 9, types[8 * P2P_MAX_REQ_DEV_TYPES] = {};
    EXPECT_TRUE(P2PParseWPSIE(wsc.data(), static_cast<USHORT>(wsc.size()), &dpid, &methods, name, &nameLen, &sel,
                              &count, types));
    EXPECT_EQ(dpid, 5);
    EXPECT_EQ(methods, 0xAAAA);
    EXPECT_EQ(nameLen, 0);
    EXPECT_EQ(count, 0);
    // Not a WSC element, or too short.
    const P2pBytes p2p = P2pElement(AttrTlv(0, {0}));
    EXPECT_FALSE(P2PParseWPSIE(p2p.data(), static_cast<USHORT>(p2p.size()), &dpid, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr));
    // Five bytes cannot hold the ID, the length, the OUI and the type, which need 6.
    EXPECT_FALSE(P2PParseWPSIE(wsc.data(), 5, &dpid, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(P2pIeSubElmt, WscElementFields) {
    P2pBytes attrs = WscAttr(0x1041, {1}) + WscAttr(0x1008, {0x01, 0x08}) + WscAttr(0x1011, P2pBytes(40, 'w'));
    // Each requested type ends in its own index, so the last byte stored tells which types were
    // kept.
    for (UCHAR i = 0; i < 7; ++i) attrs = attrs + WscAttr(0x106A, {0, 1, 0, 0x50, 0xF2, 4, 0, i});
    const P2pBytes wsc = WscElement(attrs);
    USHORT dpid = 0, methods = 0;
    UCHAR name[32] = {}, nameLen = 0, sel = 0, count = 0, types[8 * P2P_MAX_REQ_DEV_TYPES + 8] = {};
    // A guard in the 8 spare bytes behind the largest allowed result. One type too many would
    // overwrite it.
    types[8 * P2P_MAX_REQ_DEV_TYPES] = 0xEE;
    EXPECT_TRUE(P2PParseWPSIE(wsc.data(), static_cast<USHORT>(wsc.size()), &dpid, &methods, name, &nameLen, &sel,
                              &count, types));
    EXPECT_EQ(sel, 1);
    EXPECT_EQ(methods, 0x0108);
    // The 40-byte name is cut to 32 here, while the parser of Device Info ignores a name that is
    // too long.
    EXPECT_EQ(nameLen, 32);  // never more than the name output holds
    EXPECT_EQ(count, P2P_MAX_REQ_DEV_TYPES);
    EXPECT_EQ(types[8 * P2P_MAX_REQ_DEV_TYPES - 1], P2P_MAX_REQ_DEV_TYPES - 1);
    EXPECT_EQ(types[8 * P2P_MAX_REQ_DEV_TYPES], 0xEE);
    // The device name of a WSC element inside the attribute buffer is taken only when asked for.
    Out o;
    // The same element is read twice with just the flag changed, so the difference in nameLen
    // comes from the flag alone.
    Parse(WscElement(WscAttr(0x1011, {'a', 'b'})), o, 0);
    EXPECT_EQ(o.nameLen, 0xAA);
    Parse(WscElement(WscAttr(0x1011, {'a', 'b'})), o, 1);
    EXPECT_EQ(o.nameLen, 2);
}

// Every parser over every prefix of a frame, in a buffer of exactly that size: no read past it.
TEST_F(P2pIeSubElmt, EveryPrefixParsesWithinItsLength) {
    const P2pBytes attrs = AttrTlv(2, {0x27, 0x09}) + DeviceInfo(2, WscAttr(0x1011, {'x', 'y'})) +
                           AttrTlv(11, {'X', 'X', 4, 81, 3, 1, 6, 11}) + AttrTlv(15, {2, 1, 1, 1, 1, 1, 'a'});
    const P2pBytes wsc = WscElement(WscAttr(0x1012, {0, 4}) + WscAttr(0x1011, {'q'}) + WscAttr(0x106A, P2pBytes(8, 1)));
    // The frame holds a split P2P element with a WSC element in between and a country element at
    // the end, so the cuts fall inside every kind of element in turn.
    const P2pBytes frame = Beacon(P2pElement(attrs) + wsc + P2pElement(AttrTlv(6, {'X', 'X', 4, 81, 1})) +
                                  P2pBytes{7, 6, 'U', 'S', ' ', 1, 11, 20});
    ULONG len = 0;
    BOOLEAN found = FALSE;
    const P2pBytes joined = Concat(frame, &len, &found);
    ASSERT_TRUE(found);
    // The raw frame is included on purpose: the element parsers then start on its MAC header and
    // must cope with bytes that are no elements.
    for (const P2pBytes* whole : {&frame, &joined, &wsc}) {
        for (size_t n = 0; n <= whole->size(); ++n) {
            std::vector<UCHAR> cut(whole->begin(), whole->begin() + n);
            // At length 0 the parsers get a null pointer, so they have to test the length before
            // they read.
            UCHAR* p = cut.empty() ? nullptr : cut.data();
            Out o;
            P2pParseSubElmt(pAd, p, static_cast<ULONG>(n), 1, &o.dpid, &o.grpCap, &o.devCap, o.name, &o.nameLen,
                            o.devAddr, o.ifAddr, o.bssid, &o.ssidLen, o.ssid, &o.devInfoMethods, &o.wscMethods,
                            o.priType, &o.numSec, o.secTypes, &o.listen, &o.op, o.channels, &o.intent, &o.status,
                            &o.invite);
            UCHAR count = 0, types[8 * P2P_MAX_REQ_DEV_TYPES] = {};
            P2PParseWPSIE(p, static_cast<USHORT>(n), &o.dpid, &o.wscMethods, o.name, &o.nameLen, nullptr, &count,
                          types);
            // 36 is the MAC header plus the fixed fields of a beacon, the shortest frame in which
            // an element could begin.
            if (n >= 36) {
                P2pBytes out(P2P_CONCAT_BUF_LEN);
                UCHAR addr[6], ssid[32], ssidLen;
                ULONG spare, outLen;
                P2pConcatP2pIE(pAd, pPort, p, static_cast<ULONG>(n), addr, ssid, &ssidLen, &spare, &outLen, out.data());
                EXPECT_LE(outLen, P2P_CONCAT_BUF_LEN);
            }
            // All five outputs are null here, which the parser has to accept at every length.
            P2pParseManageabilityIE(pAd, pPort, p, static_cast<ULONG>(n), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

class P2pIeManaged : public P2pIeFixture {};

// Sends two beacons through the same queue element. The second one, without P2P attributes, has to
// wipe what the first one stored.
TEST_F(P2pIeManaged, ABeaconWithOnlyManageabilityMarksAManagedAccessPoint) {
    const UCHAR ap[6] = {0x02, 0xA0, 0, 0, 0, 1};
    MLME_QUEUE_ELEM* elem = new MLME_QUEUE_ELEM{};
    // Element 97 ends in channel 6, which is the value expected in ChannelUsage below.
    const P2pBytes f = Beacon(P2pBytes{97, 3, 0, 81, 6} + P2pElement(AttrTlv(10, {0x01})));
    std::memcpy(elem->Msg, f.data(), f.size());
    elem->MsgLen = static_cast<ULONG>(f.size());
    EXPECT_TRUE(P2pCheckManagedApBeacon(pAd, elem, ap, nullptr));
    // A reference, so the checks after the second beacon see the updated values and not a copy
    // from the first.
    const auto& m = pPort->P2PCfg.P2pManagedParm;
    EXPECT_EQ(m.TotalNumOfP2pAttribute, 1);
    EXPECT_EQ(m.APP2pManageability, 0x01);
    EXPECT_EQ(m.ChannelUsage, 6);
    EXPECT_EQ(std::memcmp(m.APBssid, ap, 6), 0);
    // A beacon without P2P attributes leaves no manageability.
    const P2pBytes plain = Beacon({});
    std::memcpy(elem->Msg, plain.data(), plain.size());
    elem->MsgLen = static_cast<ULONG>(plain.size());
    EXPECT_TRUE(P2pCheckManagedApBeacon(pAd, elem, ap, nullptr));
    EXPECT_EQ(m.TotalNumOfP2pAttribute, 0);
    // 255 stands for no manageability at all, because 0 would be a valid value of the attribute.
    EXPECT_EQ(m.APP2pManageability, 255);
    delete elem;
}

// The parser gets the elements alone, without a frame header in front. A country element and three
// P2P attributes feed both the outputs and the port.
TEST_F(P2pIeManaged, MinorReasonAndCountryOfADeauthentication) {
    const P2pBytes ies = P2pBytes{7, 6, 'D', 'E', ' ', 1, 13, 20} +
                         P2pElement(AttrTlv(1, {4}) + AttrTlv(10, {0x03}) + AttrTlv(2, {0, 0}));
    UCHAR channel = 0xAA, other = 0xAA, total = 0xAA, manageability = 0xAA, minor = 0xAA;
    P2pParseManageabilityIE(pAd, pPort, ies.data(), static_cast<ULONG>(ies.size()), &channel, &other, &total,
                            &manageability, &minor);
    EXPECT_EQ(minor, 4);
    EXPECT_EQ(manageability, 0x03);
    EXPECT_EQ(other, 2);
    EXPECT_EQ(total, 3);
    // No Channel Usage element is present, so the caller's value must stay as it was.
    EXPECT_EQ(channel, 0xAA);
    EXPECT_EQ(std::memcmp(pPort->P2PCfg.P2pManagedParm.APCountry, "DE ", 3), 0);
}

class P2pIeNoA : public P2pIeFixture {};

// The followed group owner's beacon: absence flags are cleared only when it carries no Notice of Absence.
TEST_F(P2pIeNoA, ABeaconWithoutNoticeOfAbsenceEndsTheAbsence) {
    MAC_TAB_ENTRY* go = AddClient(1, "go");
    ASSERT_NE(go, nullptr);
    // The entry is marked as having an active absence schedule, the state that a beacon without
    // the attribute is to end.
    go->P2pInfo.bNoAActive = 1;
    P2P_CFG& cfg = pPort->P2PCfg;
    const P2pBytes noa = P2pElement(AttrTlv(12, {7, 0, 255, 0xA8, 0x61, 0, 0, 0, 0x90, 1, 0, 0x78, 0x56, 0x34, 0x12}));
    const P2pBytes none = P2pElement(AttrTlv(2, {0x25, 0x0B}));
    struct Case {
        const char* name;
        const P2pBytes* ies;
        // The flags are cleared for the WCID of the known group owner. One higher has no entry in
        // the table, so the same beacon changes nothing there.
        UCHAR wcid;
        UCHAR inAbsence;
    } cases[] = {
        {"with a Notice of Absence", &noa, go->wcid, 1},
        {"unknown WCID", &none, static_cast<UCHAR>(go->wcid + 1), 1},
        {"without one", &none, go->wcid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, since a row may clear them. If they were not, a row expecting 1
        // could fail because of the row before it.
        cfg.bInAbsence = 1;
        cfg.bPreAbsence = 1;
        P2pParseNoASubElmt(pAd, c.ies->data(), static_cast<ULONG>(c.ies->size()), c.wcid);
        EXPECT_EQ(cfg.bInAbsence, c.inAbsence);
        EXPECT_EQ(cfg.bPreAbsence, c.inAbsence);
    }
}

class P2pIeGroupInfoParse : public P2pIeFixture {
  protected:
    // Puts the group owner into the peer table ahead of each test. The base setup has to run
    // first, because the insert works on the adapter it prepares.
    void SetUp() override {
        P2pIeFixture::SetUp();
        pPort->P2PCfg.ConnectingIndex = 255;
        go_ = P2pGroupTabInsert(pAd, kGo, P2PSTATE_DISCOVERY_GO, nullptr, 0);
        // Checked before the index is used on the next line. The fatal check also keeps a test
        // from running without a group owner.
        ASSERT_LT(go_, MAX_P2P_GROUP_SIZE);
        // The listed clients take their channel from this entry, which is why the tests expect 11
        // although no descriptor contains it.
        Table()[go_].OpChannel = 11;
    }
    P2P_CLIENT_ENTRY* Table() { return pAd->pP2pCtrll->P2PTable.Client; }
    // A client descriptor: its length byte, addresses, capability, config methods (big-endian), primary
    // type, secondary types and name attribute.
    static P2pBytes Client(UCHAR n, const std::string& name, UCHAR secondary = 0, int lengthDelta = 0) {
        // 24 fixed bytes. Byte n ends both addresses, with D0 marking the device address and C0
        // the interface address; the tests look clients up by the former.
        P2pBytes d = {0x02, 0xD0, 0, 0, 0, n, 0x02, 0xC0, 0, 0, 0, n, 0x21, 0x01, 0x88, 0, 10, 0, 0x50, 0xF2, 4, 0, 5};
        d.push_back(secondary);
        for (UCHAR s = 0; s < secondary; ++s) d = d + P2pBytes{0, 1, 0, 0x50, 0xF2, 4, 0, s};
        d = d + WscAttr(0x1011, P2pBytes(name.begin(), name.end()));
        // The length byte goes in last, once the size is known, and does not count itself: "phone"
        // without secondary types gives 24 + 9 = 33. lengthDelta makes it state more or less than
        // what follows.
        d.insert(d.begin(), static_cast<UCHAR>(static_cast<int>(d.size()) + lengthDelta));
        return d;
    }
    // A joined P2P element (16-bit length) holding the attributes.
    static P2pBytes Joined(const P2pBytes& attrs) {
        // The same form that P2pConcatP2pIE produces, with the OUI at offset 3. In the ordinary
        // form of P2pElement the OUI is at offset 2.
        const size_t len = 4 + attrs.size();
        P2pBytes e = {221, static_cast<UCHAR>(len), static_cast<UCHAR>(len >> 8), 0x50, 0x6F, 0x9A, 0x09};
        return e + attrs;
    }
    BOOLEAN Parse(const P2pBytes& buf) {
        return P2pParseGroupInfoAttribute(pAd, pPort, go_, buf.data(), static_cast<ULONG>(buf.size()));
    }
    static constexpr UCHAR kGo[6] = {0x02, 0xD0, 0, 0, 0, 0x60};
    // Holds no valid index until SetUp has inserted the group owner.
    UCHAR go_ = P2P_NO_ENTRY;
};

TEST_F(P2pIeGroupInfoParse, ListedClientsEnterThePeerTableAsClientsOfTheGroupOwner) {
    // A WSC element and a Capability attribute stand before Group Info, so the parser has to step
    // over an ordinary element first and an unrelated attribute next.
    const P2pBytes buf = WscElement(WscAttr(0x1012, {0, 4})) +
                         Joined(AttrTlv(2, {0x25, 0x0B}) +
                                AttrTlv(SUBID_P2P_GROUP_INFO, Client(1, "phone") + Client(2, std::string(32, 'n'), 2)));
    EXPECT_TRUE(Parse(buf));
    const UCHAR a1[6] = {0x02, 0xD0, 0, 0, 0, 1};
    const UCHAR a2[6] = {0x02, 0xD0, 0, 0, 0, 2};
    const UCHAR i1 = P2pGroupTabSearch(pAd, a1);
    const UCHAR i2 = P2pGroupTabSearch(pAd, a2);
    ASSERT_LT(i1, MAX_P2P_GROUP_SIZE);
    ASSERT_LT(i2, MAX_P2P_GROUP_SIZE);
    for (UCHAR i : {i1, i2}) {
        const P2P_CLIENT_ENTRY& e = Table()[i];
        EXPECT_EQ(e.P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
        // The link from a client to its group owner is the owner's index in the same table, not
        // its address.
        EXPECT_EQ(e.MyGOIndex, go_);
        EXPECT_EQ(e.OpChannel, 11);
        EXPECT_EQ(e.DevCap, 0x21);
        // The descriptor has these bytes as 01 88, high byte first, unlike the little-endian
        // lengths of the P2P attributes.
        EXPECT_EQ(e.ConfigMethod, 0x0188);
        EXPECT_EQ(e.PrimaryDevType[1], 10);
    }
    EXPECT_EQ(Table()[i1].DeviceNameLen, 5u);
    EXPECT_EQ(std::memcmp(Table()[i1].DeviceName, "phone", 5), 0);
    EXPECT_EQ(Table()[i2].NumSecondaryType, 2);
    EXPECT_EQ(Table()[i2].DeviceNameLen, 32u);
    // The group owner counts too: one from SetUp and two listed clients.
    EXPECT_EQ(pAd->pP2pCtrll->ClientNumber, 3);
}

TEST_F(P2pIeGroupInfoParse, AShortOrOverlongDescriptorEndsTheWalk) {
    struct Case {
        const char* name;
        // The first row states 22 bytes, two fewer than the fixed part of a descriptor. The second
        // claims one byte more than it has, which is the length byte of the descriptor behind it;
        // a walk that follows it next meets 0x02, again too short.
        P2pBytes second;
    } cases[] = {
        {"length 22", P2pBytes{22} + P2pBytes(22, 0x11)},
        {"longer than the attribute", Client(2, "x", 0, +1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bad descriptor ends the walk but not the call's success. The rows share one table, so
        // in the second row client 1 is already known as a client of this group owner.
        EXPECT_TRUE(Parse(Joined(AttrTlv(SUBID_P2P_GROUP_INFO, Client(1, "one") + c.second + Client(3, "three")))));
        const UCHAR a1[6] = {0x02, 0xD0, 0, 0, 0, 1};
        const UCHAR a3[6] = {0x02, 0xD0, 0, 0, 0, 3};
        EXPECT_LT(P2pGroupTabSearch(pAd, a1), MAX_P2P_GROUP_SIZE);  // taken before the bad descriptor
        EXPECT_EQ(P2pGroupTabSearch(pAd, a3), P2P_NO_ENTRY);
    }
}

TEST_F(P2pIeGroupInfoParse, OwnAddressAndOrdinaryElementsAreNotTaken) {
    // This device listed as a client of the group it is in: not a peer.
    P2pBytes own = Client(9, "me");
    // Offset 1, because byte 0 is the descriptor's length. This replaces the device address and
    // leaves the interface address as it was.
    std::memcpy(own.data() + 1, kP2pOwnAddr, 6);
    EXPECT_TRUE(Parse(Joined(AttrTlv(SUBID_P2P_GROUP_INFO, own))));
    EXPECT_EQ(P2pGroupTabSearch(pAd, kP2pOwnAddr), P2P_NO_ENTRY);
    // Group Info in an ordinary P2P element is not read: only the joined form is.
    EXPECT_TRUE(Parse(P2pElement(AttrTlv(SUBID_P2P_GROUP_INFO, Client(4, "four")))));
    const UCHAR a4[6] = {0x02, 0xD0, 0, 0, 0, 4};
    EXPECT_EQ(P2pGroupTabSearch(pAd, a4), P2P_NO_ENTRY);
    // Only the first joined element is read, one that holds no attribute too: the one after it is not.
    EXPECT_TRUE(Parse(Joined({}) + P2pBytes{0x00} + Joined(AttrTlv(SUBID_P2P_GROUP_INFO, Client(5, "five")))));
    const UCHAR a5[6] = {0x02, 0xD0, 0, 0, 0, 5};
    EXPECT_EQ(P2pGroupTabSearch(pAd, a5), P2P_NO_ENTRY);
    // The group owner from SetUp is still the sole entry, so none of the three calls above added a
    // peer.
    EXPECT_EQ(pAd->pP2pCtrll->ClientNumber, 1);
}

TEST_F(P2pIeGroupInfoParse, AChangedTopologyCutsTheTableBackToTheGroupOwner) {
    // A peer known from discovery (state 1), now listed as the group owner's client.
    const UCHAR a5[6] = {0x02, 0xD0, 0, 0, 0, 5};
    const UCHAR known = P2pGroupTabInsert(pAd, a5, P2PSTATE_DISCOVERY, nullptr, 0);
    // The cut removes what stands behind the group owner, so the known peer must have a higher
    // index for this test to show it.
    ASSERT_GT(known, go_);
    // FALSE tells the caller that the table was cut. The walk ends there: neither the known peer
    // nor the client listed after it is in the table afterwards.
    EXPECT_FALSE(Parse(Joined(AttrTlv(SUBID_P2P_GROUP_INFO, Client(5, "five") + Client(6, "six")))));
    EXPECT_EQ(pAd->pP2pCtrll->ClientNumber, 1);
    EXPECT_EQ(P2pGroupTabSearch(pAd, kGo), go_);
    EXPECT_EQ(P2pGroupTabSearch(pAd, a5), P2P_NO_ENTRY);
    // A peer busy with a command of its own stops the cut; the walk goes on with the listed client.
    const UCHAR busy = P2pGroupTabInsert(pAd, a5, P2PSTATE_CONNECT_COMMAND, nullptr, 0);
    ASSERT_LT(busy, MAX_P2P_GROUP_SIZE);
    EXPECT_TRUE(Parse(Joined(AttrTlv(SUBID_P2P_GROUP_INFO, Client(5, "five")))));
    // The busy entry was not removed and added anew: the same index changes from the command state
    // to a client of this group owner.
    EXPECT_EQ(Table()[busy].P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
    EXPECT_EQ(Table()[busy].MyGOIndex, go_);
}

}  // namespace test_p2p_ie_parse
}  // namespace kxtest
