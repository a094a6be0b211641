// The NDIS 5.1 operating system's side, as the host plays it against a loaded NDIS 5.1 miniport (ostrel):
// query and set requests through the 5.1 handlers with caller-sized buffers (a pending one is waited for
// until NDIS's completion call), the legacy 802.11 requests a wireless configuration service makes (BSSID
// list scan and list, infrastructure mode, authentication mode, encryption status, SSID, disassociate),
// the media-state indications in order, Ethernet frames sent as NDIS_PACKETs through SendPackets (each
// cut into buffers of chosen sizes) with their completions, and the Ethernet frames the miniport indicated.
// Layouts are the system's published ones, read and written byte by byte here.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/send_accounting.h"
#include "platform/ndis/ndis51_host.h"

namespace kxhost {

struct OsSupplicantConfig;
using Bytes = std::vector<uint8_t>;

// The legacy requests and the values this side uses.
constexpr NDIS_OID kOid80211BssidListScan = 0x0D01011A;
constexpr NDIS_OID kOid80211BssidList = 0x0D010217;
constexpr NDIS_OID kOid80211Ssid = 0x0D010102;
constexpr NDIS_OID kOid80211InfrastructureMode = 0x0D010108;
constexpr NDIS_OID kOid80211AuthenticationMode = 0x0D010118;
constexpr NDIS_OID kOid80211EncryptionStatus = 0x0D01011B;
constexpr NDIS_OID kOid80211Disassociate = 0x0D010115;
constexpr NDIS_OID kOid80211Bssid = 0x0D010101;
constexpr NDIS_OID kOid80211AssociationInformation = 0x0D01011F;
constexpr NDIS_OID kOid80211AddKeyLegacy = 0x0D01011D;
constexpr NDIS_OID kOidGenMediaConnectStatus = 0x00010114;
constexpr NDIS_OID kOid8023CurrentAddress = 0x01010102;
constexpr uint32_t kNdis80211AuthModeOpen = 0;
constexpr uint32_t kNdis80211AuthModeShared = 1;
constexpr uint32_t kNdis80211AuthModeWpaPsk = 4;
constexpr uint32_t kNdis80211AuthModeWpa2Psk = 7;
constexpr uint32_t kNdis80211Encryption1Enabled = 0;  // WEP
constexpr uint32_t kNdis80211Encryption2Enabled = 4;  // TKIP
constexpr NDIS_OID kOid80211AddWep = 0x0D010113;
constexpr uint32_t kNdis80211EncryptionDisabled = 1;
constexpr uint32_t kNdis80211Encryption3Enabled = 6;  // AES (CCMP)
constexpr uint32_t kNdis80211Ibss = 0;                // NDIS_802_11_NETWORK_INFRASTRUCTURE
constexpr uint32_t kNdis80211Infrastructure = 1;

// The fixed part of an NDIS_WLAN_BSSID_EX item (up to its IEs) and the fixed IEs that begin them.
constexpr uint32_t kBssidExFixedLength = 116;
constexpr uint32_t kFixedIesLength = 12;

struct N51Result {
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    bool pending = false;    // the handler answered NDIS_STATUS_PENDING
    bool completed = true;   // false: pending and never completed within the wait
    uint32_t bytesDone = 0;  // written (query) or read (set)
    uint32_t bytesNeeded = 0;
    Bytes buffer;  // the information buffer after the request
};

// One NDIS_WLAN_BSSID_EX as read from a list.
struct N51Bss {
    uint32_t length = 0;
    std::array<uint8_t, 6> mac{};
    std::string ssid;
    uint32_t privacy = 0;
    int32_t rssi = 0;
    uint32_t networkTypeInUse = 0;
    uint32_t configLength = 0;
    uint32_t beaconPeriod = 0;
    uint32_t atimWindow = 0;
    uint32_t dsConfig = 0;  // kHz
    uint32_t infrastructureMode = 0;
    std::array<uint8_t, 16> supportedRates{};
    Bytes ies;      // IELength bytes: the 12 fixed bytes, then the variable elements
    Bytes padding;  // the bytes between the IEs and the item's Length
};

// Reads an NDIS_802_11_BSSID_LIST_EX of `length` bytes: every item must lie whole inside it and its fields
// inside the item. False with the reason otherwise.
bool ParseBssidList(const Bytes& list, uint32_t length, std::vector<N51Bss>* out, std::string* error);

class Ndis51Os {
  public:
    // The host must have an initialized NDIS 5.1 adapter.
    explicit Ndis51Os(Host& host);
    ~Ndis51Os();
    Ndis51Os(const Ndis51Os&) = delete;
    Ndis51Os& operator=(const Ndis51Os&) = delete;

