#pragma once
// The supervisor's one outbound connection to the relay, kept open for as long as it runs: it
// dials a new relay client, registers every pinned peer's signing key on it, tells the owner
// the uplink is up (the owner publishes a snapshot), hands each inbound envelope to the owner
// and waits for it to be handled before taking the next, and dials again after a drop with the
// shared back-off on the injected clock. The supervisor never listens.
//
// Thread: the runtime's (main) thread.

#include "models/Coding/TypedID.h"

#include "protocol/Link/Envelope.h"

#include <qcorotask.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::transport {
class ReplayMarksFile;
}

namespace quillmar::relay {
class RelayClient;
}

namespace quillmar::networking {
class PairingTrustStore;
}

namespace quillmar::supervisor {

class SupervisorUplink {
public:
    using Log = std::function<void(const QString& line)>;
    // Handles one inbound envelope; the next is taken once it has finished.
    using EnvelopeHandler =
        std::function<QCoro::Task<void>(link::Envelope envelope, std::shared_ptr<relay::RelayClient> client)>;

    struct Inputs {
        QUrl relayURL;
        // The room the uplink joins (the identity's pairing token) and who it is there.
        QString pairingToken;
        DeviceID deviceID;
        std::shared_ptr<link::ReplayGuard> replayGuard;
        // May be null: replay marks then kept in memory only.
        transport::ReplayMarksFile* marks = nullptr;
        // Both outlive the uplink.
        const Clock* clock = nullptr;
        const networking::PairingTrustStore* trust = nullptr;
        Log log;
        // Called once the client of a new connection is the current one (to publish a snapshot).
        std::function<void()> onDialled;
        EnvelopeHandler handleEnvelope;
    };

    explicit SupervisorUplink(Inputs inputs);
    SupervisorUplink(const SupervisorUplink&) = delete;
    SupervisorUplink& operator=(const SupervisorUplink&) = delete;
    // Stops the loop.
    ~SupervisorUplink();

    // Starts the loop; a second call does nothing until `stop`.
    void start();
    // Cancels the loop, disconnects the current client and forgets it; nothing more is dialled
    // and nothing more is logged by the loop.
    void stop();
    [[nodiscard]] bool isRunning() const;

    // The client of the connection that is open or being dialled; null while down.
    [[nodiscard]] std::shared_ptr<relay::RelayClient> client() const;

    // Every client of the uplink's own: the platform word the relay room is joined with.
    static constexpr QStringView kPlatform = u"mac";

private:
    struct Shared;
    static QCoro::Task<void> run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
};

} // namespace quillmar::supervisor
