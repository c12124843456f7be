#pragma once
// A loopback SSH host for the real program's remote spawns: the program under --headless --pair
// in a mount namespace of its own (the private home over the account's, so ssh never reads or
// writes the account's known hosts), the phone's request for a worker on that host, the wait
// for the worker in the phone's snapshot, and what the relay carried on worker channels.

#include "PairingLaunch.h"
#include "PrivateHomeSshHost.h"

#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Catalog/RecipeCatalog.h"
#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "TestRelay.h"

#include <QSet>

#include <chrono>
#include <optional>

namespace quillmar::companion::tests {

using quillmar::testing::PhonePairing;

// A send's ceiling, which only ends a hung test.
inline constexpr std::chrono::milliseconds kRemoteSpawnSendWait{60'000};

// The worker channels ("w-…") on which the relay carried frames both from a worker and from
// this computer: a worker that reached this computer over the relay and was answered there.
inline QSet<QString> relayChannelsAnsweredBothWays(const relay::testing::TestRelay& relay)
{
    QSet<QString> fromWorker;
    QSet<QString> fromHere;
    for (const QString& text : relay.texts()) {
        const WorkerChannelCodec::Inbound inbound = WorkerChannelCodec::decodeInbound(text);
        const auto* frame = std::get_if<SealedWorkerFrame>(&inbound);
        if (!frame || !frame->channel.startsWith(u"w-"))
            continue;
        if (frame->sender == u"worker")
            fromWorker.insert(frame->channel);
        else if (frame->sender == u"mac")
            fromHere.insert(frame->channel);
    }
    return fromWorker.intersect(fromHere);
}

// The first finished-task event among the payloads that come within `limit`.
inline std::optional<WorkerEvent> remoteHostFinishedTask(PhonePairing& phone, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> payload = phone.nextOpened();
        if (!payload)
            continue;
        if (const auto* event = payload->as<Payload::EventCase>()) {
            if (std::holds_alternative<WorkerEventKind::FinishedTask>(event->_0.kind.value))
                return event->_0;
        }
    }
    return std::nullopt;
}

// A phone's requests for workers on the loopback SSH host, to the program under --headless --pair.
class RemoteHostProgram : public PrivateHomeSshHostTest {
protected:
    RemoteHostProgram() : PrivateHomeSshHostTest(QStringLiteral("/tmp/qmrh-XXXXXX")) {}

    // `command` with a TMPDIR of its own and the private home over the account's.
    std::unique_ptr<Program> startUnderPrivateHome(QProcessEnvironment environment, const QStringList& command,
                                                   bool ownSession = false)
    {
        environment.insert(QStringLiteral("TMPDIR"), temporary());
        return std::make_unique<Program>(environment, namespaced(command.first(), command.mid(1)),
                                         QStringLiteral("unshare"), ownSession);
    }

    // The program under --headless --pair.
    std::unique_ptr<Program> startRemoteHostProgram()
    {
        return startUnderPrivateHome(home.environment(), {QStringLiteral(QUILLMAR_COMPANION_PROGRAM),
                                                          QStringLiteral("--headless"), QStringLiteral("--pair")});
    }

    Payload::SpawnRemoteWorkerCase spawnOnTheHost(const QString& name, quint16 port) const
    {
        return Payload::SpawnRemoteWorkerCase{
            .server = RemoteServerConfig{.host = QStringLiteral("127.0.0.1"), .port = port, .user = m_sshd->user(),
                                         .privateKey = hostKeyText()},
            .recipe = *RecipeCatalog::recipe(u"general"),
            .name = name,
            .credentials = std::nullopt,
            .mcpServers = {},
            .skills = {}};
    }

    // Where a remote worker's start stands once it reached the phone's snapshot, its start
    // failed, or `limit` passed.
    struct RemoteWorkerWait {
        bool listed = false;
        // Each boot stage the phone saw, in order.
        QStringList stages;
        std::optional<QString> failure;
    };
    static RemoteWorkerWait waitForRemoteWorker(PhonePairing& phone, const QString& name, std::chrono::seconds limit)
    {
        RemoteWorkerWait wait;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!wait.listed && !wait.failure && std::chrono::steady_clock::now() < deadline) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                continue;
            if (const auto* status = payload->as<Payload::RuntimeStatusCase>()) {
                for (const RemoteBootProgress& boot : status->_0.remoteBoots.value_or(QList<RemoteBootProgress>()))
                    if (boot.workerName == name && (wait.stages.isEmpty() || wait.stages.last() != rawValue(boot.stage)))
                        wait.stages.append(rawValue(boot.stage));
            } else if (const auto* snapshot = payload->as<Payload::SnapshotCase>()) {
                for (const Worker& worker : snapshot->_0.workers)
                    wait.listed = wait.listed || worker.name == name;
            } else if (const auto* event = payload->as<Payload::EventCase>()) {
                const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->_0.kind.value);
                if (finished && !finished->success)
                    wait.failure = finished->summary.value_or(QString());
            }
        }
        return wait;
    }

    // What the program and the worker's container said, for a failure's message.
    [[nodiscard]] std::string remoteWorkerTrail(const RemoteWorkerWait& wait, Program& program) const
    {
        const auto [code, logs] = podmanOutput({QStringLiteral("logs"), m_name});
        return "stages " + wait.stages.join(u' ').toStdString() + "; failure "
            + wait.failure.value_or(QString()).toStdString() + "; the program said " + program.errors().toStdString()
            + "; the container said " + logs.toStdString();
    }
};

} // namespace quillmar::companion::tests
