// A Wi-Fi Simple Configuration enrollee and registrar for the simulated peers: the M1..M8 registration
// protocol over EAP-WSC, on a byte-level interface (an EAP packet in, at most one EAP packet out), so that
// two of them, or one of them and the driver, can run an exchange without a radio. Either role can be the
// EAP authenticator (an access point) or the EAP peer (a station): an AP registrar serves a station
// enrollee; an AP enrollee serves a station acting as external registrar.
//
// Authenticator side: Start() gives the EAP-Request/Identity (sent when the carrier sees EAPOL-Start);
// the peer's identity is checked, a registrar then sends WSC_Start, an enrollee sends M1. Peer side: the
// identity request is answered with "WFA-SimpleConfig-Enrollee-1-0" or "...-Registrar-1-0". Each message is
// checked (type, echoed nonces, Authenticator, encrypted settings and their Key Wrap Authenticator, hash
// commitments); a failed check sends WSC_NACK with the configuration error, and the authenticator ends the
// exchange with EAP-Failure (also after WSC_Done, and an enrollee authenticator after M2D). Fragments are
// acknowledged with WSC_FRAG_ACK and messages longer than the fragment size are sent in fragments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/peers/wps_attrs.h"
#include "sim/peers/wps_crypto.h"

namespace kxpeer::wsc {

// The device description of M1, M2 and M2D.
struct DeviceInfo {
    Bytes uuid = Bytes(kUuidLength, 0x11);
    Mac mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::string manufacturer = "Sim Peer";
    std::string modelName = "WSC Oracle";
    std::string modelNumber = "1";
    std::string serialNumber = "0001";
    std::string deviceName = "sim-peer";
    Bytes primaryDeviceType = {0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};  // computer, PC
    uint16_t authTypeFlags = kAuthOpen | kAuthWpaPsk | kAuthWpa2Psk;
    uint16_t encrTypeFlags = kEncrNone | kEncrTkip | kEncrAes;
    uint8_t connTypeFlags = 0x01;     // ESS
    uint16_t configMethods = 0x0084;  // display, push button
    uint8_t wscState = 0x01;          // not configured
    uint8_t rfBands = 0x01;           // 2.4 GHz
    uint16_t assocState = 0;
    uint32_t osVersion = 0x80000000;
    uint8_t version2 = kVersion2;  // 0: no vendor extension (a version 1.0 device)
};

// One network credential (attribute 0x100E's content).
struct Credential {
    uint8_t networkIndex = 1;
    Bytes ssid;
    uint16_t authType = kAuthWpa2Psk;
    uint16_t encrType = kEncrAes;
    Bytes networkKey;
    Mac mac = {};
    std::optional<uint8_t> networkKeyIndex;  // written when set (a version 1.0 registrar)
};
Bytes BuildCredential(const Credential& c);  // the attributes inside the Credential attribute
std::optional<Credential> ParseCredential(const Bytes& value);

// Mandatory attributes of a message by its type that a body lacks (in the order the type lists them);
// empty when all are there. An unparsable body gives {0}.
std::vector<uint16_t> MissingAttrs(const Bytes& body);

// Builders with every variable given, for tests that compare bytes. The Authenticator of M2 is computed
// from `previousM1` and the keys; nonces and keys are as given.
Bytes BuildM1(const DeviceInfo& d, const Bytes& enrolleeNonce, const Bytes& publicKey, uint16_t passwordId,
              uint16_t configError);
Bytes BuildM2D(const DeviceInfo& d, const Bytes& enrolleeNonce, const Bytes& registrarNonce, uint16_t configError);
Bytes BuildAckNack(uint8_t type, const Bytes& enrolleeNonce, const Bytes& registrarNonce, uint16_t configError,
                   uint8_t version2);

// A received message opened the way a session would, for a test that holds the keys (the driver's M5 or M8
// checked by the oracle): its attributes, whether its Authenticator verifies over previous || this message,
// and the attributes of its encrypted settings (nullopt when it has none or they do not open or verify),
// with the credentials among them parsed.
struct OpenedMessage {
    uint8_t type = 0;
    std::vector<Attr> attrs;
    bool authenticatorValid = false;
    std::optional<std::vector<Attr>> settings;
    std::vector<Credential> credentials;
    bool credentialsValid = true;  // false when a Credential attribute does not parse
};
std::optional<OpenedMessage> OpenMessage(const Bytes& body, const Bytes& previous, const SessionKeys& keys);

enum class Role { Enrollee, Registrar };
enum class Outcome { Running, Success, Failed };

struct SessionConfig {
    Role role = Role::Enrollee;
    bool eapAuthenticator = false;  // default: registrar = authenticator (set by the role's class)
    DeviceInfo device;
    std::string pin = "12345670";  // device password; "00000000" for push button
    uint16_t passwordId = kPasswordIdPin;
    // Registrar: the credentials of M8; with none (or answerWithM2D) M1 gets M2D.
    std::vector<Credential> credentials;
    bool answerWithM2D = false;
    uint16_t m2dConfigError = 0;  // the Configuration Error of that M2D
    // Enrollee: after acknowledging M2D keep waiting for M2 (a registrar whose user has still to enter
    // the device password answers the same M1 later); default: M2D ends the attempt.
    bool waitForM2AfterM2D = false;
    // Enrollee: the current settings of a configured access point, sent in M7's encrypted settings after
    // E-SNonce2 (the attributes of a credential, unwrapped), for a registrar that only reads them.
    std::optional<Credential> m7Settings;
    size_t fragmentSize = 1024;  // data bytes per EAP-WSC fragment
    size_t maxMessage = 4096;    // reassembly bound
    uint8_t firstEapId = 1;      // authenticator: id of the first request
    // Fixed values (empty: drawn from the simulation's seeded generator).
    Bytes privateKey;
    Bytes nonce;                       // N1 for the enrollee, N2 for the registrar
    Bytes secretNonce1, secretNonce2;  // E-S1/E-S2 or R-S1/R-S2
    Bytes iv;                          // every encrypted settings' IV when set (16 bytes)
    // Faults for the negative cases.
    bool skipPeerHashCheck = false;      // do not check the other side's hash commitments
    uint8_t corruptAuthenticatorOf = 0;  // message type whose Authenticator is damaged when sent
    uint8_t corruptKeyWrapOf = 0;        // message type whose settings' Key Wrap Authenticator is damaged
    uint8_t omitKeyWrapOf = 0;           // message type whose settings carry no Key Wrap Authenticator
    uint8_t foreignNonceIn = 0;          // message type that echoes another nonce (its Authenticator right)
    // Byte of the first hash commitment (E-Hash1 in M3, R-Hash1 in M4) flipped when sent; -1: none.
    int damageHash1Byte = -1;
};

class Session {
  public:
    explicit Session(SessionConfig config);
    virtual ~Session() = default;

