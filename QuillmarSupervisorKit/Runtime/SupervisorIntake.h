#pragma once
// What becomes of an envelope that reached the supervisor over the relay uplink (its signature
// and freshness already checked by the relay client): pairing messages go to pairing, from
// anyone; everything else must come from a trusted pinned peer, sealed ones under the suite
// pinned for that peer and opening with its sealer, and is then turned into one supervisor
// action, carried beside the sender's class (phone or machine peer). Every refusal is one log
// line and no answer: an unpinned device learns nothing.
//
// Thread: the runtime's (main) thread.

#include "QuillmarSupervisorKit/Gateway/SupervisorInbound.h"

#include "protocol/Link/Envelope.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::relay {
class RelayClient;
}

namespace quillmar::networking {
class PairingTrustStore;
struct PairingPeer;
} // namespace quillmar::networking

namespace quillmar::supervisor {

class SupervisorIntake {
public:
    using Log = std::function<void(const QString& line)>;

    struct Inputs {
        // Outlives the intake.
        const networking::PairingTrustStore* trust = nullptr;
        // The sealer of a pinned peer (`SupervisorSealing::peerSealer`); none when it has none.
        std::function<std::optional<link::PayloadSealer>(const networking::PairingPeer& peer)> sealer;
        std::function<QCoro::Task<void>(PairingMessage message, link::Envelope envelope,
                                        std::shared_ptr<relay::RelayClient> client)>
            handlePairing;
        // Whether a pinned device is a phone or a machine peer.
        std::function<SupervisorInbound::Sender(const DeviceID& device)> senderOf;
        std::function<QCoro::Task<void>(SupervisorInbound::Received received, DeviceID sender)> performAction;
        Log log;
    };

    explicit SupervisorIntake(Inputs inputs);

    // Never throws.
    [[nodiscard]] QCoro::Task<void> handleEnvelope(link::Envelope envelope,
                                                   std::shared_ptr<relay::RelayClient> client) const;

    // The suite number an envelope is compared by: 1 when it names none.
    [[nodiscard]] static quint16 envelopeSuiteNumber(const link::Envelope& envelope);
    // The suite number pinned for a peer: 2 or 3 as negotiated, 1 for anything else.
    [[nodiscard]] static quint16 pinnedSuiteNumber(const networking::PairingPeer& peer);

private:
    Inputs m_in;
};

} // namespace quillmar::supervisor