    // A query with a buffer of bufferLength bytes, a set of data. A pending request is waited for up to
    // maxWait of virtual time.
    N51Result Query(NDIS_OID oid, uint32_t bufferLength);
    N51Result Set(NDIS_OID oid, const Bytes& data);
    void SetRequestWait(uint64_t maxWait100ns) { requestWait_ = maxWait100ns; }

    // OID_802_11_BSSID_LIST_SCAN, virtual time for the scan, then OID_802_11_BSSID_LIST from a 512-byte
    // buffer grown to the bytes the miniport says it needs (a few times at most).
    struct ScanOutcome {
        N51Result scan;
        N51Result list;
        std::vector<N51Bss> networks;
        std::string error;  // the list did not read whole
    };
    ScanOutcome Scan(uint64_t scanTime100ns);
    // The same in two halves, for a scan that goes on beside other work: the scan request, and (once its time
    // is over) the list read.
    void StartScan(ScanOutcome* out) { out->scan = Set(kOid80211BssidListScan, {}); }
    void ReadScanList(ScanOutcome* out) { ReadList(out); }

    // The legacy connect: infrastructure mode, authentication mode, encryption status, then the SSID; the
    // first refusal stops it. Then waits up to maxWait for NDIS_STATUS_MEDIA_CONNECT.
    struct ConnectOutcome {
        std::vector<std::pair<NDIS_OID, N51Result>> requests;
        bool refused = false;
        bool connected = false;
        bool listed = false;    // ad hoc: the scan before listed the SSID as an IBSS
        bool leftLast = false;  // a media disconnect came before the media connect: the last network left
    };
    ConnectOutcome Connect(const std::string& ssid, uint32_t authMode, uint32_t encryption, uint64_t maxWait100ns);
    // The ad hoc connect as a wireless configuration service makes it: a BSSID list scan and the list read
    // after scanTime (its requests lead `requests`; `listed` says whether the SSID was there as an IBSS), then
    // infrastructure mode IBSS (Ndis802_11IBSS), open authentication with encryption disabled, and the SSID:
    // the miniport joins the IBSS it found or starts one, and says media connect.
    ConnectOutcome ConnectAdhoc(const std::string& ssid, uint64_t scanTime100ns, uint64_t maxWait100ns);
    // A WEP connect: the legacy connect with WEP (open or shared-key authentication) and the key set as the
    // transmit key of index 0 with OID_802_11_ADD_WEP before the SSID.
    ConnectOutcome ConnectWep(const std::string& ssid, const Bytes& key, bool sharedKey, uint64_t maxWait100ns);
    // A WPA2-PSK (CCMP) connect: the legacy connect with authentication mode WPA2-PSK and AES, then the
    // operating system's supplicant (OsSupplicant) answers the EAPOL-Key frames indicated to it with Ethernet
    // frames through SendPackets and, once each answer's send completed, its keys are set with
    // OID_802_11_ADD_KEY (pairwise, then group with its receive counter). Its own security element comes
    // from OID_802_11_ASSOCIATION_INFORMATION, the access point's from the BSSID list.
    struct PskOutcome {
        ConnectOutcome connect;
        size_t eapolAnswered = 0;
        std::vector<N51Result> keys;  // each OID_802_11_ADD_KEY, in order
        bool complete = false;        // both handshakes done and every key accepted
        std::string error;
        // The miniport said media disconnect before the handshakes finished (the access point ended the
        // association), at this virtual time: the wait ended there.
        bool mediaDisconnect = false;
        uint64_t disconnectAt = 0;
        std::string givenUp;  // what the connect was given up for while still under way ("the disconnect")
    };
    PskOutcome ConnectWpa2Psk(const std::string& ssid, const std::string& passphrase, uint64_t maxWait100ns);
    // The same for WPA-PSK (TKIP, the WPA vendor element) when wpa1, else WPA2-PSK. maxWait bounds the media
    // connect and the handshakes together.
    PskOutcome ConnectPsk(const std::string& ssid, const std::string& passphrase, bool wpa1, uint64_t maxWait100ns);

