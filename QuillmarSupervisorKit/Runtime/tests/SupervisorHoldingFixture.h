/*
 * Drives a real gateway with a worker's registration and approval request, then lets a test read
 * back what the code under test did. The gateway's effects are only inspected here, not carried
 * out: adopting or asking leaves the journal and the recorders alone, and these fill when the test
 * passes the hooks and the store to a holding unit. A channel must be adopted before it can ask,
 * since the request is built from the adopted session's worker ID.
 */
#pragma once
// What the tests of the supervisor's holding units share: a minted supervisor identity, its
// gateway, an in-memory session store, a manual clock, and hooks that record every log line,
// broadcast, published snapshot and frame sent to a worker without suspending.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/SessionStore/SessionStore.h"

#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <QPair>
#include <QStringList>

#include <gtest/gtest.h>

namespace quillmar::tests::holding {

using supervisor::SupervisorGateway;

// Each adopted worker registers with this same manifest, so two workers in a test differ only by
// name and channel.
inline RuntimeManifest probeManifest()
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.probe");
    manifest.name = QStringLiteral("Probe runtime");
    manifest.provider = AgentProvider::external;
    manifest.capabilities = {RuntimeCapability::approvals};
    return manifest;
}

struct Holding {
    ManualClock clock;
    // Must stay declared above `store`: members initialize in declaration order, and the store is
    // opened with this family's machine ID.
    SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    SupervisorGateway gateway{WorkerChannelRole::supervisor, SupervisorGateway::kSupervisorApprovalDeadline};
    std::optional<sessionstore::SessionStore> store =
        runWithin(sessionstore::SessionStore::inMemory(family.identity.machineID));

    QStringList logs;
    QList<Payload> broadcasts;
    // A bare count, because the snapshot hook receives no arguments.
    int snapshots = 0;
    QList<QPair<QString, IngestServerFrame>> sent;

    // The hooks capture `this`, so the fixture must outlive whatever holds them, and a hook taken
    // from one fixture keeps recording into that one.
    std::function<void(const QString&)> logHook()
    {
        return [this](const QString& line) { logs.append(line); };
    }
    std::function<QCoro::Task<void>(Payload)> broadcastHook()
    {
        return [this](Payload payload) -> QCoro::Task<void> {
            broadcasts.append(std::move(payload));
            // Makes the lambda a coroutine; with nothing awaited, the record is complete once the
            // body has run.
            co_return;
        };
    }
    std::function<QCoro::Task<void>()> snapshotHook()
    {
        return [this]() -> QCoro::Task<void> {
            ++snapshots;
            co_return;
        };
    }
    std::function<QCoro::Task<void>(QString, IngestServerFrame)> sendHook()
    {
        return [this](QString channel, IngestServerFrame frame) -> QCoro::Task<void> {
            sent.append({std::move(channel), std::move(frame)});
            co_return;
        };
    }

    // The worker `name` registered on `channel`; its adopted session.
    SupervisorGateway::AdoptedSession adopt(const QString& channel, const QString& name)
    {
        const SupervisorGateway::Outcome outcome = gateway.registerWorker(name, probeManifest(), channel);
        EXPECT_FALSE(outcome.effects.isEmpty());
        return *gateway.adoptedSession(channel);
    }
    // The worker on `channel` asks; the request as the gateway put it before the user.
    ApprovalRequest ask(const QString& channel, const QUuid& requestID, const QString& title, const QString& detail,
                        std::optional<double> seconds = std::nullopt)
    {
        const SupervisorGateway::AdoptedSession session = *gateway.adoptedSession(channel);
        IngestClientFrame frame{IngestClientFrame::RequestApproval{session.workerID, requestID, title, detail,
                                                                   RiskLevel::caution, seconds}};
        // Time comes from the manual clock, so a test sets the moment of the request by moving
        // `clock` before asking.
        const SupervisorGateway::Outcome outcome = gateway.handle(frame, channel, clock.now());
        // The first approval effect wins; effects of other kinds are passed over.
        for (const SupervisorGateway::Effect& effect : outcome.effects)
            if (const auto* approval = std::get_if<SupervisorGateway::Effect::Approval>(&effect.value))
                return approval->request;
        // Marks the test failed but lets it run on, so the caller then receives a
        // default-constructed request.
        ADD_FAILURE() << "no approval effect";
        return {};
    }

    // The kinds of the journal of `worker`'s session, oldest first.
    QStringList journalKinds(const WorkerID& worker)
    {
        // A worker's session is looked up under the worker's own raw ID, so no separate mapping is
        // kept.
        const SessionJournal journal = runWithin(store->loadJournal(WorkSessionID(worker.rawValue())));
        QStringList kinds;
        for (const SessionJournalEntry& entry : journal.entries())
            kinds.append(rawValue(entry.kind));
        return kinds;
    }
    QList<QByteArray> journalBodies(const WorkerID& worker)
    {
        // Same journal and order as `journalKinds`, so index i in both lists is the same entry if
        // nothing was written between the calls.
        const SessionJournal journal = runWithin(store->loadJournal(WorkSessionID(worker.rawValue())));
        QList<QByteArray> bodies;
        for (const SessionJournalEntry& entry : journal.entries())
            bodies.append(entry.body);
        return bodies;
    }
    QList<IngestServerFrame::Decision> decisionsSent() const
    {
        // Keeps sending order but drops the channel; a test that checks the recipient has to read
        // `sent`.
        QList<IngestServerFrame::Decision> decisions;
        for (const auto& [channel, frame] : sent)
            if (const auto* decision = std::get_if<IngestServerFrame::Decision>(&frame.value))
                decisions.append(*decision);
        return decisions;
    }
    template <typename Case>
    QList<Case> broadcastsOf() const
    {
        // Copies the payloads holding a `Case`, in broadcast order: from A, B, A, asking for A
        // gives two entries, and a type never broadcast gives an empty list.
        QList<Case> found;
        for (const Payload& payload : broadcasts)
            if (const auto* value = payload.as<Case>())
                found.append(*value);
        return found;
    }
};

} // namespace quillmar::tests::holding
