#pragma once
// The pairing centre as the test sets it: this computer's identity, the paired devices' names,
// those on the local network, their sealers, and the away peers a relay broadcast reaches.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"

#include "protocol/Link/Envelope.h"

#include <QHash>
#include <QList>

#include <functional>

namespace quillmar::runtime::tests {

// With a log, each call is written into it: "pairing.sealer", and for a relay broadcast
// "relay <kind>", then for each peer "relay.send <kind> #<sequence>[ <suite>] to <peer>", or
// "relay.skip <peer>" for one whose sealing failed.
class RecordingPairingCentre final : public IPairingCentre {
public:
    // An away peer, sealed for with its own sealer and suite.
    struct Peer {
        QString name;
        std::optional<CryptoSuite> suite;
        link::PayloadSealer sealer;
    };

    RecordingPairingCentre();
    explicit RecordingPairingCentre(CallLog log);
    ~RecordingPairingCentre() override;

    // `ownIdentity`.
    std::optional<networking::CompanionIdentity> identity() const override;
    // What `pairedNames` holds for the device.
    std::optional<QString> pairedDeviceName(const DeviceID& device) const override;
    // What `trusted` holds for the device.
    std::optional<networking::PairingPeer> trustedPeer(const DeviceID& device) const override;
    // Kept in `added`; `trusted` stays as the test set it.
    QCoro::Task<void> addTrustedPeer(networking::PairingPeer peer) override;
    // `connected`.
    QSet<DeviceID> locallyConnected() const override;
    // Noted in `sealersAsked`: the device's sealer in `sealers`, else one over `sealerKey` when
    // it is set; none otherwise.
    QCoro::Task<std::optional<link::PayloadSealer>> sealer(DeviceID device) override;
    // Runs `whenRelayed` first when it is set; then sealed for each of `peers` in an envelope
    // from the installed hooks, kept in `relayed`.
    QCoro::Task<void> relayBroadcast(Payload payload) override;
    // Kept in `hooks`.
    void installHooks(PairingHooks installed) override;

    CallLog log;
    std::optional<networking::CompanionIdentity> ownIdentity;
    QHash<DeviceID, QString> pairedNames;
    QHash<DeviceID, networking::PairingPeer> trusted;
    QList<networking::PairingPeer> added;
    QSet<DeviceID> connected;
    QHash<DeviceID, link::PayloadSealer> sealers;
    std::optional<QByteArray> sealerKey;
    QList<DeviceID> sealersAsked;
    QList<Peer> peers;
    PairingHooks hooks;
    QList<link::Envelope> relayed;
    // For a test that reads the runtime's state as each broadcast leaves.
    std::function<void(const Payload&)> whenRelayed;

private:
    void note(const QString& line);
};

} // namespace quillmar::runtime::tests