    // The same connects as the stack runs them beside its other work. StartConnect makes the requests (an ad
    // hoc connect's scan first); the caller then runs virtual time and calls StepConnect each time it reaches
    // ConnectNextLook: a look checks for the media connect, then (WPA-PSK, WPA2-PSK) answers the EAPOL frames
    // indicated and sees the handshakes end, a media disconnect or the time-out. The outcome is handed to the
    // done call (SetConnectDone) once the connect came to its end; a refusal ends it inside StartConnect
    // (false). A connect still under way when another starts, or a disconnect is asked, is given up there.
    struct ConnectRequest {
        std::string ssid;
        uint32_t authMode = kNdis80211AuthModeOpen;
        uint32_t encryption = kNdis80211EncryptionDisabled;
        uint32_t infrastructureMode = kNdis80211Infrastructure;
        std::vector<std::pair<NDIS_OID, Bytes>> beforeSsid;  // requests between the encryption status and the SSID
        bool psk = false;                                    // the supplicant answers the handshakes and sets the keys
        std::string passphrase;
        bool wpa1 = false;
        uint64_t scanTime100ns = 0;  // a BSSID list scan first, its list read after this long (0: none)
    };
    static ConnectRequest OpenRequest(const std::string& ssid);
    static ConnectRequest AdhocRequest(const std::string& ssid, uint64_t scanTime100ns);
    static ConnectRequest WepRequest(const std::string& ssid, const Bytes& key, bool sharedKey);
    static ConnectRequest PskRequest(const std::string& ssid, const std::string& passphrase, bool wpa1);
    bool StartConnect(const ConnectRequest& request, uint64_t maxWait100ns);
    bool Connecting() const;
    // The virtual time of the next look; UINT64_MAX with no connect under way.
    uint64_t ConnectNextLook() const;
    void StepConnect();
    // Ends a connect under way as it stands (`givenUp` in its outcome says why).
    void GiveUpConnect(const std::string& why);
    void SetConnectDone(std::function<void(const PskOutcome&)> done) { connectDone_ = std::move(done); }
    // The supplicant stays with a WPA2-PSK connection once ConnectWpa2Psk returns: every later EAPOL-Key
    // frame indicated (a group rekey, a new 4-way handshake) is answered on the host thread the next time it
    // runs virtual time, and its keys set with OID_802_11_ADD_KEY, until the OS disconnects or connects
    // anew. A media disconnect leaves it waiting; at each media connect that follows (the miniport roamed or
    // reconnected by itself) it reads OID_802_11_BSSID and the association's elements and answers that
    // access point's 4-way handshake, as a wireless configuration service does. It answers only frames of
    // the access point of the present association; another's wait (a few) for a media connect naming it.
    // Answers sent and group keys set after the connect's own, and every key request of the session.
    size_t SessionAnswers() const;
    size_t GroupRekeys() const;
    std::vector<N51Result> SessionKeys() const;
    // What the supplicant did after the connect's own handshakes, in order: each answer ("answered the group
    // handshake's message 1 (group key 2)") and each key set ("integrity group key 5 set (OID_802_11_ADD_KEY):
    // answered 0x00000000"), at its virtual time; `refused` for a key the miniport did not take.
    struct SessionEvent {
        uint64_t at = 0;
        std::string text;
        bool refused = false;
    };
    std::vector<SessionEvent> SessionEvents() const;
    // Each of those events handed over as the supplicant's service finishes the work that made it (its time
    // is the event's), so that a run can print it in its place.
    void SetSessionReport(std::function<void(const SessionEvent&)> report) { sessionReport_ = std::move(report); }
    // OID_802_11_DISASSOCIATE (the supplicant's session ends), then waits up to maxWait for
    // NDIS_STATUS_MEDIA_DISCONNECT.
    struct DisconnectOutcome {
        N51Result request;
        bool disconnected = false;
    };
    DisconnectOutcome Disconnect(uint64_t maxWait100ns);

    // The status indications of this adapter, in order: those the NDIS model still keeps (the last
    // kxsim::kNdis51RecordWindow at least). StatusCount counts every one; StatusesSince(n) copies the kept ones
    // after the first n.
    std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> Statuses() const;
    std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> StatusesSince(uint64_t from) const;
    uint64_t StatusCount() const;
    // Waits up to maxWait for an indication of status after the first `after` indications.
    bool WaitForStatus(NDIS_STATUS status, uint64_t after, uint64_t maxWait100ns);