    // Authenticator: the EAP-Request/Identity that opens the exchange. Peer: nullopt.
    std::optional<Bytes> Start();
    // One received EAP packet; gives the EAP packet to send, if any. A peer given the request it answered
    // last again gives the same answer again.
    std::optional<Bytes> Receive(const Bytes& eap);
    std::optional<Bytes> Receive(const uint8_t* eap, size_t length);

    Outcome outcome() const { return outcome_; }
    // Failed: the message type whose check failed, or that was a NACK; 0 when none (e.g. a framing error).
    uint8_t failedAt() const { return failedAt_; }
    unsigned m2dReceived() const { return m2dCount_; }       // M2D acknowledged while waiting for M2
    uint16_t configError() const { return configError_; }    // sent or received in the NACK
    const std::string& failure() const { return failure_; }  // a short reason for test messages

    const SessionConfig& config() const { return config_; }
    const Bytes& publicKey() const { return publicKey_; }
    const Bytes& peerPublicKey() const { return peerPublicKey_; }
    const Bytes& enrolleeNonce() const { return enrolleeNonce_; }
    const Bytes& registrarNonce() const { return registrarNonce_; }
    const Mac& enrolleeMac() const { return enrolleeMac_; }
    const SessionKeys& keys() const { return keys_; }
    const PinKeys& pinKeys() const { return pinKeys_; }
    // Enrollee: the credentials of M8.
    const std::vector<Credential>& receivedCredentials() const { return received_; }

