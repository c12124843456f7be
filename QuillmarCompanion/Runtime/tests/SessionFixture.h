#pragma once
// The hub's runtime with the owners the session services call as recording fakes, writing
// into the hub's call log, and builders of listed workers, runs and stored chat.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "HubFixture.h"
#include "support/RecordingSquads.h"

#include "models/Coding/Uuid.h"

#include <stdexcept>

namespace quillmar::runtime::tests {

class FakeRecoveryHelpers final : public IRecoveryHelpers {
public:
    explicit FakeRecoveryHelpers(CallLog log);
    ~FakeRecoveryHelpers() override;
    QCoro::Task<void> reattachFromHostArtifacts(QList<SessionRun> runs, Date at) override;
    QCoro::Task<QSet<WorkerID>> supervisorHeldWorkerIDs() override;
    CallLog log;
    std::function<void()> onReattach;
    QSet<WorkerID> supervised;
    bool failSupervised = false;
};

class FakeHeldSessions final : public IHeldSessions {
public:
    explicit FakeHeldSessions(CallLog log);
    QCoro::Task<void> reconcileHeldSessions() override;
    CallLog log;
};

struct SessionFixture : HubFixture {
    std::shared_ptr<FakeRecoveryHelpers> helpers;
    std::shared_ptr<FakeHeldSessions> heldSessions;
    std::shared_ptr<RecordingSquads> squads;

    SessionFixture();
    ~SessionFixture();

    [[nodiscard]] Environment sessionEnvironment();

    // Stores the workers in the registry and lists them in the directory, in this order.
    void listWorkers(const QList<Worker>& workers);

    [[nodiscard]] WorkSession openSession(const QString& name = QStringLiteral("Case"));

    void storeMessages(const WorkerID& worker, const WorkSessionID& session, int count);
};

Worker withMetadata(Worker worker, const QString& key, const QString& value);

} // namespace quillmar::runtime::tests
