// libFuzzer target: EAP packets into the simulated peers' WSC enrollee and registrar (sim/peers/wps_*), the
// side the driver talks to in the cross tests. Input: a mode byte (bits 0-1: registrar as authenticator,
// enrollee as peer, enrollee as authenticator, registrar as peer; bit 2: 64-byte fragments), then records
// of a big-endian 16-bit length and an EAP packet. Every private value, nonce and IV is fixed, so the
// seeds (the other side's packets of a good exchange, written by this file's seed writer) reach M8. Each
// packet also goes through the EAP, attribute, credential and encrypted-settings parsers on its own.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/peers/wps_session.h"

namespace {

namespace wsc = kxpeer::wsc;

wsc::SessionConfig Config(bool enrollee, bool smallFragments) {
    wsc::SessionConfig c;
    c.role = enrollee ? wsc::Role::Enrollee : wsc::Role::Registrar;
    c.device.mac = enrollee ? kxpeer::Mac{0x02, 0, 0, 0, 0xEE, 1} : kxpeer::Mac{0x02, 0, 0, 0, 0xAA, 1};
    c.privateKey = kxpeer::Bytes(192, enrollee ? 0x3C : 0x5A);
    c.nonce = kxpeer::Bytes(16, enrollee ? 0x11 : 0x22);
    c.secretNonce1 = kxpeer::Bytes(16, enrollee ? 0x33 : 0x44);
    c.secretNonce2 = kxpeer::Bytes(16, enrollee ? 0x55 : 0x66);
    c.iv = kxpeer::Bytes(16, 0x77);
    c.fragmentSize = smallFragments ? 64 : 1024;
    wsc::Credential cred;
    cred.ssid = kxpeer::FromString("kx-wps");
    cred.networkKey = kxpeer::FromString("correct horse battery");
    if (!enrollee) c.credentials = {cred};
    return c;
}

// The session under test (mode bits 0-1) and its counterpart.
struct Pair {
    wsc::Enrollee enrollee;
    wsc::Registrar registrar;
    Pair(unsigned mode)
        : enrollee([&] {
              auto c = Config(true, mode & 4);
              c.eapAuthenticator = (mode & 3) >= 2;
              return c;
          }()),
          registrar(Config(false, mode & 4), (mode & 3) >= 2) {}
    wsc::Session& Target(unsigned mode) {
        return (mode & 3) == 0 || (mode & 3) == 3 ? static_cast<wsc::Session&>(registrar) : enrollee;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned mode = data[0];
    Pair pair(mode);
    wsc::Session& s = pair.Target(mode);
    (void)s.Start();
    size_t at = 1;
    const kxpeer::Bytes kwk(16, 1), auth(32, 2);
    while (size - at >= 2) {
        size_t n = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const kxpeer::Bytes packet(data + at, data + at + n);
        at += n;
        (void)s.Receive(packet);
        if (auto p = wsc::ParseEap(packet)) {
            wsc::MissingAttrs(p->data);
            if (auto attrs = wsc::ParseAttrs(p->data))
                for (const auto& a : *attrs) {
                    (void)wsc::ParseCredential(a.value);
                    (void)wsc::DecryptSettings(kwk, auth, a.value);
                }
        }
    }
    return 0;
}

#ifdef WSC_PEER_FUZZ_SEEDS
// Seed writer: g++ -DWSC_PEER_FUZZ_SEEDS ... ; writes one file per mode into the directory given.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    for (unsigned mode = 0; mode < 8; ++mode) {
        Pair pair(mode);
        wsc::Session& target = pair.Target(mode);
        wsc::Session& other = &target == &pair.registrar ? static_cast<wsc::Session&>(pair.enrollee) : pair.registrar;
        const bool targetIsAuth = target.config().eapAuthenticator;
        auto trace = targetIsAuth ? wsc::RunExchange(target, other) : wsc::RunExchange(other, target);
        std::vector<uint8_t> out{static_cast<uint8_t>(mode)};
        for (const auto& [fromAuth, eap] : trace) {
            if (fromAuth == targetIsAuth) continue;  // only what the target receives
            out.push_back(static_cast<uint8_t>(eap.size() >> 8));
            out.push_back(static_cast<uint8_t>(eap.size()));
            out.insert(out.end(), eap.begin(), eap.end());
        }
        std::string path = std::string(argv[1]) + "/exchange-" + std::to_string(mode);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
    }
    return 0;
}
#endif
