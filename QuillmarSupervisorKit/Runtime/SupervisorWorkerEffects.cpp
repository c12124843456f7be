#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/Journal/AdoptionRecords.h"

#include <QSet>

namespace quillmar::supervisor {

namespace {

using Kind = SessionJournalEntry::Kind;

void clean(QString& text)
{
    text = text::withControlsReplaced(std::move(text));
}

void clean(std::optional<QString>& text)
{
    if (text)
        clean(*text);
}

Kind journalKind(const WorkerEventKind& kind)
{
    if (kind.is<WorkerEventKind::NeedsApproval>() || kind.is<WorkerEventKind::NeedsClarification>())
        return Kind::approval;
    if (kind.is<WorkerEventKind::ScreenshotAvailable>())
        return Kind::artifact;
    return Kind::taskStatus;
}

} // namespace

SupervisorWorkerEffects::SupervisorWorkerEffects(SupervisorState& state, QString workspaceRoot, QUuid machineID,
                                                 std::optional<sessionstore::SessionStore> store, const Clock& clock,
                                                 Hooks hooks)
    : m_state(state),
      m_root(std::move(workspaceRoot)),
      m_machineID(machineID),
      m_store(std::move(store)),
      m_clock(clock),
      m_hooks(std::move(hooks))
{
}

void SupervisorWorkerEffects::log(const QString& line) const
{
    if (m_hooks.log)
        m_hooks.log(line);
}

WorkerEvent SupervisorWorkerEffects::cleaned(WorkerEvent event)
{
    std::visit(
        [](auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, WorkerEventKind::StartedTask>) {
                clean(payload.title);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::FinishedTask>) {
                clean(payload.summary);
                clean(payload.failureKind);
                clean(payload.failureResetHint);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::NeedsClarification>) {
                clean(payload.question);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::Searching>) {
                clean(payload.query);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::Deploying>) {
                clean(payload.target);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::ReviewProgress>
                                 || std::is_same_v<Case, WorkerEventKind::Progress>) {
                clean(payload.label);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::ScreenshotAvailable>) {
                clean(payload.reference);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::Error>) {
                clean(payload.message);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::Unknown>) {
                clean(payload.label);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::ToolInvoked>) {
                clean(payload.tool);
                clean(payload.inputSummary);
            } else if constexpr (std::is_same_v<Case, WorkerEventKind::ToolFinished>) {
                clean(payload.tool);
                clean(payload.outputSummary);
            }
        },
        event.kind.value);
    return event;
}

void SupervisorWorkerEffects::recordWorkerEvent(const WorkerEvent& event, const WorkerID& worker)
{
    m_recentEvents.append(event);
    if (m_recentEvents.size() > kRecentEventLimit)
        m_recentEvents.remove(0, m_recentEvents.size() - kRecentEventLimit);
    const auto found = m_workers.find(worker);
    if (found == m_workers.end())
        return;
    found->lastEventAt = event.timestamp;
    const WorkerEventKind& kind = event.kind;
    if (kind.is<WorkerEventKind::StartedTask>() || kind.is<WorkerEventKind::Resumed>())
        found->status = WorkerStatus::working;
    else if (kind.is<WorkerEventKind::FinishedTask>())
        found->status = WorkerStatus::idle;
    else if (kind.is<WorkerEventKind::NeedsApproval>())
        found->status = WorkerStatus::waitingApproval;
    else if (kind.is<WorkerEventKind::Paused>())
        found->status = WorkerStatus::paused;
}

bool SupervisorWorkerEffects::saveState()
{
    if (m_state.save(m_root)) {
        m_saveOwed = false;
        return true;
    }
    m_saveOwed = true;
    log(kStateWriteFailure);
    return false;
}