    // Registrar: the next M1 gets M2D with this configuration error instead of M2 (a push-button registrar
    // that saw a session overlap: error 12).
    void RefuseM1WithM2D(uint16_t configError) {
        config_.answerWithM2D = true;
        config_.m2dConfigError = configError;
    }

    // Every whole WSC message sent and received, in order.
    struct LoggedMessage {
        bool sent = false;
        uint8_t type = 0;
        Bytes body;
    };
    const std::vector<LoggedMessage>& messages() const { return log_; }
    // The last message of a type sent or received (null when none).
    const Bytes* Message(uint8_t type) const;

  private:
    std::optional<Bytes> ReceiveOne(const uint8_t* eap, size_t length);
    std::optional<Bytes> OnWholeMessage(uint8_t opCode, const Bytes& body);
    std::optional<Bytes> OnIdentity(const EapPacket& p);
    std::optional<Bytes> HandleEnrollee(uint8_t type, const std::vector<Attr>& attrs, const Bytes& body);
    std::optional<Bytes> HandleRegistrar(uint8_t type, const std::vector<Attr>& attrs, const Bytes& body);
    std::optional<Bytes> SendMessage(uint8_t opCode, const Bytes& body);
    std::optional<Bytes> SendFragment();
    std::optional<Bytes> Fail(uint8_t at, uint16_t error, const std::string& why, bool sendNack);
    std::optional<Bytes> EndWithFailure();
    bool CheckAuthenticator(const Bytes& body);
    Bytes AddAuthenticator(uint8_t type, const Bytes& withoutAuth);
    Bytes Encrypt(uint8_t type, const Bytes& settings);
    Bytes Echo(uint8_t type, const Bytes& nonce) const;
    void DamageHash(Bytes& hash) const;
    std::optional<std::vector<Attr>> DecryptedSettings(const std::vector<Attr>& attrs);
    bool DeriveKeys();
    Bytes Random(const Bytes& fixed, size_t n);

    SessionConfig config_;
    Outcome outcome_ = Outcome::Running;
    uint8_t failedAt_ = 0;
    unsigned m2dCount_ = 0;
    uint16_t configError_ = 0;
    std::string failure_;
    Bytes privateKey_, publicKey_, peerPublicKey_;
    Bytes enrolleeNonce_, registrarNonce_;
    Mac enrolleeMac_ = {};
    Bytes s1_, s2_;  // own secret nonces
    Bytes peerHash1_, peerHash2_;
    SessionKeys keys_;
    PinKeys pinKeys_;
    std::vector<Credential> received_;
    std::vector<LoggedMessage> log_;
    Bytes lastSent_, lastReceived_;  // whole bodies, for the Authenticator
    uint8_t expect_ = 0;             // next message type expected
    // EAP state.
    uint8_t eapId_ = 0;
    bool identityDone_ = false;
    Reassembler reassembler_;
    std::vector<WscFragment> pending_;  // fragments of the message being sent
    size_t pendingNext_ = 0;
    uint8_t pendingOp_ = 0;
    bool failureSent_ = false;
    Bytes lastRequest_;  // peer: the last request answered, and its answer
    std::optional<Bytes> lastAnswer_;
};

class Enrollee : public Session {
  public:
    // An enrollee, the EAP peer unless config.eapAuthenticator is set.
    explicit Enrollee(SessionConfig config);
};

class Registrar : public Session {
  public:
    // A registrar, the EAP authenticator unless `asEapPeer` (an external registrar station).
    explicit Registrar(SessionConfig config, bool asEapPeer = false);
};

// Runs an authenticator and a peer against each other: Start() of the authenticator, then every packet
// to the other side until one side has nothing to send or `maxPackets` went. Gives every EAP packet in
// order, each with true when the authenticator sent it.
std::vector<std::pair<bool, Bytes>> RunExchange(Session& authenticator, Session& peer, size_t maxPackets = 200);

}  // namespace kxpeer::wsc
