// The operating system's supplicant and its key OIDs.
#include "host/os_supplicant.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kxhost {

namespace {
// The PSK is derived from the passphrase and the SSID together, so the SSID has to be the
// network's exact bytes or the handshake keys will not match.
kxpeer::Supplicant::Config SupplicantConfig(const OsSupplicantConfig& c) {
    kxpeer::Supplicant::Config s;
    s.aa = c.bssid;
    s.spa = c.self;
    s.pmk = kxpeer::PassphraseToPsk(c.passphrase, kxpeer::FromString(c.ssid));
    s.ownIe = c.ownIe;
    s.apIe = c.apIe;
    s.wpa1 = c.wpa1;
    s.pairwise = c.pairwise;
    s.group = c.group;
    return s;
}

// Only suite type 2 is told apart; every other value is taken as CCMP.
DOT11_CIPHER_ALGORITHM Algorithm(uint8_t suiteType) {
    return suiteType == 2 ? DOT11_CIPHER_ALGO_TKIP : DOT11_CIPHER_ALGO_CCMP;
}

// Copies the bytes because an offset in the buffer need not be aligned for T. The buffer must
// already reach past `at` plus the size of T, and T sets the width written, hence the casts to
// ULONG and USHORT at the calls.
template <typename T>
void Write(kxpeer::Bytes& b, size_t at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof(v));
}
}  // namespace

// The event callback holds `this`, so it adds to the events of the object built here and is valid
// only while that object stays in place.
OsSupplicant::OsSupplicant(const OsSupplicantConfig& config, SetOid setOid)
    : config_(config),
      setOid_(std::move(setOid)),
      supplicant_(SupplicantConfig(config), [this](const std::string& e) { events_.push_back(e); }) {}

// Takes one frame and returns the answer, if there is one, for the caller to send. Keys are only
// noted as due here and are set by SetPendingKeys, so the caller can send the answer before they
// take effect. The flags are merged with "or", so a frame that installs nothing does not drop a
// key still waiting.
std::optional<kxpeer::Bytes> OsSupplicant::OnEapol(const kxpeer::Bytes& eapol) {
    const kxpeer::Supplicant::Result r = supplicant_.OnEapol(eapol);
    mismatch_ = mismatch_ || r.elementMismatch;
    pendingPairwise_ = pendingPairwise_ || r.installPairwise;
    pendingGroup_ = pendingGroup_ || r.installGroup;
    pendingIntegrity_ = pendingIntegrity_ || r.installIntegrity;
    if (r.reply.empty()) return std::nullopt;
    return r.reply;
}

// Sets the keys that are due, in the order pairwise, group, integrity, and returns one status for
// each request made: three when all are due, one for a group key alone, none when nothing waits.
// Each flag is cleared before its request, so a refused key is not tried again by the next call.
std::vector<NDIS_STATUS> OsSupplicant::SetPendingKeys() {
    std::vector<NDIS_STATUS> statuses;
    auto set = [&](NDIS_OID oid, const kxpeer::Bytes& payload) {
        const NDIS_STATUS status = setOid_(oid, payload);
        // Once a key is refused this stays false, whatever later keys bring.
        keysAccepted_ = keysAccepted_ && status == NDIS_STATUS_SUCCESS;
        statuses.push_back(status);
    };
    if (pendingPairwise_) {
        pendingPairwise_ = false;
        const DOT11_CIPHER_ALGORITHM algorithm = Algorithm(config_.pairwise);
        set(OID_DOT11_CIPHER_KEY_MAPPING_KEY,
            KeyMappingKeyPayload(config_.bssid, algorithm, KeyBlock(algorithm, supplicant_.PairwiseKey())));
    }
    if (pendingGroup_) {
        pendingGroup_ = false;
        // The group cipher can differ from the pairwise one, such as TKIP for the group beside
        // CCMP, so it is chosen separately. The receive counter goes along so that the key starts
        // from the access point's current count.
        const DOT11_CIPHER_ALGORITHM algorithm = Algorithm(config_.group);
        set(OID_DOT11_CIPHER_DEFAULT_KEY,
            DefaultKeyPayload(supplicant_.GroupKeyId(), algorithm,
                              KeyBlock(algorithm, supplicant_.GroupKey(), supplicant_.GroupRsc())));
    }
    // The integrity key uses the default-key OID too, told apart by its BIP algorithm and its own
    // key id; its packet number takes the place of the receive counter.
    if (pendingIntegrity_) {
        pendingIntegrity_ = false;
        set(OID_DOT11_CIPHER_DEFAULT_KEY,
            DefaultKeyPayload(supplicant_.IntegrityKeyId(), DOT11_CIPHER_ALGO_BIP,
                              KeyBlock(DOT11_CIPHER_ALGO_BIP, supplicant_.IntegrityKey(), supplicant_.IntegrityIpn())));
    }
    return statuses;
}

