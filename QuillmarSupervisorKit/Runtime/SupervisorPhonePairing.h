#pragma once
// Pairing a phone with the supervisor over the relay: the pairing blob with a fresh one-time
// token (valid as long as the pairing service says, 120 s), the answer to the phone's hello
// (the service's accept or reject, signed and sent back to the phone), the check of its
// confirm, and the phone's signing key put on the live relay client with a snapshot after.
// Nothing of a pairing is logged but the device id. A phone paired again numbers its envelopes
// from 1 again, while what it sent before stays refused (stamped before its newest one).
//
// A flood of refused hellos costs little: at most `kRefusalsAnsweredPerMinute` are answered
// in each minute of the clock, and the log gets the first refusal and then one line for each
// `kRefusalLogEvery` refusals, with the count so far.
//
// Thread: the runtime's (main) thread.

#include "protocol/Messages/PairingMessage.h"

#include "protocol/Link/Envelope.h"

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
struct SupervisorIdentity;
}

namespace quillmar::relay {
class RelayClient;
}

namespace quillmar::networking {
class PairingService;
class PairingTrustStore;
} // namespace quillmar::networking

namespace quillmar::supervisor {

class SupervisorSealing;

class SupervisorPhonePairing {
public:
    using Log = std::function<void(const QString& line)>;

    // Every pointer outlives the unit.
    struct Inputs {
        const SupervisorIdentity* identity = nullptr;
        networking::PairingService* service = nullptr;
        networking::PairingTrustStore* trust = nullptr;
        SupervisorSealing* sealing = nullptr;
        Log log;
        // Raises the snapshot version and broadcasts the snapshot.
        std::function<void()> publishSnapshot;
        // Lets a device paired now number from 1 again (the uplink's replay guard, saved).
        std::function<void(const DeviceID& device)> restartNumbering;
        // What the refusals are counted on; none: the system clock.
        const Clock* clock = nullptr;
    };

    explicit SupervisorPhonePairing(Inputs inputs);

    // The blob for a newly minted token; no suite list when `supportedSuites` is none. Throws
    // the blob writer's error. The blob holds the token: it is never logged.
    [[nodiscard]] QString pairingBlob(const std::optional<QList<quint16>>& supportedSuites = std::nullopt);

    // Answers a hello and checks a confirm; an accept or reject arriving here does nothing.
    // Never throws.
    [[nodiscard]] QCoro::Task<void> handlePairing(PairingMessage message, link::Envelope envelope,
                                                  std::shared_ptr<relay::RelayClient> client);

    // Puts the pinned device's signing key on `client` and publishes a snapshot; nothing when
    // the device is not in the trust store.
    void pinPeerOnUplink(const DeviceID& device, relay::RelayClient* client);

    // The relay's lifetime of the reply to a hello.
    static constexpr double kReplyTimeToLive = 300;
    static constexpr int kRefusalsAnsweredPerMinute = 10;
    static constexpr quint64 kRefusalLogEvery = 100;

    // Refused hellos since the start.
    [[nodiscard]] quint64 refusedHellos() const { return m_refused; }

private:
    [[nodiscard]] QCoro::Task<void> answerHello(PairingMessage message, link::Envelope envelope,
                                                std::shared_ptr<relay::RelayClient> client);
    void log(const QString& line) const;

    // Whether a refusal may be answered now, counting it in the current minute.
    [[nodiscard]] bool mayAnswerRefusal();

    Inputs m_in;
    quint64 m_refused = 0;
    // The minute the answered refusals are counted in, and how many were answered in it.
    qint64 m_refusalMinute = -1;
    int m_refusalsAnswered = 0;
};

} // namespace quillmar::supervisor
