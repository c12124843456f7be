// Tagged sessions: the worker of each session, the idle sweep, and what the messages to the
// workers of tagged sessions need (held asks, the inbox, command answers).

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Ports/IGatewayApprovals.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quillmar::runtime {

using gateways::ClaudeTagGateway;
using gateways::TagPolicyGate;

QStringList GatewayService::unboundTagPorts() const
{
    return unboundNames(m_tagDeps.fleet, m_tagDeps.stores, m_tagDeps.approvals, m_tagDeps.filing, m_tagDeps.status,
                        m_tagDeps.broadcaster, m_tagDeps.identity);
}

QString GatewayService::tagHome() const
{
    return m_tagDeps.home.isEmpty() ? QDir::homePath() : m_tagDeps.home;
}

Date GatewayService::tagNow() const
{
    return m_tagDeps.clock ? m_tagDeps.clock->now() : SystemClock::shared().now();
}

void GatewayService::markTagWorkerSeen(const WorkerID& worker)
{
    const Date now = tagNow();
    m_tagWorkerLastSeen.edit([&](LastSeen& seen) { seen.insert(worker, now); });
}

bool GatewayService::takeTagFilingRoom()
{
    const TagDeps::FilingRate& rate = m_tagDeps.filingRate;
    const Date now = tagNow();
    if (!m_tagFilingCounted) {
        m_tagFilingRoom = rate.burst;
    } else if (const double elapsed = now.secondsSince(*m_tagFilingCounted); elapsed > 0) {
        m_tagFilingRoom = std::min(rate.burst, m_tagFilingRoom + elapsed * rate.perSecond);
    }
    // A clock set back gives no room and is counted on from where it now stands.
    m_tagFilingCounted = now;
    // A run of refusals ends once the bucket has filled again.
    if (m_tagFilingRoom >= rate.burst)
        m_tagFilingRefusalLogged = false;
    if (m_tagFilingRoom >= 1) {
        m_tagFilingRoom -= 1;
        return true;
    }
    if (!m_tagFilingRefusalLogged) {
        m_tagFilingRefusalLogged = true;
        qCWarning(lcRuntime).noquote() << u"tagged sessions: new sessions arrive faster than "
                                              + QString::number(rate.perSecond) + u" a second after "
                                              + QString::number(rate.burst)
                                              + u" at once; the rest are not filed until the rate eases";
    }
    return false;
}

QCoro::Task<void> GatewayService::publishTagEvent(WorkerID worker, WorkerEventKind kind)
{
    try {
        const std::optional<WorkerEvent> stored = co_await m_tagDeps.stores->publishNew(worker, std::move(kind), tagNow());
        Q_UNUSED(stored);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"tagged sessions: the event of worker " + worker.description()
                                              + u" was not recorded: " + messageOf(error);
    }
}

QCoro::Task<std::optional<WorkerID>> GatewayService::tagWorkerID(QString sessionKey, QString cwd, QString projectName,
                                                                  QString tool)
{
    QPointer<GatewayService> self(this);
    // A worker for this session is being filed and registered by an earlier call.
    if (const auto pending = m_pendingTagAdoptions->constFind(sessionKey); pending != m_pendingTagAdoptions->cend()) {
        const WorkerID worker = *pending;
        markTagWorkerSeen(worker);
        co_return worker;
    }
    IFleet& fleet = *m_tagDeps.fleet;
    if (const auto known = m_tagWorkers->constFind(sessionKey);
        known != m_tagWorkers->cend() && fleet.directory().contains(*known)) {
        const WorkerID worker = *known;
        markTagWorkerSeen(worker);
        co_return worker;
    }
    if (!takeTagFilingRoom())
        co_return std::nullopt;

    const NamesByFolder& names = m_tagPreferredNames.get();
    const QString resolved = QFileInfo(cwd).canonicalFilePath();
    QString preferred = projectName;
    if (const auto named = names.constFind(cwd); named != names.cend())
        preferred = *named;
    else if (const auto byResolved = names.constFind(resolved); !resolved.isEmpty() && byResolved != names.cend())
        preferred = *byResolved;
    const QString name = fleet.reserveWorkerName(preferred);

    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.avatarSymbol = QStringLiteral("sparkle");
    worker.role = QStringLiteral("Tagged session");
    worker.provider = AgentProvider::claudeCode;
    worker.status = WorkerStatus::idle;
    worker.runtime = ClaudeTagGateway::agentLabel(tool);
    worker.machineID = m_tagDeps.machineID;
    worker.metadata = StringMap{{QStringLiteral("adopted"), QStringLiteral("true")}};
    const WorkerID id = worker.id;
    m_pendingTagAdoptions.edit([&](WorkersBySession& pending) { pending.insert(sessionKey, id); });

    // No hints of its own: the case the session manager makes for it is named as the worker
    // would have been.
    const std::shared_ptr<IWorkerSessionFiling> filing = m_tagDeps.filing.shared();
    Worker filed = co_await filing->fileWorkerIntoSession(worker, std::nullopt, preferred);
    if (!self)
        co_return id;
    IFleet::RegistryChange upsert = [filed](registry::WorkerRegistry& registry) {
        registry.upsertWorker(filed);
        return true;
    };
    const bool applied = co_await fleet.updateRegistry(true, std::move(upsert));
    Q_UNUSED(applied);
    if (!self)
        co_return id;

    fleet.releaseWorkerName(name);
    m_pendingTagAdoptions.edit([&](WorkersBySession& pending) { pending.remove(sessionKey); });
    m_tagWorkers.edit([&](WorkersBySession& workers) { workers.insert(sessionKey, id); });
    markTagWorkerSeen(id);
    co_return id;
}

QCoro::Task<void> GatewayService::sweepIdleTagSessions()
{
    QPointer<GatewayService> self(this);
    const double setting =
        m_tagDeps.defaults ? m_tagDeps.defaults->doubleValue(kTagIdleTTLKey.toString(), 0) : 0;
    const double ttl = setting > 0 ? setting : kDefaultTagIdleTTLSeconds;
    const Date cutoff = tagNow().addingSeconds(-ttl);

    // The list as it is now: sessions that hooks re-create while the sweep waits are not
    // looked at again.
    const QList<std::pair<QString, WorkerID>> sessions = [&] {
        QList<std::pair<QString, WorkerID>> out;
        for (auto entry = m_tagWorkers->cbegin(); entry != m_tagWorkers->cend(); ++entry)
            out.append({entry.key(), entry.value()});
        return out;
    }();
    IFleet::AsyncRegistryChange change = [self, sessions, cutoff](registry::WorkerRegistry& registry) {
        return sweepIdleTagWorkers(self, sessions, cutoff, registry);
    };
    const bool applied = co_await m_tagDeps.fleet->updateRegistry(true, std::move(change));
    Q_UNUSED(applied);
}

QCoro::Task<bool> GatewayService::sweepIdleTagWorkers(QPointer<GatewayService> self,
                                                      QList<std::pair<QString, WorkerID>> sessions, Date cutoff,
                                                      registry::WorkerRegistry& registry)
{
    bool changed = false;
    for (const auto& entry : sessions) {
        const QString sessionKey = entry.first;
        const WorkerID worker = entry.second;
        if (!self)
            co_return changed;
        const Date lastSeen = self->m_tagWorkerLastSeen->value(worker, Date::distantPast());
        if (!(lastSeen < cutoff))
            continue;
        const QHash<QUuid, ApprovalRequest>& pending = self->m_tagDeps.approvals->pendingApprovalIndex();
        if (std::any_of(pending.cbegin(), pending.cend(),
                        [&](const ApprovalRequest& request) { return request.workerID == worker; }))
            continue;
        self->m_tagWorkers.edit([&](WorkersBySession& workers) { workers.remove(sessionKey); });
        self->m_tagWorkerLastSeen.edit([&](LastSeen& seen) { seen.remove(worker); });
        self->m_tagPolicyGate.edit([&](TagPolicyGate& gate) { gate.endSession(sessionKey); });
        registry.removeWorker(worker);
        changed = true;
        WorkerEventKind ended = WorkerEventKind::unknown(kIdleEndedLabel);
        co_await self->publishTagEvent(worker, std::move(ended));
    }
    co_return changed;
}

void GatewayService::setPendingTagAsk(const WorkerID& worker, const QUuid& requestID)
{
    m_pendingTagAsks.edit([&](AsksByWorker& asks) { asks.insert(worker, requestID); });
}

std::optional<QUuid> GatewayService::takePendingTagAsk(const WorkerID& worker)
{
    const auto held = m_pendingTagAsks->constFind(worker);
    if (held == m_pendingTagAsks->cend())
        return std::nullopt;
    const QUuid requestID = *held;
    m_pendingTagAsks.edit([&](AsksByWorker& asks) { asks.remove(worker); });
    return requestID;
}

bool GatewayService::answerCommand(const QUuid& requestID, const QString& text, bool ok)
{
    if (!m_tagGateway)
        return false;
    m_tagGateway->answerCommand(requestID, text, ok);
    return true;
}

void GatewayService::addToTagInbox(const WorkerID& worker, const QString& text)
{
    m_tagInbox.edit([&](InboxByWorker& inbox) { inbox[worker].append(text); });
}

bool GatewayService::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict, std::optional<QString> reason)
{
    if (!m_tagGateway)
        return false;
    return m_tagGateway->resolve(requestID, verdict, reason);
}

} // namespace quillmar::runtime
