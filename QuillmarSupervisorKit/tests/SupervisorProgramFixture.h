#pragma once
// The supervisor program as a child of a test: its start with a private home, the phone's
// pairing from the blob it prints, the relay worker probe as the worker it holds, and what the
// phone hears.

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "models/Snapshot/RegistrySnapshot.h"

#include "ProcessTree.h"
#include "TaskWait.h"
#include "TestRelay.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>

namespace quillmar::tests {

using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;

inline const QString kSupervisorAddress = QStringLiteral("00000000-0000-4000-8000-000000000001").toUpper();

struct Child {
    QTemporaryDir home;
    QProcess process;
    QByteArray errors;

    void start(const QList<std::pair<QString, QString>>& variables, const QStringList& arguments = {})
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(60000));
    }
    bool ended(int milliseconds = 20000)
    {
        return TestRelay::waitFor([this] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }
    // Still running (a test that failed or ran out of time): ended with what it started.
    ~Child() { quillmar::tests::endProcessTree(process); }
};

// SIGTERM ends `child` within its time, exiting 0.
inline void stopCleanly(Child& child)
{
    ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
    ASSERT_TRUE(child.ended());
    EXPECT_EQ(child.process.exitCode(), 0) << child.errors.toStdString();
}

// What standard error holds besides the log's lines.
inline QString unlogged(const QByteArray& errors)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(errors).split(u'\n')) {
        if (!line.startsWith(u"[supervisor] "))
            out.append(line);
    }
    return out.join(u'\n').trimmed();
}

// How many envelopes the relay carried to a device.
inline qsizetype carriedTo(const TestRelay& relay, const QString& device)
{
    const QString to = u"\"to\":\"" + device + u'"';
    qsizetype count = 0;
    for (const QString& text : relay.texts())
        count += text.contains(to) ? 1 : 0;
    return count;
}

inline std::optional<RegistrySnapshot> nextSnapshot(PhonePairing& phone)
{
    while (const std::optional<Payload> opened = phone.nextOpened()) {
        if (const auto* snapshot = opened->as<Payload::SnapshotCase>())
            return snapshot->_0;
    }
    return std::nullopt;
}

// The phone joins the relay room of the blob (the relay's `connections`-th connection) and
// pairs with the child, whose device is `address` and whose raw signing key is
// `signingPrivate`. The phone knows that key from the start: the snapshot that follows the
// accept may reach its relay client before the accept is read.
inline void pairFromBlob(Child& child, TestRelay& relay, PhonePairing& phone,
                         const networking::PairingQRPayload& payload, int connections, QByteArrayView signingPrivate,
                         const QString& address = kSupervisorAddress)
{
    ASSERT_TRUE(payload.relayPairingKey);
    phone.peer().setPeerSigningKey(crypto::Ed25519PrivateKey::fromRaw(signingPrivate.toByteArray()).publicKey());
    phone.peer().connectRelay(relay.url(), *payload.relayPairingKey);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == connections; }, 60000));
    const PairingMessage hello = phone.hello(payload, false);
    runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, address));
    std::optional<PairingMessage::Accept> accept;
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone.nextEnvelope();
        ASSERT_TRUE(envelope) << child.errors.toStdString();
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>()) {
            const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message);
            ASSERT_TRUE(accepted) << "the hello was refused";
            accept = *accepted;
        }
    }
    ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload.relayPairingKey));
    const QByteArray paired = "[supervisor] paired with " + phone.id().description().toUpper().toUtf8();
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(paired); }, 60000));
}

// The blob the child printed, once it has.
inline std::optional<networking::PairingQRPayload> printedPayload(Child& child, QString* printed = nullptr)
{
    if (!TestRelay::waitFor([&] { return unlogged(child.errors).endsWith(u"----- END QUILLMAR PAIRING -----"); },
                            60000))
        return std::nullopt;
    if (printed)
        *printed = unlogged(child.errors);
    return networking::SupervisorPairing::read(unlogged(child.errors));
}

// The program started over `relay` with `family`'s identity, `root` and any further variables,
// printing its blob, and `phone` paired from it as the third connection (the uplink and the
// family's channel first).
inline void startAndPair(Child& child, TestRelay& relay, const SupervisorFamilyMint::Family& family,
                         const QString& root, PhonePairing& phone,
                         const QList<std::pair<QString, QString>>& extraVariables = {})
{
    QList<std::pair<QString, QString>> variables{{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                                                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, family.identityEnvValue},
                                                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}};
    variables += extraVariables;
    child.start(variables, {QStringLiteral("--pairing-blob")});
    const std::optional<networking::PairingQRPayload> payload = printedPayload(child);
    ASSERT_TRUE(payload) << child.errors.toStdString();
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 60000));
    pairFromBlob(child, relay, phone, *payload, 3, family.identity.signingPrivateKey.view(),
                 family.identity.deviceID.description().toUpper());
}

// The relay worker probe as the worker of the supervisor's channel, running `steps`.
struct Probe {
    QProcess process;
    QString transcript;

    Probe(const TestRelay& relay, const QString& identity, const QStringList& steps)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
        environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), identity);
        environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), steps);
        EXPECT_TRUE(process.waitForStarted(60000));
    }
    bool says(const QString& line, int milliseconds = 30000)
    {
        return TestRelay::waitFor(
            [&] {
                transcript += QString::fromUtf8(process.readAllStandardOutput());
                return transcript.split(u'\n').contains(line);
            },
            milliseconds);
    }
    ~Probe() { quillmar::tests::endProcessTree(process); }
};

// What the phone opens until `done` holds of it; false when its link dropped or `limit`
// passed first. A quiet spell on the link (a loaded machine) is waited through.
inline bool hearUntil(PhonePairing& phone, const std::function<bool(const Payload&)>& done,
                      std::chrono::seconds limit = std::chrono::seconds(120))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (opened && done(*opened))
            return true;
        if (!opened && phone.peer().state() == quillmar::testing::PhonePeer::State::disconnected)
            return false;
    }
    return false;
}

// The worker id the probe registered with as "alpha", once the program has adopted it.
inline std::optional<WorkerID> adoptedProbe(Probe& probe, Child& child)
{
    QString registered;
    const bool seen = TestRelay::waitFor(
        [&] {
            probe.transcript += QString::fromUtf8(probe.process.readAllStandardOutput());
            for (const QString& line : probe.transcript.split(u'\n')) {
                if (line.startsWith(u"registered "))
                    registered = line.mid(11);
            }
            return !registered.isEmpty() && child.errors.contains("[supervisor] adopted alpha");
        },
        30000);
    if (!seen)
        return std::nullopt;
    return WorkerID(QUuid::fromString(registered));
}

} // namespace quillmar::tests
