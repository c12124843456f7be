#pragma once
// The small records the two ends of the phone link pass: how a device transport stands, how
// an envelope travelled, an envelope addressed through the relay, and the session server's
// verdict on one received frame.

#include "protocol/Link/Envelope.h"

#include "models/Coding/Coding.h"

#include <QString>

#include <optional>

namespace quillmar::transport {

enum class TransportConnectionState { disconnected, connecting, connected };

// Wire form: "localNetwork" or "relay", exactly; any other text does not decode.
QUILLMAR_ENUM(TransportRoute, localNetwork, relay)

// One envelope for the relay: its frame expires `ttl` seconds after it is sent.
struct RelayOutbound {
    link::Envelope envelope;
    // The recipient's device id as UUID text.
    QString recipient;
    double ttl = 0;
    // Always sent, even when empty.
    QString hint;

    QUILLMAR_RECORD_FIELDS(RelayOutbound, envelope, recipient, ttl, hint)
};

// The session server's verdict on one frame.
struct Admission {
    enum class Kind {
        // The frame decodes and carries the pairing message; nothing else was looked at.
        pairing,
        // A trusted device's envelope, signature verified and sequence fresh.
        accepted,
        rejected,
    };

    Kind kind = Kind::rejected;
    // Present for `pairing` and `accepted`.
    std::optional<link::Envelope> envelope;

    [[nodiscard]] static Admission pairing(link::Envelope envelope) { return {Kind::pairing, std::move(envelope)}; }
    [[nodiscard]] static Admission accepted(link::Envelope envelope) { return {Kind::accepted, std::move(envelope)}; }
    [[nodiscard]] static Admission rejected() { return {}; }

    friend bool operator==(const Admission&, const Admission&) = default;
};

} // namespace quillmar::transport
