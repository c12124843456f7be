// The delivery of a crew member's work to its planner, the reports a planner's messages carry
// and the telling of a planner.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Squads/SquadInboxFiles.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"
#include "QuillmarCore/Tasks/SquadHandoff.h"
#include "QuillmarCore/Tasks/SquadTaskKey.h"

#include "models/Foundation/Error.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <exception>

namespace quillmar::runtime {

namespace {

// A member as log lines name it: its role id, with "#" and the ordinal from 2 on.
QString deliveryLabel(const QString& role, qint64 ordinal)
{
    return ordinal >= 2 ? role + u'#' + QString::number(ordinal) : role;
}

// Why a hand-over was not read, for the log; none when it was read or is simply missing.
std::optional<QString> unreadHandoff(SquadInboxFiles::HandoffRead read)
{
    switch (read) {
    case SquadInboxFiles::HandoffRead::read:
    case SquadInboxFiles::HandoffRead::missing:
        return std::nullopt;
    case SquadInboxFiles::HandoffRead::notRegular:
        return QStringLiteral("is not a regular file");
    case SquadInboxFiles::HandoffRead::tooLarge:
        return u"is larger than " + QString::number(tasks::SquadHandoff::maxFileBytes / 1024) + u" KiB";
    case SquadInboxFiles::HandoffRead::notText:
        return QStringLiteral("is not UTF-8 text");
    }
    return std::nullopt;
}

// The report's lines with the failed copies said after the line naming the delivered files.
QString withFailedCopies(const QString& report, int failedCopies)
{
    if (failedCopies <= 0)
        return report;
    QStringList lines = report.split(u'\n');
    lines.insert(std::min<qsizetype>(2, lines.size()),
                 QString::number(failedCopies) + u" file(s) could not be copied.");
    return lines.join(u'\n');
}

} // namespace

QCoro::Task<std::optional<QString>> SquadService::tellPlanner(WorkerID planner, QString text)
{
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(planner);
    if (attached == adapters.cend() || !attached->adapter)
        co_return QStringLiteral("it has no live runtime");
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    // Queued first, so the planner's reply goes on the chat path, not on a running step.
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
        manager->expectTurn(sessions::SessionManager::ExpectedTurn::chat(), planner);
    std::optional<QString> failure;
    try {
        co_await adapter->send(std::move(text));
    } catch (const std::exception& error) {
        failure = messageOf(error);
    } catch (...) {
        failure = QStringLiteral("the send failed");
    }
    if (failure) {
        if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions())
            manager->dropLastExpectedTurn(planner);
    }
    co_return failure;
}