QCoro::Task<void> SupervisorWorkerEffects::apply(SupervisorGateway::Effect effect, QString channel)
{
    if (auto* adoption = std::get_if<SupervisorGateway::Effect::Adopted>(&effect.value)) {
        auto awaited = adopted(std::move(*adoption), channel);
        co_await awaited;
        co_return;
    }
    if (auto* release = std::get_if<SupervisorGateway::Effect::Released>(&effect.value)) {
        auto awaited = released(std::move(*release));
        co_await awaited;
        co_return;
    }
    // Every other effect leaves the state file alone; one that could not be saved is tried again.
    if (m_saveOwed)
        saveState();
    if (auto* happened = std::get_if<SupervisorGateway::Effect::Event>(&effect.value)) {
        auto awaited = event(std::move(*happened));
        co_await awaited;
    } else if (const auto* chat = std::get_if<SupervisorGateway::Effect::Chat>(&effect.value)) {
        if (m_hooks.broadcast) {
            auto awaited = m_hooks.broadcast(Payload(Payload::ChatMessageCase{._0 = chat->message}));
            co_await awaited;
        }
    } else if (const auto* approval = std::get_if<SupervisorGateway::Effect::Approval>(&effect.value)) {
        if (m_hooks.decideApproval) {
            auto awaited = m_hooks.decideApproval(approval->request);
            co_await awaited;
        }
    } else if (const auto* pinned = std::get_if<SupervisorGateway::Effect::AuthorityPinned>(&effect.value)) {
        if (m_hooks.authorityPinned) {
            auto awaited = m_hooks.authorityPinned(pinned->tenure, pinned->session, channel);
            co_await awaited;
        }
    } else if (const auto* refused = std::get_if<SupervisorGateway::Effect::Refused>(&effect.value)) {
        log(refused->reason);
    }
}

QCoro::Task<void> SupervisorWorkerEffects::adopted(SupervisorGateway::Effect::Adopted effect, QString channel)
{
    const AdoptedSession& session = effect.session;
    const RuntimeManifest& manifest = effect.manifest;
    const Date now = m_clock.now();

    StringMap metadata{{QStringLiteral("authority"), QStringLiteral("supervisor")},
                       {QStringLiteral("channel"), channel}};
    if (const auto stamps = m_squadStamps.find(channel); stamps != m_squadStamps.end()) {
        for (auto it = stamps->cbegin(); it != stamps->cend(); ++it)
            metadata.insert(it.key(), it.value());
        m_squadStamps.erase(stamps);
    }
    QSet<QString> capabilities;
    for (const RuntimeCapability capability : manifest.capabilities)
        capabilities.insert(rawValue(capability));
    const Worker worker(session.workerID, session.workerName, std::nullopt, QStringLiteral("person.crop.circle"),
                        QString(), QString(), manifest.provider, WorkerStatus::idle, std::nullopt,
                        std::move(capabilities), manifest.name, m_machineID, now, std::move(metadata));
    m_workers.insert(worker.id, worker);

    if (m_hooks.ensureTenure) {
        auto awaited = m_hooks.ensureTenure(SupervisorJournaling::sessionOf(session.workerID));
        co_await awaited;
    }

    const AdoptionRecord record{session.workerID, session.workerName, manifest.name};
    auto journaledTask = SupervisorJournaling::appendRecord(m_store, m_hooks.appendJournal, session.workerID,
                                                            Kind::adopted, record, now, m_hooks.log);
    const bool journaled = co_await journaledTask;
    Q_UNUSED(journaled);

    // The high-water mark already in the entry is the one outbound sealing raised.
    const quint64 highWater = m_state.workers.contains(channel) ? m_state.workers.value(channel).outboundHighWater : 0;
    m_state.workers.insert(channel, SupervisorState::AdoptedWorker{channel, session.workerName, session.workerID,
                                                                   manifest, highWater, now});
    saveState();

    log(u"adopted " + session.workerName + u" over the relay as supervisor");
    if (m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }
}

