#pragma once
// Trust a supervisor gains while it runs and keeps across restarts, both in its workspace
// root: peers introduced by the phone on the account root's endorsement
// ("introduced-peers.json") and worker grants minted on this box ("added-grants.json"). Each
// file is a JSON array written whole by atomic replace, owner-only, and read strictly: one
// reading only, every entry with its 32-byte keys; an entry that does not read costs only
// itself, and the first file that does not read whole is kept aside as
// "<name>.unreadable" with one log line, so the next write loses nothing that could be mended
// by hand. A pin's keys and endorsement come from the phone link: nothing of them is logged
// but the peer's name.
//
// Thread: the runtime's (main) thread.

#include "QuillmarSupervisorKit/Gateway/SupervisorInbound.h"

#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Foundation/Date.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::relay {
class RelayClient;
}

namespace quillmar::networking {
class PairingTrustStore;
}

namespace quillmar::supervisor {

class SupervisorPeerPins {
public:
    static constexpr const char* kIntroducedPeersFileName = "introduced-peers.json";
    static constexpr const char* kAddedGrantsFileName = "added-grants.json";
    static constexpr const char* kUnreadableSuffix = ".unreadable";

    using Log = std::function<void(const QString& line)>;

    // Every pointer outlives the unit.
    struct Inputs {
        const SupervisorIdentity* identity = nullptr;
        QString workspaceRoot;
        networking::PairingTrustStore* trust = nullptr;
        const Clock* clock = nullptr;
        // The uplink's current client; null while it is down.
        std::function<std::shared_ptr<relay::RelayClient>()> relay;
        Log log;
        // Raises the snapshot version and broadcasts the snapshot.
        std::function<void()> publishSnapshot;
    };

    // `introduced`: the peers read at start (`loadIntroducedPeers`).
    explicit SupervisorPeerPins(Inputs inputs, QList<SupervisorPeer> introduced = {});

    [[nodiscard]] const QList<SupervisorPeer>& introducedPeers() const { return m_introduced; }

    // Pins the peer when the account root endorsed exactly its keys, else logs the one line
    // why not and changes nothing. On success: the trust record (replacing the device's),
    // the list and its file (one entry per device, the newest last), the live relay client,
    // the "pinned" line and a snapshot.
    void pinIntroducedPeer(const SupervisorInbound::PinPeer& pin);

    // A pinned device's class: every introduced peer and every birth peer with a machine id
    // is a machine peer; anyone else (a phone of birth, one paired here) a phone.
    [[nodiscard]] static SupervisorInbound::Sender senderOf(const DeviceID& device,
                                                           const QList<SupervisorPeer>& birthPeers,
                                                           const QList<SupervisorPeer>& introducedPeers);

    // The start's pinning: the birth peers, then the introduced ones, each upserted as a
    // classic record paired `now`; a device listed twice keeps its last record.
    static void pinAtStart(networking::PairingTrustStore& trust, const QList<SupervisorPeer>& birthPeers,
                           const QList<SupervisorPeer>& introducedPeers, Date now);

    [[nodiscard]] static QString introducedPeersPath(const QString& root);
    [[nodiscard]] static QString addedGrantsPath(const QString& root);

    // Empty for a missing file, without a line.
    [[nodiscard]] static QList<SupervisorPeer> loadIntroducedPeers(const QString& root, const Log& log = {});
    [[nodiscard]] static bool saveIntroducedPeers(const QString& root, const QList<SupervisorPeer>& peers);
    // A grant reads with a channel and two 32-byte worker keys; a break-glass key of another
    // form is dropped, as the identity's reader does.
    [[nodiscard]] static QList<SupervisorWorkerGrant> loadAddedGrants(const QString& root, const Log& log = {});
    // Writes the held grants the identity was not born with, in order; false when it fails,
    // the old file then left.
    [[nodiscard]] static bool saveAddedGrants(const QString& root, const QList<SupervisorWorkerGrant>& granted,
                                              const QList<SupervisorWorkerGrant>& born);

private:
    void log(const QString& line) const;

    Inputs m_in;
    QList<SupervisorPeer> m_introduced;
};

} // namespace quillmar::supervisor
