// The simulated P2P group owner.
#include "sim/peers/p2p_group_owner.h"

namespace kxpeer {

// Adds the P2P side of a group to an access point through overridden hooks. An association request
// with usable Device Info leaves a record in `p2pClients_`; `Clients()` joins the records of
// stations still associated with the descriptors in `listed_`. That one list fills the Group Info
// of probe responses and decides which Device IDs a probe may name.
P2pGroupOwner::P2pGroupOwner(kxsim::Medium& air, const P2pGoConfig& config) : AccessPoint(air, config.ap), go_(config) {
    go_.groupCapability |= kP2pGroupOwner;
}

void P2pGroupOwner::SetNoa(std::optional<NoticeOfAbsence> noa, bool ownIe) {
    go_.noa = std::move(noa);
    go_.noaOwnIe = ownIe;
}

std::vector<P2pClientInfo> P2pGroupOwner::Clients() const {
    std::vector<P2pClientInfo> v;
    for (const auto& [mac, c] : p2pClients_) {
        // Records outlive an association, so a station that has left is filtered out here, not
        // erased.
        const ApStationInfo* s = Station(mac);
        if (s != nullptr && s->associated) v.push_back(c);
    }
    v.insert(v.end(), listed_.begin(), listed_.end());
    return v;
}

Bytes P2pGroupOwner::P2pElements(bool probeResponse) const {
    P2pAttributes a;
    a.Add(kP2pCapability, P2pCapabilityBody(go_.deviceCapability, go_.groupCapability));
    if (probeResponse) {
        P2pDeviceInfo d;
        d.address = go_.deviceAddress;
        d.configMethods = go_.configMethods;
        d.primaryType = go_.primaryType;
        d.name = go_.deviceName;
        a.Add(kP2pDeviceInfo, DeviceInfoBody(d));
        a.Add(kP2pGroupInfo, GroupInfoBody(Clients()));
    } else {
        a.Add(kP2pDeviceId, Bytes(go_.deviceAddress.begin(), go_.deviceAddress.end()));
    }
    P2pAttributes noa;
    // Picks the target list: `noa` for an element of its own, else `a`. Without a Notice of
    // Absence, or with it in `a`, `noa` stays empty and no second element is built.
    if (go_.noa) (go_.noaOwnIe ? noa : a).Add(kP2pNoticeOfAbsence, NoaBody(*go_.noa));
    Bytes out = BuildP2pIes(a);
    if (!noa.list.empty()) Put(out, BuildP2pIes(noa));
    return out;
}

void P2pGroupOwner::AppendElements(Bytes& body, bool probeResponse) const {
    WscDevice w;
    w.configMethods = go_.configMethods;
    w.primaryType = go_.primaryType;
    w.deviceName = go_.deviceName;
    if (probeResponse) {
        Put(body, WscProbeResponseIes(w, true));
    } else {
        PutElement(body, kEidVendor, WpsBody(false));
    }
    Put(body, P2pElements(probeResponse));
}

bool P2pGroupOwner::AnswersProbeSsid(const Bytes& ssid) const { return ssid == FromString(kP2pWildcardSsid); }

bool P2pGroupOwner::RefusesProbe(const Elements& probe) const {
    const auto p2p = ParseP2pIes(probe);
    const Bytes* id = p2p ? p2p->Find(kP2pDeviceId) : nullptr;
    if (id == nullptr) return false;
    // A Device ID that is not six bytes names nobody, and `MacAt` needs six bytes to read.
    if (id->size() != 6) return true;
    const Mac named = MacAt(id->data());
    if (named == go_.deviceAddress) return false;
    for (const auto& c : Clients())
        if (c.device == named) return false;
    return true;
}

void P2pGroupOwner::OnStationAssociated(const Mac& sta, const Elements& request) {
    const auto p2p = ParseP2pIes(request);
    const Bytes* info = p2p ? p2p->Find(kP2pDeviceInfo) : nullptr;
    const auto device = info ? ParseDeviceInfo(*info) : std::nullopt;
    if (!device) {
        // A station that associates again without usable Device Info must not keep its earlier
        // descriptor.
        p2pClients_.erase(sta);
        return;
    }
    P2pClientInfo c;
    c.device = device->address;
    c.interface = sta;
    // `p2p` is set here, since `device` was parsed from it; a missing or empty capability leaves
    // the field's default.
    if (const Bytes* cap = p2p->Find(kP2pCapability); cap && !cap->empty()) c.deviceCapability = (*cap)[0];
    c.configMethods = device->configMethods;
    c.primaryType = device->primaryType;
    c.secondaryTypes = device->secondaryTypes;
    c.name = device->name;
    p2pClients_[sta] = c;
    Log("p2p client " + MacText(sta) + " device " + MacText(c.device));
}

}  // namespace kxpeer