QCoro::Task<void> SupervisorWorkerEffects::released(SupervisorGateway::Effect::Released effect)
{
    const AdoptedSession& session = effect.session;
    const Date now = m_clock.now();
    const ReleaseRecord record{session.workerID, effect.reason};
    auto journaledTask = SupervisorJournaling::appendRecord(m_store, m_hooks.appendJournal, session.workerID,
                                                            Kind::released, record, now, m_hooks.log);
    const bool journaled = co_await journaledTask;
    Q_UNUSED(journaled);

    if (const auto found = m_workers.find(session.workerID); found != m_workers.end()) {
        found->status = WorkerStatus::offline;
        found->lastEventAt = now;
    }
    if (m_hooks.releaseWorkerStep) {
        auto awaited = m_hooks.releaseWorkerStep(session.workerID, effect.reason);
        co_await awaited;
    }
    if (m_hooks.endApprovalsOf) {
        auto awaited = m_hooks.endApprovalsOf(session.workerID);
        co_await awaited;
    }
    // The entry stays: it carries the channel's high-water mark into the next start.
    saveState();
    log(u"released " + session.workerName + u": " + effect.reason);
    if (m_hooks.publishSnapshot) {
        auto awaited = m_hooks.publishSnapshot();
        co_await awaited;
    }
}

QCoro::Task<void> SupervisorWorkerEffects::event(SupervisorGateway::Effect::Event effect)
{
    const WorkerEvent shown = cleaned(std::move(effect.event));
    recordWorkerEvent(shown, effect.session.workerID);
    const Kind kind = journalKind(shown.kind);
    auto journaledTask = SupervisorJournaling::appendRecord(m_store, m_hooks.appendJournal, effect.session.workerID,
                                                            kind, shown, m_clock.now(), m_hooks.log);
    const bool journaled = co_await journaledTask;
    Q_UNUSED(journaled);
    if (m_hooks.broadcast) {
        auto awaited = m_hooks.broadcast(Payload(Payload::EventCase{._0 = shown}));
        co_await awaited;
    }
    auto awaited = followUp(shown, effect.session);
    co_await awaited;
}

QCoro::Task<void> SupervisorWorkerEffects::followUp(WorkerEvent event, AdoptedSession session)
{
    std::optional<WorkSessionID> filed;
    if (m_hooks.sessionOfChannel)
        filed = m_hooks.sessionOfChannel(session.channel);
    const WorkSessionID sessionID = filed ? *filed : SupervisorJournaling::sessionOf(session.workerID);
    if (const auto* finished = event.kind.as<WorkerEventKind::FinishedTask>()) {
        const WorkerEventKind::FinishedTask done = *finished;
        if (m_hooks.finishWorkerTask) {
            auto awaited = m_hooks.finishWorkerTask(session.workerID, sessionID, done.success, done.summary);
            co_await awaited;
        }
        if (m_hooks.considerAutoHandoff) {
            auto awaited = m_hooks.considerAutoHandoff(session.workerID, session.workerName, sessionID, done.success,
                                                 done.failureKind, done.failureResetHint, event.timestamp);
            co_await awaited;
        }
    } else if (const auto* signal = event.kind.as<WorkerEventKind::Unknown>()) {
        const QString label = signal->label;
        if (m_hooks.noteWorkerSignal) {
            auto awaited = m_hooks.noteWorkerSignal(label, session.workerID, sessionID);
            co_await awaited;
        }
    }
}

QCoro::Task<qsizetype> SupervisorWorkerEffects::resumeAdoptions(SupervisorGateway& gateway,
                                                                QList<SupervisorWorkerGrant> grants)
{
    QSet<QString> granted;
    for (const SupervisorWorkerGrant& grant : grants)
        granted.insert(grant.channel);
    const QMap<QString, SupervisorState::AdoptedWorker> recorded = m_state.workers;
    for (auto it = recorded.cbegin(); it != recorded.cend(); ++it) {
        if (!granted.contains(it.key()))
            continue;
        const SupervisorState::AdoptedWorker& entry = it.value();
        gateway.seedIdentities({{entry.registeredName, entry.workerID}});
        std::optional<SupervisorGateway::Effect> effect =
            gateway.adopt(it.key(), entry.registeredName, entry.workerID, entry.manifest);
        if (!effect)
            continue;
        auto awaited = apply(std::move(*effect), it.key());
        co_await awaited;
        log(u"resumed " + entry.registeredName + u" from disk — the first replayed frame will be answered rather "
                                                 u"than refused");
    }
    co_return recorded.size();
}

} // namespace quillmar::supervisor