    // Sends the frames in one SendPackets call, each an NDIS_PACKET whose buffers cut the frame into the
    // sizes given (the last size repeating). Returns the index of the first frame.
    size_t Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& bufferSizes = {});
    // The status a frame (its index from Send) was completed with; nullopt before its completion (and once
    // kCompletionWindow later frames were completed: only the last ones are kept).
    static constexpr size_t kCompletionWindow = 4096;
    std::optional<NDIS_STATUS> CompletionOf(size_t index) const;
    // Completions of packets this side never sent, or of one sent, more than once.
    size_t StrayCompletions() const;
    // The account of every packet sent, as the adapter's halt left it (taken once the halt handler returned;
    // not taken while the adapter has not been halted with this side alive), and as it stands now.
    SendAccount SendAccountAtHalt() const { return accountAtHalt_; }
    SendAccount CurrentSendAccount() const;
    // The Ethernet frames indicated (header and lookahead), in order, and the virtual time of each: those the
    // NDIS model still keeps (the last kxsim::kNdis51RecordWindow at least). ReceivedCount counts every one;
    // ReceivedSince(n) copies the kept ones after the first n.
    std::vector<Bytes> Received() const;
    std::vector<uint64_t> ReceivedTimes() const;
    uint64_t ReceivedCount() const;
    std::vector<Bytes> ReceivedSince(uint64_t from) const;

  private:
    struct OutPacket;
    struct PskSession;
    struct ConnectRun;
    // The steps of a connect under way: the ad hoc scan's list, the legacy requests, the media connect's
    // wait, the handshakes; each ends the connect (FinishConnect) or sets the next look.
    void ReadAdhocList();
    bool ConnectRequests();  // false: a request was refused (the connect ended)
    void LookForMedia();
    void BeginHandshakes();
    void LookForHandshakes(bool resumed);
    void EndHandshakes();
    // The first EAPOL frame of the session's frames from its next one on (left first in fresh), which its
    // next one then names; false when none came.
    bool EapolWaiting(std::vector<Bytes>* fresh);
    void FinishConnect();
    PskOutcome RunConnect(const ConnectRequest& request, uint64_t maxWait100ns);
    // Answers the EAPOL frames of the session indicated so far and follows the media indications, in the
    // order they were made (the host's OS service).
    void ServeSession();
    void AnswerSessionFrame(const Bytes& frame);
    // The authentication requests among the media-specific indications since the last look: each Michael
    // failure is reported to the access point; the second within 60 s starts the countermeasures.
    void TakeAuthenticationRequests();
    void OnMichaelFailure(const Bytes& sender, bool group);
    // Sends an EAPOL frame (802.1X header on) to the access point of the session; the index of its send.
    size_t SendEapol(const Bytes& eapol);
    void FollowMediaConnect();
    // The present association into c (own address, BSSID, both security elements, for c->wpa1's kind);
    // the reason when it cannot be read whole.
    std::string ReadAssociation(OsSupplicantConfig* c);
    void EndSession();
    void ReportSessionEvents();
    // Answers one EAPOL frame (Ethernet header on) and sets the keys it gave; TRUE when an answer was sent.
    bool AnswerEapol(const Bytes& frame);
    kxsim::Ndis51AdapterCounts Record() const;
    // Takes the miniport's send completions: each packet completed leaves sent_ (its status kept in done_),
    // a completion of none outstanding is stray.
    void CollectSendCompletions() const;
    N51Result Request(bool query, NDIS_OID oid, Bytes buffer);
    // OID_802_11_BSSID_LIST from 512 bytes grown to the bytes needed, read into out->list and networks.
    void ReadList(ScanOutcome* out);

    Host& host_;
    uint64_t requestWait_ = 10000000;                     // 1 s
    mutable std::list<std::unique_ptr<OutPacket>> sent_;  // the packets the miniport holds
    size_t nextIndex_ = 0;
    mutable std::deque<std::pair<size_t, NDIS_STATUS>> done_;  // the last completions: index, status
    mutable size_t completed_ = 0;
    mutable size_t stray_ = 0;
    std::unique_ptr<PskSession> session_;
    std::unique_ptr<ConnectRun> connect_;
    std::function<void(const PskOutcome&)> connectDone_;
    struct {
        size_t answered = 0;
        size_t rekeys = 0;
        std::vector<N51Result> keys;
        std::vector<SessionEvent> events;
    } ended_;  // the sessions that ended
    std::function<void(const SessionEvent&)> sessionReport_;
    uint64_t countermeasuresUntil_ = 0;  // the Michael failure countermeasures' end (virtual time)
    uint64_t haltObserver_ = 0;
    SendAccount accountAtHalt_;
};

}  // namespace kxhost
