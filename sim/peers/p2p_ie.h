// Wi-Fi P2P (Wi-Fi Direct) formats the P2P peers build and parse: the P2P information element (vendor
// element 50-6F-9A type 9) and its attributes (one-byte ID, little-endian 16-bit length, body), split over
// several elements when the attributes pass 251 bytes and joined again when read (the attribute data of
// every P2P element of a frame, in order, other elements between them skipped); the WSC element
// (00-50-F2 type 4) of P2P probe requests and responses; and the P2P public action frames (category 4,
// action 9, 50-6F-9A type 9, subtype, dialog token, elements) with the GO negotiation attribute sets.
// Every parser bounds each read by the length it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/ieee80211.h"

namespace kxpeer {

inline constexpr uint32_t kOuiP2p = 0x506F9A09;
// The most attribute bytes one P2P or WSC element holds: 255 less the OUI and type.
inline constexpr size_t kVendorIeMaxData = 251;
// The SSID of a P2P probe for any device or group; groups take "DIRECT-" and two random characters.
inline constexpr const char* kP2pWildcardSsid = "DIRECT-";

enum P2pAttributeId : uint8_t {
    kP2pStatus = 0,
    kP2pMinorReason = 1,
    kP2pCapability = 2,
    kP2pDeviceId = 3,
    kP2pGoIntent = 4,
    kP2pConfigTimeout = 5,
    kP2pListenChannel = 6,
    kP2pGroupBssid = 7,
    kP2pExtListenTiming = 8,
    kP2pIntendedInterface = 9,
    kP2pManageability = 10,
    kP2pChannelList = 11,
    kP2pNoticeOfAbsence = 12,
    kP2pDeviceInfo = 13,
    kP2pGroupInfo = 14,
    kP2pGroupId = 15,
    kP2pInterface = 16,
    kP2pOperatingChannel = 17,
    kP2pInvitationFlags = 18,
};

// Device capability bitmap.
enum P2pDeviceCapability : uint8_t {
    kP2pDevServiceDiscovery = 0x01,
    kP2pDevClientDiscoverability = 0x02,
    kP2pDevConcurrent = 0x04,
    kP2pDevInfrastructureManaged = 0x08,
    kP2pDevLimit = 0x10,
    kP2pDevInvitation = 0x20,
};
// Group capability bitmap.
enum P2pGroupCapability : uint8_t {
    kP2pGroupOwner = 0x01,
    kP2pGroupPersistent = 0x02,
    kP2pGroupLimit = 0x04,
    kP2pGroupIntraBss = 0x08,
    kP2pGroupCrossConnection = 0x10,
    kP2pGroupPersistentReconnect = 0x20,
    kP2pGroupFormation = 0x40,
};
// WSC configuration methods (big-endian in both WSC and P2P attributes).
enum WscConfigMethod : uint16_t {
    kWscDisplay = 0x0008,
    kWscPushButton = 0x0080,
    kWscKeypad = 0x0100,
};

// P2P public action subtypes.
enum P2pPublicSubtype : uint8_t {
    kP2pGoNegRequest = 0,
    kP2pGoNegResponse = 1,
    kP2pGoNegConfirm = 2,
    kP2pInvitationRequest = 3,
    kP2pInvitationResponse = 4,
    kP2pDevDiscRequest = 5,
    kP2pDevDiscResponse = 6,
    kP2pProvDiscRequest = 7,
    kP2pProvDiscResponse = 8,
};
inline constexpr uint8_t kCatPublic = 4;
inline constexpr uint8_t kPublicVendorSpecific = 9;

struct P2pAttribute {
    uint8_t id = 0;
    Bytes body;
};

// An ordered attribute list.
struct P2pAttributes {
    std::vector<P2pAttribute> list;
    P2pAttributes& Add(uint8_t id, const Bytes& body);
    const Bytes* Find(uint8_t id) const;
    // ID, little-endian length, body, in order.
    Bytes Serialize() const;
};
// The attributes of a joined attribute block; nullopt when one runs past the end.
std::optional<P2pAttributes> ParseP2pAttributes(const uint8_t* p, size_t n);

// Whole vendor elements (ID 221, length, OUI and type) holding `data`, at most `maxPerIe` (1..251) bytes
// of it in each; one element with no data when `data` is empty.
Bytes SplitIntoVendorIes(uint32_t ouiType, const Bytes& data, size_t maxPerIe = kVendorIeMaxData);
// The data of every vendor element of that OUI and type, joined in order; nullopt when there is none.
std::optional<Bytes> JoinVendorIes(const Elements& e, uint32_t ouiType);
// The P2P elements of an attribute list: whole attributes in each element while they fit, a new element for
// one that fits no more, and only an attribute longer than an element's room split over elements.
Bytes BuildP2pIes(const P2pAttributes& a, size_t maxPerIe = kVendorIeMaxData);
// The attributes of every P2P element of an element block; nullopt without one, or when the joined data
// does not parse.
std::optional<P2pAttributes> ParseP2pIes(const Elements& e);

// ---- attribute bodies ----

Bytes P2pCapabilityBody(uint8_t device, uint8_t group);
Bytes GoIntentBody(uint8_t intent, bool tieBreaker);
Bytes ConfigTimeoutBody(uint8_t go10ms, uint8_t client10ms);
// Listen Channel and Operating Channel: country string (three bytes), operating class, channel.
Bytes ChannelAttributeBody(const std::string& country, uint8_t opClass, uint8_t channel);
Bytes ExtListenTimingBody(uint16_t periodMs, uint16_t intervalMs);
// The global operating class of a 20 MHz channel (81 for 1-13, 115 for 36-48, 124 for 149-161, ...).
uint8_t OperatingClassOf(unsigned channel);

struct P2pChannelEntry {
    uint8_t opClass = 0;
    std::vector<uint8_t> channels;
};
struct P2pChannelList {
    std::string country = "XX\x04";
    std::vector<P2pChannelEntry> entries;
};
Bytes ChannelListBody(const P2pChannelList& c);
std::optional<P2pChannelList> ParseChannelList(const Bytes& body);

struct NoaDescriptor {
    uint8_t count = 0;  // 255: until cancelled
    uint32_t durationUs = 0;
    uint32_t intervalUs = 0;
    uint32_t startTsf = 0;  // low 32 bits of the GO's TSF
};
struct NoticeOfAbsence {
    uint8_t index = 0;
    bool oppPs = false;
    uint8_t ctWindowTu = 0;  // 0..127
    std::vector<NoaDescriptor> descriptors;
};
Bytes NoaBody(const NoticeOfAbsence& n);
std::optional<NoticeOfAbsence> ParseNoa(const Bytes& body);

// A WSC primary or secondary device type: category, OUI 00-50-F2-04, sub-category.
Bytes DeviceType(uint16_t category, uint16_t subCategory);

struct P2pDeviceInfo {
    Mac address{};
    uint16_t configMethods = kWscPushButton | kWscDisplay | kWscKeypad;
    Bytes primaryType = DeviceType(1, 1);  // computer, PC
    std::vector<Bytes> secondaryTypes;
    std::string name;  // carried as a WSC Device Name attribute; may be empty
};
Bytes DeviceInfoBody(const P2pDeviceInfo& d);
std::optional<P2pDeviceInfo> ParseDeviceInfo(const Bytes& body);

struct P2pClientInfo {
    Mac device{};
    Mac interface {};
    uint8_t deviceCapability = 0;
    uint16_t configMethods = kWscPushButton;
    Bytes primaryType = DeviceType(10, 5);  // telephone, smartphone
    std::vector<Bytes> secondaryTypes;
    std::string name;
};
// The client descriptors of a Group Info body, each after its one-byte length; no clients, no bytes.
Bytes GroupInfoBody(const std::vector<P2pClientInfo>& clients);
std::optional<std::vector<P2pClientInfo>> ParseGroupInfo(const Bytes& body);

Bytes GroupIdBody(const Mac& device, const std::string& ssid);
std::optional<std::pair<Mac, std::string>> ParseGroupId(const Bytes& body);
Bytes InterfaceBody(const Mac& device, const std::vector<Mac>& interfaces);

// ---- the WSC element of P2P probes ----

struct WscDevice {
    Bytes uuid = Bytes(16, 0x11);
    uint16_t configMethods = kWscPushButton | kWscDisplay | kWscKeypad;
    Bytes primaryType = DeviceType(1, 1);
    uint8_t rfBands = 0x01;  // 2.4 GHz
    uint16_t devicePasswordId = 0;
    std::string manufacturer = "kx";
    std::string modelName = "kx-peer";
    std::string modelNumber = "1";
    std::string serialNumber = "0001";
    std::string deviceName;
    std::optional<Bytes> requestedType;  // Requested Device Type of a probe request
};
// Whole WSC elements: a probe request's (request type "enrollee, information only"), a probe response's
// (response type "enrollee, information only", or "AP" for a group owner, with the configured state).
Bytes WscProbeRequestIes(const WscDevice& d);
Bytes WscProbeResponseIes(const WscDevice& d, bool groupOwner);
// The WSC attributes (big-endian type and length) of joined WSC element data; nullopt when one runs past
// the end.
std::optional<std::vector<std::pair<uint16_t, Bytes>>> ParseWscAttributes(const Bytes& data);
inline constexpr uint16_t kWscRequestedDeviceType = 0x106A;
inline constexpr uint16_t kWscPrimaryDeviceType = 0x1054;
inline constexpr uint16_t kWscDeviceName = 0x1011;

// ---- P2P public action frames ----

struct P2pPublicAction {
    uint8_t subtype = 0;
    uint8_t token = 0;
    Elements elements;
    P2pAttributes p2p;         // joined over the P2P elements (empty without one)
    std::optional<Bytes> wsc;  // joined WSC element data
};
// The frame body from the category on.
Bytes P2pPublicActionBody(uint8_t subtype, uint8_t token, const Bytes& elements);
// A whole frame (Address 3 the BSSID: the device address of whoever the exchange is for).
Bytes P2pPublicActionFrame(const Mac& da, const Mac& sa, const Mac& bssid, uint8_t subtype, uint8_t token,
                           const Bytes& elements);
// The body from the category on; nullopt when it is not a P2P public action frame or does not parse.
std::optional<P2pPublicAction> ParseP2pPublicAction(const uint8_t* body, size_t n);

// What a side says in GO negotiation.
struct GoNegotiation {
    uint8_t status = 0;
    uint8_t deviceCapability = kP2pDevInvitation;
    uint8_t groupCapability = 0;
    uint8_t intent = 7;  // 0..15
    bool tieBreaker = false;
    uint8_t goTimeout10ms = 100;
    uint8_t clientTimeout10ms = 20;
    uint8_t listenChannel = 6;
    uint8_t operatingChannel = 6;
    Mac intendedInterface{};
    P2pChannelList channels;
    P2pDeviceInfo device;
    std::string groupSsid;  // the Group ID of the side that will be GO (response, confirmation)
    uint16_t devicePasswordId = 4;
    std::string country = "XX\x04";
};
// The elements (P2P and, for request and response, WSC with the device password ID) of a GO Negotiation
// Request, Response or Confirmation.
Bytes GoNegotiationElements(uint8_t subtype, const GoNegotiation& g);
// What an invitation request or response says. `groupOwner`: the sender's group owner role (the operating
// channel and the group BSSID go with it).
struct Invitation {
    uint8_t status = 0;  // response
    uint8_t goTimeout10ms = 100;
    uint8_t clientTimeout10ms = 20;
    uint8_t flags = 0;  // request; bit 0: invoke a persistent group
    bool groupOwner = false;
    uint8_t operatingChannel = 6;
    Mac groupBssid{};
    P2pChannelList channels;
    Mac groupOwnerDevice{};  // request: the Group ID
    std::string groupSsid;
    P2pDeviceInfo device;  // request
    std::string country = "XX\x04";
};
Bytes InvitationElements(uint8_t subtype, const Invitation& inv);
// Provision discovery: the request's P2P element (capability, Device Info, and the Group ID when joining a
// running group) and WSC element with the configuration method asked for; the response's WSC element with
// the method granted (0: refused).
struct ProvisionDiscovery {
    uint16_t configMethod = kWscPushButton;
    uint8_t deviceCapability = kP2pDevInvitation;
    uint8_t groupCapability = 0;
    P2pDeviceInfo device;
    std::optional<std::pair<Mac, std::string>> group;
};
Bytes ProvisionDiscoveryElements(uint8_t subtype, const ProvisionDiscovery& pd);
// Device discoverability: the request's P2P element (the client's Device ID and the group's Group ID), the
// response's (its Status).
struct DeviceDiscoverability {
    uint8_t status = 0;  // response
    Mac client{};
    Mac groupOwnerDevice{};
    std::string groupSsid;
};
Bytes DeviceDiscoverabilityElements(uint8_t subtype, const DeviceDiscoverability& d);

// The GO by intent and tie breaker: true when the request's sender (intent and tie breaker of the request)
// becomes the group owner; nullopt when both intents are 15.
std::optional<bool> RequesterIsGo(uint8_t requestIntent, bool requestTieBreaker, uint8_t responseIntent);

}  // namespace kxpeer
