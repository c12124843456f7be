/*
 * Setup runs in two steps: composeRuntime builds the runtime around the rig's own pairing centre,
 * then either listen or connectPhone brings up the link, with connectPhone calling listen itself.
 * The phone's trust is written straight into the centre's store, so no hello or confirm is
 * exchanged. Both ends draw on the same members: the phone's raw keys give the public halves that
 * the centre trusts, and the companion identity gives the public keys that the phone side uses.
 */
#pragma once
// A composed runtime on a temporary folder with one classic phone paired to it and connected
// over the loopback local link: what the phone benchmarks build before their passes.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/LocalLinkServer.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "TaskWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace quillmar::bench {

// Members initialise in declaration order and later ones read earlier ones: the harness needs the
// folder and clock, the centre needs the identity. Destruction runs in reverse, so the phone goes
// before the link, the link before the runtime and the folder last.
struct PairedPhoneRig {
    // Serves both the centre, through its Deps, and the sealer made in listen, so the two ends
    // work from one token.
    static QCoro::Task<QString> relayToken() { co_return QStringLiteral("relay-token-for-the-bench"); }

    QTemporaryDir dir;
    ManualClock clock;
    runtime::tests::HubHarness harness{dir.path(), clock};
    UserDefaults& defaults = *harness.defaults;
    networking::CompanionIdentity mac = networking::makeCompanionIdentity(
        randomUuid(), randomUuid(), crypto::SecureRandom::bytes(32), crypto::SecureRandom::bytes(32),
        QStringLiteral("desk"));
    std::shared_ptr<runtime::PairingCenter> center = std::make_shared<runtime::PairingCenter>(
        runtime::PairingCenter::Deps{.identity = mac, .clock = clock, .status = nullptr, .keychainService = {},
                                     .relayToken = &PairedPhoneRig::relayToken, .hostName = {},
                                     .defaults = nullptr, .replayGuard = nullptr, .replayMarks = nullptr});
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    std::shared_ptr<runtime::LocalLinkServer> link;
    DeviceID phoneID = DeviceID::random();
    QByteArray phoneKey = crypto::SecureRandom::bytes(32);
    // Kept raw too, for a phone in a process of its own.
    QByteArray agreementRaw = crypto::SecureRandom::bytes(32);
    // Built from agreementRaw, which must stay declared above it.
    crypto::X25519PrivateKey agreement = crypto::X25519PrivateKey::fromRaw(agreementRaw);
    std::optional<link::PayloadSealer> sealer;
    std::unique_ptr<testing::PhonePeer> phone;

    void composeRuntime()
    {
        runtime::Environment environment = harness.environment();
        // Set before composing, so that the runtime holds the same centre in which listen records
        // the phone.
        environment.pairing = center;
        runtime = runtime::composeRuntime(std::move(environment));
    }

    // Trusts the phone and starts the local link on a free port, with no phone on it yet.
    // Call after `composeRuntime`.
    void listen()
    {
        using quillmar::tests::runTask;
        networking::PairingPeer peer;
        peer.deviceID = phoneID;
        peer.name = QStringLiteral("Bench phone");
        peer.signingKey = crypto::Ed25519PrivateKey::fromRaw(phoneKey).publicKey();
        peer.agreementKey = agreement.publicKey().rawRepresentation();
        peer.pairedAt = clock.now();
        center->trust().upsert(peer);
        // The phone's end of the sealing: its private agreement key with the companion's public
        // one.
        sealer = link::PayloadSealer::initAgreementKeys(agreement, crypto::X25519PublicKey::fromRaw(mac.agreementPublicKey),
                                                        runTask(relayToken()));
        link = runtime::LocalLinkServer::make({.pairing = *center,
                                               .devices = runtime->devices(),
                                               .clock = clock,
                                               .marksPath = dir.filePath(QStringLiteral("marks.json")),
                                               .identity = std::nullopt});
        runtime->devices().setServer(link);
        // Port 0 leaves the choice to the system; connectPhone reads the real number from
        // boundPort.
        runTask(link->start(QStringLiteral("desk"), 0, false));
    }

    // `listen`, then connects the phone to the link; whether it connected within 10 seconds.
    bool connectPhone()
    {
        listen();
        // Signs with the raw key whose public half listen has just stored as trusted.
        phone = std::make_unique<testing::PhonePeer>(phoneID, std::make_shared<testing::RawSigningKeyProvider>(phoneKey),
                                                     0, clock);
        phone->setPeerSigningKey(mac.signingPublicKey);
        phone->connectTo(QStringLiteral("127.0.0.1"), *link->boundPort());
        QElapsedTimer limit;
        limit.start();
        // The limit runs on real time, as the rig's ManualClock does not advance by itself.
        // Leaving the connecting state for any other ends the wait early, so a failed connection
        // returns false without using up the 10 seconds.
        while (phone->state() == testing::PhonePeer::State::connecting && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return phone->state() == testing::PhonePeer::State::connected;
    }
};

} // namespace quillmar::bench
