#pragma once
// The hub's runtime with the owners the session services call as recording fakes, writing
// into the hub's call log, and builders of listed workers, runs and stored chat.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include "HubFixture.h"

#include "models/Coding/Uuid.h"

#include <stdexcept>

namespace quillmar::runtime::tests {

class FakeRecoveryHelpers final : public IRecoveryHelpers {
public:
    explicit FakeRecoveryHelpers(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> reattachFromHostArtifacts(QList<SessionRun> runs, Date at) override
    {
        QStringList ids;
        for (const SessionRun& run : runs)
            ids.append(run.id);
        ids.sort();
        log->append(u"reattachFromHostArtifacts " + ids.join(u',') + u" @" + QString::number(at.unixSeconds()));
        if (onReattach)
            onReattach();
        co_return;
    }
    QCoro::Task<QSet<WorkerID>> supervisorHeldWorkerIDs() override
    {
        log->append(QStringLiteral("supervisorHeldWorkerIDs"));
        if (failSupervised)
            throw std::runtime_error("adoption centre unreachable");
        co_return supervised;
    }
    CallLog log;
    std::function<void()> onReattach;
    QSet<WorkerID> supervised;
    bool failSupervised = false;
};

class FakeHeldSessions final : public IHeldSessions {
public:
    explicit FakeHeldSessions(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> reconcileHeldSessions() override
    {
        log->append(QStringLiteral("reconcileHeldSessions"));
        co_return;
    }
    CallLog log;
};

class FakeSquads final : public ISquads {
public:
    explicit FakeSquads(CallLog log) : log(std::move(log)) {}
    QCoro::Task<void> resumeSquadCrews() override
    {
        log->append(QStringLiteral("resumeSquadCrews"));
        co_return;
    }
    QCoro::Task<std::optional<Worker>> squadLead(WorkSessionID session) override
    {
        log->append(u"squadLead " + uuidText(session.rawValue()));
        co_return lead;
    }
    QCoro::Task<bool> registerSquadApprovalWaiter(ApprovalRequest request, WorkSessionID session) override
    {
        log->append(u"registerSquadApprovalWaiter " + uuidText(session.rawValue()));
        requests.append(std::move(request));
        co_return approve;
    }
    QCoro::Task<bool> spawnSquadMember(SquadMemberLaunch launch) override
    {
        log->append(u"spawnSquadMember " + launch.name + u" #" + QString::number(launch.ordinal) + u" "
                    + launch.brief + u" " + uuidText(launch.sessionID.rawValue()));
        co_return started;
    }
    QCoro::Task<void> sweepMemberWorkspaces(WorkSessionID session) override
    {
        log->append(u"sweepMemberWorkspaces " + uuidText(session.rawValue()));
        co_return;
    }
    QCoro::Task<PlannerPlanOutcome> applyPlannerPlan(WorkerID worker, QString outbox) override
    {
        log->append(u"applyPlannerPlan " + uuidText(worker.rawValue()) + u" " + outbox);
        co_return plan;
    }
    QCoro::Task<void> squadPlannerTurnEnded(WorkerID worker, bool planApplied) override
    {
        log->append(u"squadPlannerTurnEnded " + uuidText(worker.rawValue()) + (planApplied ? u" applied" : u" none"));
        co_return;
    }
    QCoro::Task<void> deliverMemberOutbox(WorkerID worker, QString outbox) override
    {
        log->append(u"deliverMemberOutbox " + uuidText(worker.rawValue()) + u" " + outbox);
        co_return;
    }
    CallLog log;
    PlannerPlanOutcome plan;
    std::optional<Worker> lead;
    QList<ApprovalRequest> requests;
    bool approve = false;
    bool started = true;
};

struct SessionFixture : HubFixture {
    std::shared_ptr<FakeRecoveryHelpers> helpers = std::make_shared<FakeRecoveryHelpers>(calls);
    std::shared_ptr<FakeHeldSessions> heldSessions = std::make_shared<FakeHeldSessions>(calls);
    std::shared_ptr<FakeSquads> squads = std::make_shared<FakeSquads>(calls);

    SessionFixture() { runtime = composeRuntime(sessionEnvironment()); }

    [[nodiscard]] Environment sessionEnvironment()
    {
        Environment environment = hubEnvironment();
        environment.recoveryHelpers = helpers;
        environment.heldSessions = heldSessions;
        environment.squads = squads;
        return environment;
    }

    // Stores the workers in the registry and lists them in the directory, in this order.
    void listWorkers(const QList<Worker>& workers)
    {
        for (const Worker& worker : workers)
            registry->upsertWorker(worker);
        quillmar::tests::runTask(fleet().syncRegistry(false));
        calls->clear();
    }

    [[nodiscard]] WorkSession openSession(const QString& name = QStringLiteral("Case"))
    {
        return sessions->sessionOrCreate(WorkSessionID::random(), name, identity->id, std::nullopt, {}, clock.now());
    }

    void storeMessages(const WorkerID& worker, const WorkSessionID& session, int count)
    {
        for (int i = 0; i < count; ++i) {
            ChatMessage message;
            message.id = randomUuid();
            message.conversationID = worker.rawValue();
            message.author = ChatMessage::Author::worker(worker);
            message.body = ChatMessage::Body::text(u"message " + QString::number(i));
            message.sentAt = clock.now().addingSeconds(i - count);
            sessions->recordMessage(message, session, worker);
        }
    }
};

inline Worker withMetadata(Worker worker, const QString& key, const QString& value)
{
    worker.metadata = worker.metadata.value_or(StringMap());
    worker.metadata->insert(key, value);
    return worker;
}

} // namespace quillmar::runtime::tests