// Builds what the key records carry for a cipher: a head with the counter and the key length, then
// the key bytes. KeyFromBlock undoes it.
kxpeer::Bytes OsSupplicant::KeyBlock(DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& key,
                                     const kxpeer::Bytes& counter) {
    kxpeer::Bytes b;
    // Sizes the head up to the key's offset, not to the structure's full size, so the key appended
    // later lands exactly in its array. It must run before the Write calls, which do not grow the
    // buffer. At most six counter bytes are used; a shorter or empty counter leaves zeros.
    auto head = [&](size_t keyOffset) {
        b.assign(keyOffset, 0);
        std::copy_n(counter.begin(), std::min<size_t>(counter.size(), 6), b.begin());
    };
    switch (algorithm) {
        case DOT11_CIPHER_ALGO_CCMP:
            head(offsetof(DOT11_KEY_ALGO_CCMP, ucCCMPKey));
            Write(b, offsetof(DOT11_KEY_ALGO_CCMP, ulCCMPKeyLength), static_cast<ULONG>(key.size()));
            break;
        case DOT11_CIPHER_ALGO_BIP:
            head(offsetof(DOT11_KEY_ALGO_BIP, ucBIPKey));
            Write(b, offsetof(DOT11_KEY_ALGO_BIP, ulBIPKeyLength), static_cast<ULONG>(key.size()));
            break;
        case DOT11_CIPHER_ALGO_TKIP: {
            // The first 16 bytes are the temporal key and the rest the MIC keys: 32 bytes give
            // lengths 16 and 16, while a key of 16 or fewer gives a MIC length of 0.
            constexpr size_t kTk = 16;
            head(offsetof(DOT11_KEY_ALGO_TKIP_MIC, ucTKIPMICKeys));
            Write(b, offsetof(DOT11_KEY_ALGO_TKIP_MIC, ulTKIPKeyLength), static_cast<ULONG>(std::min(key.size(), kTk)));
            Write(b, offsetof(DOT11_KEY_ALGO_TKIP_MIC, ulMICKeyLength),
                  static_cast<ULONG>(key.size() > kTk ? key.size() - kTk : 0));
            break;
        }
        // Other algorithms get no head: the block is the bare key.
        default:
            break;
    }
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

// Takes the bare key out of a block. It gives nothing when the head is cut or the length announced
// passes the end; bytes after that length are ignored. For an algorithm without a head the whole
// block is the key.
std::optional<kxpeer::Bytes> OsSupplicant::KeyFromBlock(DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& block) {
    size_t head = 0;
    size_t length = block.size();
    auto le32 = [&](size_t at) {
        ULONG v;
        std::memcpy(&v, block.data() + at, sizeof(v));
        return static_cast<size_t>(v);
    };
    switch (algorithm) {
        case DOT11_CIPHER_ALGO_CCMP:
        case DOT11_CIPHER_ALGO_BIP:
            // BIP is read with the CCMP offsets, since both structures place the counter, length
            // and key alike.
            head = offsetof(DOT11_KEY_ALGO_CCMP, ucCCMPKey);
            if (block.size() < head) return std::nullopt;
            length = le32(offsetof(DOT11_KEY_ALGO_CCMP, ulCCMPKeyLength));
            break;
        case DOT11_CIPHER_ALGO_TKIP:
            head = offsetof(DOT11_KEY_ALGO_TKIP_MIC, ucTKIPMICKeys);
            if (block.size() < head) return std::nullopt;
            // The temporal and MIC keys lie one after the other, so their lengths add up to one
            // run of bytes.
            length = le32(offsetof(DOT11_KEY_ALGO_TKIP_MIC, ulTKIPKeyLength));
            length += le32(offsetof(DOT11_KEY_ALGO_TKIP_MIC, ulMICKeyLength));
            break;
        default:
            break;
    }
    // `head` is zero or was checked against the size above, so the subtraction cannot wrap.
    if (length > block.size() - head) return std::nullopt;
    return kxpeer::Bytes(block.begin() + static_cast<long>(head), block.begin() + static_cast<long>(head + length));
}

// Wraps one key-mapping record in a DOT11_BYTE_ARRAY. `key` is the block from KeyBlock, so
// usKeyLength counts the cipher's head as well as the key itself.
kxpeer::Bytes OsSupplicant::KeyMappingKeyPayload(const kxpeer::Mac& peer, DOT11_CIPHER_ALGORITHM algorithm,
                                                 const kxpeer::Bytes& key, bool remove) {
    constexpr size_t kRecord = offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, ucKey);
    constexpr size_t kArray = offsetof(DOT11_BYTE_ARRAY, ucBuffer);
    // Counted from the offset of ucKey, so the array's one declared byte is not counted twice.
    const size_t recordLength = kRecord + key.size();
    kxpeer::Bytes b(kArray + recordLength, 0);
    // The header carries the size of the declared structure, not of this payload; the record's
    // real length goes into the two byte counts.
    NDIS_OBJECT_HEADER h{NDIS_OBJECT_TYPE_DEFAULT, DOT11_BYTE_ARRAY_REVISION_1, sizeof(DOT11_BYTE_ARRAY)};
    Write(b, offsetof(DOT11_BYTE_ARRAY, Header), h);
    Write(b, offsetof(DOT11_BYTE_ARRAY, uNumOfBytes), static_cast<ULONG>(recordLength));
    Write(b, offsetof(DOT11_BYTE_ARRAY, uTotalNumOfBytes), static_cast<ULONG>(recordLength));
    const size_t r = kArray;
    std::memcpy(b.data() + r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, PeerMacAddr), peer.data(), 6);
    Write(b, r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, AlgorithmId), algorithm);
    Write(b, r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, Direction), DOT11_DIR_BOTH);
    b[r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, bDelete)] = remove ? 1 : 0;
    b[r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, bStatic)] = 0;
    Write(b, r + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, usKeyLength), static_cast<USHORT>(key.size()));
    std::memcpy(b.data() + r + kRecord, key.data(), key.size());
    return b;
}

