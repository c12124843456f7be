// Bad input for the pairing service, for a bounded time: a phone's hello and confirm
// rendered as JSON, mutated (bytes flipped, inserted, deleted, cut, keys swapped), decoded
// where they still decode, and handed to the service in envelopes that are themselves
// mutated (sender, payload, signature) — a fresh token each round. Nothing may throw, and no
// accept may come back unless the hello presented a live token and keys that pass the
// service's checks. Not a test: run by hand, bounded in time; clean under
// -DQUILLMAR_SANITIZE=ON.
//
//   quillmar_pairingfuzz [--seconds N] [--seed S]
//
// Prints the number of messages handled; exits 1 on a wrong accept or an exception.

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include "QuillmarNetworking/Pairing/PairingService.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/Envelope.h"
#include "protocol/Link/XWingKEM.h"
#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <utility>

using namespace quillmar;
using namespace quillmar::networking;

namespace {

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    QByteArray mutate(QByteArray text)
    {
        return ByteMutator::mutate(std::move(text), pick(4), 5, [this](QByteArray& text, int at, int) {
            // One member name in place of another.
            static const QList<QByteArray> names{"\"token\"", "\"signingKey\"", "\"agreementKey\"",
                                                 "\"kemPublicKey\"", "\"supportedSuites\"", "\"deviceID\""};
            const int quote = int(text.indexOf('"', at));
            const int end = quote >= 0 ? int(text.indexOf('"', quote + 1)) : -1;
            if (end > quote && quote >= 0)
                text.replace(quote, end - quote + 1, names[pick(int(names.size()))]);
        });
    }

};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    const int seconds = options.seconds;
    const quint64 seed = options.seed;
    Mutator mutator(seed);

    ManualClock clock;
    PairingTrustStore trust;
    PairingService service(trust, QUuid::createUuid(), QStringLiteral("Fuzz"), clock);
    const QByteArray macSigningKey = crypto::Ed25519PrivateKey::generate().publicKey();
    const QByteArray macAgreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    const DeviceID device = DeviceID::random();
    const auto signing = crypto::Ed25519PrivateKey::generate();
    const auto stranger = crypto::Ed25519PrivateKey::generate();
    const QByteArray agreementKey = crypto::X25519PrivateKey::generate().publicKey().rawRepresentation();
    const auto kem = link::XWingKEM::EphemeralKeyPair::generate();

    QElapsedTimer timer;
    timer.start();
    quint64 handled = 0;
    int failures = 0;
    while (timer.elapsed() < seconds * 1000LL) {
        const QString token = service.issuePairingPayload(QString(), QByteArray()).token;
        const PairingMessage::Hello original{device,        QStringLiteral("Phone"), token, signing.publicKey(),
                                             agreementKey,  QList<quint16>{1, 2},    kem.publicKeyData(),
                                             std::nullopt};
        const bool asConfirm = mutator.pick(4) == 0;
        const PairingMessage seedMessage = asConfirm
            ? PairingMessage{PairingMessage::Confirm{device, QByteArray(32, 'h')}}
            : PairingMessage{original};
        PairingMessage message = seedMessage;
        try {
            message = decodeJson<PairingMessage>(mutator.mutate(encodeJson(seedMessage)));
        } catch (const DecodingError&) {
            // Undecodable text never reaches the service; hand it the original instead.
        }

        link::Envelope envelope{QUuid::createUuid(), 1, clock.now(), device, Payload::PairingCase{message},
                                std::nullopt, {}};
        switch (mutator.pick(4)) {
        case 0:
            envelope.sender = DeviceID::random();
            break;
        case 1:
            envelope.payload = Payload::PairingCase{seedMessage};
            break;
        default:
            break;
        }
        try {
            envelope = envelope.sign(mutator.pick(5) == 0 ? stranger : signing);
            if (mutator.pick(6) == 0)
                envelope.signature[mutator.pick(int(envelope.signature.size()))] ^= 1;
        } catch (const std::exception&) {
            continue;
        }

        try {
            if (asConfirm || mutator.pick(8) == 0) {
                (void)service.handleConfirm(message, envelope);
            } else {
                const PairingMessage answer = service.handleHello(message, envelope, macSigningKey, macAgreementKey);
                const auto* hello = std::get_if<PairingMessage::Hello>(&message.message);
                if (std::holds_alternative<PairingMessage::Accept>(answer.message)) {
                    const bool sound = hello != nullptr && hello->token == token && hello->keyLengthsValid()
                        && envelope.sender == hello->deviceID && envelope.payload == Payload::PairingCase{message};
                    bool verifies = false;
                    if (sound) {
                        try {
                            envelope.verify(hello->signingKey);
                            verifies = true;
                        } catch (const std::exception&) {
                        }
                    }
                    if (!verifies) {
                        ++failures;
                        std::printf("accepted a hello without a valid token, keys and signature\n");
                    }
                }
            }
        } catch (const std::exception&) {
            ++failures;
            std::printf("the service threw\n");
        }
        ++handled;
        trust.remove(device);
        clock.advanceSeconds(1);
    }
    std::printf("messages handled: %llu\n", static_cast<unsigned long long>(handled));
    return failures == 0 ? 0 : 1;
}