QCoro::Task<void> SquadService::deliverSquadMemberOutbox(WorkerID memberID, QString outbox)
{
    const QPointer<SquadService> self(this);
    // 1. to 3.
    const std::optional<Worker> member = listedWorker(memberID);
    if (!member)
        co_return;
    const std::optional<WorkSessionID> session = member->sessionID();
    if (!session || !member->metadata)
        co_return;
    const auto roleEntry = member->metadata->constFind(Worker::SquadKey::role);
    if (roleEntry == member->metadata->cend())
        co_return;
    const QString role = *roleEntry;
    const qint64 ordinal = member->squadOrdinal();
    const QString label = loggable(deliveryLabel(role, ordinal));

    // A member that has ended with its step closed, whose work reached its planner after the
    // end (in this run or an earlier one), has nothing new to deliver: every start surfaces the
    // outbox of a run left open again.
    const bool ended = !isAttached(memberID);
    if (ended && m_endedDeliveries.contains(memberID)) {
        const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
        const std::optional<WorkTask> step = manager ? manager->latestTaskOfWorker(memberID) : std::nullopt;
        if (step && isTerminal(step->status)) {
            qCInfo(lcRuntime).noquote() << u"squad: " + label
                                               + u"'s work reached its planner after it ended — not delivered again";
            co_return;
        }
    }

    // 4. A planner that has stopped still has the inbox its crew start saw.
    const std::optional<WorkerID> planner = squadPlannerOfMember(*member, *session);
    const std::optional<QString> inbox = planner ? plannerInbox(*planner) : std::nullopt;
    if (!planner || !inbox) {
        qCCritical(lcRuntime).noquote() << u"squad: " + label
                                               + u" finished but its planner has no inbox — its files stay in its "
                                                 u"own outbox";
        co_return;
    }

    // 5. to 11., off the main thread: a member's outbox may hold anything, of any size.
    const QString key = tasks::SquadDelegation::memberKey(role, ordinal);
    const QString inboxFolder = *inbox;
    auto promise = std::make_shared<QPromise<SquadInboxFiles::Delivery>>();
    QFuture<SquadInboxFiles::Delivery> future = promise->future();
    promise->start();
    m_walks.start([promise, outbox, inboxFolder, key] {
        SquadInboxFiles::Delivery delivery;
        try {
            delivery = SquadInboxFiles::deliver(outbox, inboxFolder, key);
        } catch (...) {
            delivery.failure = QStringLiteral("the copy stopped");
        }
        promise->addResult(std::move(delivery));
        promise->finish();
    });
    const SquadInboxFiles::Delivery delivery = co_await future;
    if (!self)
        co_return;
    if (delivery.failure) {
        qCCritical(lcRuntime).noquote() << u"squad: couldn't deliver " + label + u"'s work: " + *delivery.failure;
        co_return;
    }
    if (delivery.failedCopies > 0)
        qCCritical(lcRuntime).noquote() << u"squad: " + QString::number(delivery.failedCopies)
                                               + u" file(s) of " + label
                                               + u" could not be copied to its planner — they stay in its own outbox";
    if (delivery.delivered.isEmpty() && delivery.failedCopies == 0) {
        qCInfo(lcRuntime).noquote() << u"squad: " + label + u" finished with nothing in its outbox";
        co_return;
    }
    m_deliveredMembers.insert(memberID);
    // Only a whole delivery counts: a copy that failed is tried again by a later run.
    if (!ended)
        (void)m_endedDeliveries.forget(memberID);
    else if (delivery.failedCopies == 0) {
        QSet<WorkerID> listed;
        for (const Worker& worker : m_deps.fleet->directory().workers())
            listed.insert(worker.id);
        (void)m_endedDeliveries.record(memberID, listed);
    }
    if (!delivery.delivered.isEmpty())
        qCInfo(lcRuntime).noquote() << u"squad: delivered " + QString::number(delivery.delivered.size())
                                           + u" file(s) from " + label + u" to its planner";
    // 12. A hand-over that is not a small text file counts as none.
    if (const std::optional<QString> why = unreadHandoff(delivery.handoff.read))
        qCWarning(lcRuntime).noquote() << u"squad: " + label + u"'s " + tasks::SquadHandoff::fileName.toString()
                                              + u" " + *why + u" — its report says it wrote no handoff";

    // 13. to 15.
    const QString report = withFailedCopies(
        tasks::SquadHandoff::summary(role, ordinal, delivery.handoff.handoff, delivery.delivered), delivery.failedCopies);
    QString message = report + u"\n\nIts files are in ./" + key + u"/.";

    // 16. A planner that is not live finds the copies in its inbox.
    if (!m_deps.fleet->adapters().contains(*planner))
        co_return;
    const std::optional<QString> unsent = co_await tellPlanner(*planner, std::move(message));
    if (self && unsent)
        qCWarning(lcRuntime).noquote() << u"squad: the report of " + label + u" was not delivered to its planner: "
                                              + *unsent;
}

QList<QString> SquadService::squadHandoffReports(const WorkerID& planner, const QList<WorkTask>& steps) const
{
    const std::optional<QString> inbox = plannerInbox(planner);
    if (!inbox)
        return {};
    QList<QString> reports;
    for (const WorkTask& step : steps) {
        const std::optional<QString> role = tasks::SquadTaskKey::role(step);
        if (!role)
            continue;
        const qint64 ordinal = tasks::SquadTaskKey::ordinal(step);
        const QString key = tasks::SquadDelegation::memberKey(*role, ordinal);
        const QStringList names = SquadInboxFiles::deliveredNames(*inbox, key);
        const SquadInboxFiles::Handoff handoff = SquadInboxFiles::readHandoff(*inbox, key);
        reports.append(tasks::SquadHandoff::summary(*role, ordinal, handoff.handoff, names));
    }
    return reports;
}

} // namespace quillmar::runtime