// A default key is a single record without a byte array around it. MacAddr is not written and
// stays zero.
kxpeer::Bytes OsSupplicant::DefaultKeyPayload(ULONG index, DOT11_CIPHER_ALGORITHM algorithm, const kxpeer::Bytes& key,
                                              bool remove) {
    constexpr size_t kRecord = offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, ucKey);
    // With a short or empty key the record would end before the declared structure does, so it is
    // padded with zeros to that size; usKeyLength still gives the true length.
    kxpeer::Bytes b(std::max(kRecord + key.size(), sizeof(DOT11_CIPHER_DEFAULT_KEY_VALUE)), 0);
    NDIS_OBJECT_HEADER h{NDIS_OBJECT_TYPE_DEFAULT, DOT11_CIPHER_DEFAULT_KEY_VALUE_REVISION_1,
                         sizeof(DOT11_CIPHER_DEFAULT_KEY_VALUE)};
    Write(b, offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, Header), h);
    Write(b, offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, uKeyIndex), index);
    Write(b, offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, AlgorithmId), algorithm);
    b[offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, bDelete)] = remove ? 1 : 0;
    Write(b, offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, usKeyLength), static_cast<USHORT>(key.size()));
    std::memcpy(b.data() + kRecord, key.data(), key.size());
    return b;
}

// Reads back the records KeyMappingKeyPayload builds, any number in a row. One malformed record
// rejects the whole payload, including keys already read, while a count of zero gives an empty
// list. The `key` of each result is still the cipher's block.
std::optional<std::vector<OsSupplicant::DecodedKey>> OsSupplicant::DecodeKeyMappingKeys(const kxpeer::Bytes& p) {
    constexpr size_t kArray = offsetof(DOT11_BYTE_ARRAY, ucBuffer);
    constexpr size_t kRecord = offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, ucKey);
    if (p.size() < kArray) return std::nullopt;
    ULONG n;
    std::memcpy(&n, p.data() + offsetof(DOT11_BYTE_ARRAY, uNumOfBytes), sizeof(n));
    // The count may be smaller than the payload; bytes beyond it are not read.
    if (n > p.size() - kArray) return std::nullopt;
    std::vector<DecodedKey> keys;
    size_t at = kArray;
    const size_t end = kArray + n;
    while (at < end) {
        if (end - at < kRecord) return std::nullopt;
        DecodedKey k;
        std::memcpy(k.mac.data(), p.data() + at, 6);
        std::memcpy(&k.algorithm, p.data() + at + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, AlgorithmId), 4);
        k.remove = p[at + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, bDelete)] != 0;
        USHORT len;
        std::memcpy(&len, p.data() + at + offsetof(DOT11_CIPHER_KEY_MAPPING_KEY_VALUE, usKeyLength), 2);
        // The record's fixed part was checked above, so what is left after it cannot wrap below
        // zero.
        if (len > end - at - kRecord) return std::nullopt;
        k.key.assign(p.begin() + static_cast<long>(at + kRecord), p.begin() + static_cast<long>(at + kRecord + len));
        keys.push_back(k);
        // The next record follows the key directly, without padding, matching recordLength in
        // KeyMappingKeyPayload.
        at += kRecord + len;
    }
    return keys;
}

// Needs only the bytes up to ucKey, so a payload shorter than the declared structure is accepted
// as long as its key fits. Padding after the key is left out, which makes this the reverse of
// DefaultKeyPayload for short keys too.
std::optional<OsSupplicant::DecodedKey> OsSupplicant::DecodeDefaultKey(const kxpeer::Bytes& p) {
    constexpr size_t kRecord = offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, ucKey);
    if (p.size() < kRecord) return std::nullopt;
    DecodedKey k;
    std::memcpy(&k.index, p.data() + offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, uKeyIndex), 4);
    std::memcpy(&k.algorithm, p.data() + offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, AlgorithmId), 4);
    std::memcpy(k.mac.data(), p.data() + offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, MacAddr), 6);
    k.remove = p[offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, bDelete)] != 0;
    USHORT len;
    std::memcpy(&len, p.data() + offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, usKeyLength), 2);
    if (len > p.size() - kRecord) return std::nullopt;
    k.key.assign(p.begin() + static_cast<long>(kRecord), p.begin() + static_cast<long>(kRecord + len));
    return k;
}

}  // namespace kxhost
