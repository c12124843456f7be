/*
 * Hellos and confirms come in through handlePairing, which hands a hello to answerHello and
 * settles a confirm itself. An accepted hello and a confirmed confirm both end in pinPeerOnUplink,
 * which reads the peer back from the trust store before its key goes on the relay client. Refused
 * hellos move two separate counts: a running total that thins the log, and a count per minute that
 * limits the replies. The client comes with each message and may be null; then no reply is sent,
 * but an accepted phone is still taken through the remaining steps.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorPhonePairing.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorSealing.h"

#include "QuillmarNetworking/Pairing/PairingService.h"
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Foundation/Clock.h"

#include <cmath>
#include <exception>

namespace quillmar::supervisor {

SupervisorPhonePairing::SupervisorPhonePairing(Inputs inputs) : m_in(std::move(inputs)) {}

void SupervisorPhonePairing::log(const QString& line) const
{
    if (m_in.log)
        m_in.log(line);
}

QString SupervisorPhonePairing::pairingBlob(const std::optional<QList<quint16>>& supportedSuites)
{
    // Only the token of the issued payload is used, so the name and key are passed empty; the rest
    // of the blob is built from the supervisor's identity.
    const networking::PairingQRPayload issued = m_in.service->issuePairingPayload(QString(), QByteArray());
    return networking::SupervisorPairing::blob(
        networking::SupervisorPairing::payload(*m_in.identity, issued.token, supportedSuites));
}

QCoro::Task<void> SupervisorPhonePairing::handlePairing(PairingMessage message, link::Envelope envelope,
                                                        std::shared_ptr<relay::RelayClient> client)
{
    if (std::holds_alternative<PairingMessage::Hello>(message.message)) {
        QCoro::Task<void> answering = answerHello(std::move(message), std::move(envelope), std::move(client));
        co_await answering;
        co_return;
    }
    if (!std::holds_alternative<PairingMessage::Confirm>(message.message))
        co_return;
    const DeviceID device = envelope.sender;
    switch (m_in.service->handleConfirm(message, envelope)) {
    case networking::PairingService::ConfirmOutcome::confirmed:
        pinPeerOnUplink(device, client.get());
        break;
    case networking::PairingService::ConfirmOutcome::mismatch:
        // A verified confirm of another transcript: the pairing was tampered with.
        m_in.trust->remove(device);
        log(QStringLiteral("pairing confirmation failed \u2014 possible downgrade attempt"));
        break;
    case networking::PairingService::ConfirmOutcome::ignored:
        // Unsigned, forged, late or repeated: it proves nothing, so it unpairs nobody.
        break;
    }
}

bool SupervisorPhonePairing::mayAnswerRefusal()
{
    const Clock& clock = m_in.clock != nullptr ? *m_in.clock : SystemClock::shared();
    // Minutes are whole ones of the clock, not a sliding window: second 125 falls in minute 2, and
    // at second 180 the count starts again from 0. The initial -1 differs from the minute of any
    // present-day time, so the first refusal starts a fresh count.
    const qint64 minute = qint64(std::floor(clock.now().unixSeconds() / 60));
    if (minute != m_refusalMinute) {
        m_refusalMinute = minute;
        m_refusalsAnswered = 0;
    }
    if (m_refusalsAnswered >= kRefusalsAnsweredPerMinute)
        return false;
    ++m_refusalsAnswered;
    return true;
}

QCoro::Task<void> SupervisorPhonePairing::answerHello(PairingMessage message, link::Envelope envelope,
                                                      std::shared_ptr<relay::RelayClient> client)
{
    const PairingMessage reply = m_in.service->handleHello(message, envelope, m_in.sealing->signingPublicKey(),
                                                           m_in.sealing->agreementPublicKey());
    const bool accepted = std::holds_alternative<PairingMessage::Accept>(reply.message);
    const DeviceID device = envelope.sender;
    const QString recipient = device.description().toUpper();
    if (!accepted) {
        // Counted before the limit is asked, so refusals left unanswered are in the total too.
        // With a step of 100, refusals 1, 100 and 200 each write a line and those between write
        // none.
        ++m_refused;
        if (m_refused == 1)
            log(QStringLiteral("refused a pairing hello (bad or expired token)"));
        else if (m_refused % kRefusalLogEvery == 0)
            log(QStringLiteral("refused %1 pairing hellos (bad or expired token) since the start").arg(m_refused));
        if (!mayAnswerRefusal())
            co_return;
    }
    std::optional<link::Envelope> answer;
    try {
        answer = m_in.sealing->makeEnvelope(Payload::PairingCase{reply}, std::nullopt);
    } catch (const std::exception&) {
        // A reply that cannot be sealed ends the hello here, so the numbering is not restarted and
        // no key is put on the client.
        co_return;
    }
    if (client) {
        try {
            const std::optional<QString> hint = QStringLiteral("event");
            QCoro::Task<> sending = client->send(std::move(*answer), recipient, kReplyTimeToLive, hint);
            co_await sending;
        } catch (const std::exception&) {
            // Lost: the phone asks again.
        }
    }
    // An accepted phone gets past this point even when the sending failed or there was no client.
    if (!accepted)
        co_return;
    // Goes before the key reaches the client, so envelopes verified with that key meet the
    // restarted numbering.
    if (m_in.restartNumbering)
        m_in.restartNumbering(device);
    log(u"paired with " + recipient);
    pinPeerOnUplink(device, client.get());
}

void SupervisorPhonePairing::pinPeerOnUplink(const DeviceID& device, relay::RelayClient* client)
{
    // The key is taken from the trust store rather than from a message, so a device the store does
    // not hold gets nothing on the client.
    const std::optional<networking::PairingPeer> peer = m_in.trust->peer(device);
    if (!peer)
        return;
    if (client) {
        try {
            client->addPeerSigningKey(peer->signingKey, peer->deviceID);
        } catch (const std::exception&) {
            // A key that forms no key: its envelopes cannot verify.
        }
    }
    // Published even without a client, or when the client refused the key, since the device is in
    // the trust store either way.
    if (m_in.publishSnapshot)
        m_in.publishSnapshot();
}

} // namespace quillmar::supervisor
