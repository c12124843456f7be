#pragma once
// The phone's side of pairing over the local link, for tests and benchmarks only: a
// `PhonePeer` that reads the computer's pairing link, sends its hello (classic or X-Wing),
// checks the accept against the transcript it builds itself, pins the computer's signing key,
// derives its sealer with the link's relay token (X-Wing: the root key it decapsulated and
// the transcript hash) and confirms an X-Wing pairing. Main thread only. A wait that gives up
// leaves its send or read running on its own (a later read takes it up), so a failed wait
// never resumes into a gone frame.

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/Pairing/tests/PairingPhone.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Link/PayloadSealer.h"

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::testing {

class PhonePairing {
public:
    // How long a read waits for the next envelope: a gap this long counts as nothing sent, which
    // tests that check nothing comes rely on.
    static constexpr std::chrono::milliseconds kWait{10'000};
    // How long a connect or a send may take: a ceiling that only ends a hung test.
    static constexpr std::chrono::milliseconds kLinkWait{60'000};
    static constexpr int kLinkWaitMs = 60'000;

    // `id`: the device id it uses (and names in its hello); a new one by default.
    explicit PhonePairing(const Clock& clock, QString name = QStringLiteral("Phone"),
                          std::optional<DeviceID> id = std::nullopt);

    [[nodiscard]] PairingPhone& keys() { return m_phone; }
    [[nodiscard]] PhonePeer& peer() { return *m_peer; }
    [[nodiscard]] const DeviceID& id() const { return m_phone.id; }
    [[nodiscard]] const QString& name() const { return m_name; }

    // Connects to 127.0.0.1 on the port of the payload's endpoint hint; false when it did not
    // connect within the wait.
    bool connectTo(const networking::PairingQRPayload& payload);
    // The hello for the payload's token, as this phone sends it.
    [[nodiscard]] PairingMessage hello(const networking::PairingQRPayload& payload, bool xwing);
    // Sends the hello and waits for the computer's answer (an accept or a reject); none when
    // nothing came in time or the link closed.
    std::optional<PairingMessage> sendHello(const PairingMessage& hello);
    // Checks an accept of `hello`: for X-Wing, the transcript hash against this phone's own
    // and the root key; then pins the computer's key and keeps the sealer derived with
    // `relayToken`. False, and nothing kept, when the accept does not check out.
    bool acceptAnswer(const PairingMessage& hello, const PairingMessage::Accept& accept, const QString& relayToken);
    // Hello, answer and its check in one; for X-Wing also the confirm. False on any failure.
    bool pair(const networking::PairingQRPayload& payload, bool xwing);
    // Sends the signed confirm of `transcriptHash`.
    void confirm(const QByteArray& transcriptHash);
    // The phone coming back: a new link (numbering after `sequenceStart`) to 127.0.0.1 on
    // `port` that knows the computer's key from the accept, and a signed `syncRequest` on it,
    // which binds a trusted device. False when it did not connect or send in time.
    bool reconnect(quint16 port, quint64 sequenceStart);

    // The sealer of the pairing, once accepted.
    [[nodiscard]] const std::optional<link::PayloadSealer>& sealer() const { return m_sealer; }
    [[nodiscard]] const std::optional<PairingMessage::Accept>& accept() const { return m_accept; }
    // The next inbound envelope (verified by the peer with the pinned key); none in time or
    // once the link has closed.
    std::optional<link::Envelope> nextEnvelope();
    // The next inbound envelope whose payload is sealed, opened with this phone's sealer; the
    // envelope's suite must be the sealer's. None when none came in time or it did not open.
    std::optional<Payload> nextOpened();

private:
    const Clock& m_clock;
    PairingPhone m_phone;
    QString m_name;
    std::shared_ptr<const SigningKeyProvider> m_signingKey;
    std::unique_ptr<PhonePeer> m_peer;
    // Reads `m_peer`'s inbound; made anew with each peer.
    std::unique_ptr<StreamReader<link::Envelope>> m_reader;
    std::optional<PairingMessage::Accept> m_accept;
    std::optional<link::PayloadSealer> m_sealer;
};

} // namespace quillmar::testing
