#pragma once
// A host and every provider in one object that writes each call it gets to one log, in the
// order of the calls, with ids shown by the names the test gave them. Each call suspends
// once on the event loop, as a real implementation would. A requirement can be told to
// throw, and the few that answer something answer what the test set.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"

#include <qcoro/qcorotimer.h>

#include <QHash>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quillmar::sessioncommands::tests {

class SessionCommandRecorder final : public SessionCommandHost,
                                     public SessionInfrastructureCapability,
                                     public SessionTrackerCapability,
                                     public SessionFileCapability,
                                     public SessionWorkflowCapability,
                                     public SessionCatalogCapability,
                                     public SessionAuthorityCapability,
                                     public SessionDispatchCapability,
                                     public SessionPlanningCapability,
                                     public SessionMachineCapability,
                                     public SessionHandoffCapability,
                                     public SessionRenderCapability {
public:
    QStringList calls;
    // How ids and the command's time appear in the log.
    QHash<QUuid, QString> names;
    Date now;
    // Requirements that throw instead of answering.
    QSet<QString> failing;
    std::optional<QString> releaseNote;
    WorkflowTaskAnswer machineAnswer = WorkflowTaskAnswer::notProjected();
    std::optional<QString> restyleSentence;

    // A provider set holding this recorder wherever `present` allows.
    SessionCommandCapabilities capabilities(const std::shared_ptr<SessionCommandRecorder>& self,
                                            const QSet<QString>& absent = {}) const
    {
        SessionCommandCapabilities result;
        const auto give = [&](auto& field, const char* name) {
            if (!absent.contains(QString::fromLatin1(name)))
                field = self;
        };
        give(result.infrastructure, "infrastructure");
        give(result.tracker, "tracker");
        give(result.files, "files");
        give(result.workflow, "workflow");
        give(result.catalog, "catalog");
        give(result.authority, "authority");
        give(result.dispatch, "dispatch");
        give(result.planning, "planning");
        give(result.machines, "machines");
        give(result.handoff, "handoff");
        give(result.render, "render");
        return result;
    }

    QCoro::Task<void> sessionsDidChange() override { note(QStringLiteral("sessionsDidChange"), {});
        co_await settle("sessionsDidChange"); }
    QCoro::Task<void> showStatus(QString text) override { note(QStringLiteral("showStatus"), {text});
        co_await settle("showStatus"); }
    QCoro::Task<void> log(QString text) override { note(QStringLiteral("log"), {text});
        co_await settle("log"); }
    QCoro::Task<void> logError(QString text) override { note(QStringLiteral("logError"), {text});
        co_await settle("logError"); }
    QCoro::Task<void> revokeStandingGrants(WorkSessionID sessionID) override
    {
        note(QStringLiteral("revokeStandingGrants"), {name(sessionID.rawValue())});
        co_await settle("revokeStandingGrants");
    }
    QCoro::Task<void> sessionVariablesDidChange(WorkSession session) override
    {
        note(QStringLiteral("sessionVariablesDidChange"), {name(session.id.rawValue())});
        co_await settle("sessionVariablesDidChange");
    }
    QCoro::Task<void> messagesDidChangePortability(QSet<QUuid> messageIDs, bool portable) override
    {
        QStringList shown;
        for (const QUuid& id : messageIDs)
            shown.append(name(id));
        shown.sort();
        note(QStringLiteral("messagesDidChangePortability"), {shown.join(u' '), flag(portable)});
        co_await settle("messagesDidChangePortability");
    }
    QCoro::Task<void> sharedContextDidChange(WorkSession session) override
    {
        note(QStringLiteral("sharedContextDidChange"), {name(session.id.rawValue())});
        co_await settle("sharedContextDidChange");
    }

    QCoro::Task<std::optional<QString>> releaseWorkspace(WorkSessionID sessionID, QString reason) override
    {
        note(QStringLiteral("releaseWorkspace"), {name(sessionID.rawValue()), reason});
        co_await settle("releaseWorkspace");
        co_return releaseNote;
    }
    QCoro::Task<void> removeWorker(WorkerID workerID) override
    {
        note(QStringLiteral("removeWorker"), {name(workerID.rawValue())});
        co_await settle("removeWorker");
    }
    QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date at) override
    {
        note(QStringLiteral("moveSession"), {name(sessionID.rawValue()), targetHostID, time(at)});
        co_await settle("moveSession");
    }
    QCoro::Task<void> syncTracker(WorkSessionID sessionID) override
    {
        note(QStringLiteral("syncTracker"), {name(sessionID.rawValue())});
        co_await settle("syncTracker");
    }
    QCoro::Task<void> attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date at) override
    {
        note(QStringLiteral("attachItem"), {name(itemID), name(taskID.rawValue()), name(sessionID.rawValue()), time(at)});
        co_await settle("attachItem");
    }
    QCoro::Task<void> attachWorkflow(QString workflowName, QString rawURL, WorkSessionID sessionID, Date at) override
    {
        note(QStringLiteral("attachWorkflow"), {workflowName, rawURL, name(sessionID.rawValue()), time(at)});
        co_await settle("attachWorkflow");
    }
    QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID, Date at) override
    {
        note(QStringLiteral("bindJob"), {name(taskID.rawValue()), jobID,
                                                    contractID.value_or(QStringLiteral("none")), time(at)});
        co_await settle("bindJob");
    }
    QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date at) override
    {
        note(QStringLiteral("handOverAuthority"), {name(sessionID.rawValue()), targetMachineID, time(at)});
        co_await settle("handOverAuthority");
    }
    QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date at) override
    {
        note(QStringLiteral("runTask"), {name(taskID.rawValue()), name(sessionID.rawValue()), time(at)});
        co_await settle("runTask");
    }
    QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date at) override
    {
        note(QStringLiteral("planTask"), {name(taskID.rawValue()), name(sessionID.rawValue()), time(at)});
        co_await settle("planTask");
    }
    QCoro::Task<WorkflowTaskAnswer> answer(WorkTaskID taskID, WorkTaskStatus status) override
    {
        note(QStringLiteral("answer"), {name(taskID.rawValue()), rawValue(status)});
        co_await settle("answer");
        co_return machineAnswer;
    }
    QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials, WorkSessionID sessionID,
                                    Date at) override
    {
        QStringList pairs;
        for (auto it = credentials.cbegin(); it != credentials.cend(); ++it)
            pairs.append(it.key() + u'=' + it.value());
        note(QStringLiteral("handoffWorker"), {name(workerID.rawValue()), agent,
                                                          u'{' + pairs.join(u' ') + u'}', name(sessionID.rawValue()),
                                                          time(at)});
        co_await settle("handoffWorker");
    }
    QCoro::Task<std::optional<QString>> restyleDocument(WorkSessionID sessionID, QString templateName, Date at) override
    {
        note(QStringLiteral("restyleDocument"), {name(sessionID.rawValue()), templateName, time(at)});
        co_await settle("restyleDocument");
        co_return restyleSentence;
    }

private:
    void note(const QString& requirement, const QStringList& arguments)
    {
        calls.append(arguments.isEmpty() ? requirement
                                         : requirement + u'(' + arguments.join(QStringLiteral(", ")) + u')');
    }

    // One turn of the event loop, then the failure the test asked for.
    QCoro::Task<void> settle(const char* requirement)
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (failing.contains(QString::fromLatin1(requirement)))
            throw std::runtime_error("provider failed");
    }

    [[nodiscard]] QString name(const QUuid& id) const { return names.value(id, id.toString(QUuid::WithoutBraces)); }
    [[nodiscard]] QString time(Date at) const { return at == now ? QStringLiteral("now") : QString::number(at.unixSeconds()); }
    [[nodiscard]] static QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
};

} // namespace quillmar::sessioncommands::tests
