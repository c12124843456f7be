#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Messaging/VoiceRouter.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IParkedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Terminal/TerminalDriver.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

#include <algorithm>
#include <memory>

namespace quillmar::runtime {

namespace {

using ExpectedTurn = sessions::SessionManager::ExpectedTurn;

// The worker only: the request's text is the user's words and stays out of the log.
void logVoiceNotSent(const WorkerID& worker)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("voice: the request could not be sent to worker %1 \u2014 its chat turn was dropped")
               .arg(uuidText(worker.rawValue()));
}

// A worker in a terminal the companion types into: it takes a message whatever it is doing.
bool drivesTerminal(const std::shared_ptr<IAgentAdapter>& adapter)
{
    return std::dynamic_pointer_cast<terminal::TerminalDriver>(adapter) != nullptr
           || std::dynamic_pointer_cast<terminal::TerminalDriver>(adapter->agent()) != nullptr;
}

QString explanationFor(const QString& name)
{
    return name + u" hasn\u2019t checked back in since Quillmar restarted, but its box "
           + u"is still running. Your message is queued \u2014 it goes across the moment the "
           + u"runtime reconnects.";
}

QString word(bool condition, QStringView yes, QStringView no)
{
    return (condition ? yes : no).toString();
}

} // namespace

MessagingService::MessagingService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps))
{
}

QStringList MessagingService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet, m_deps.status, m_deps.broadcaster, m_deps.sandbox, m_deps.tags,
                        m_deps.memory, m_deps.external, m_deps.squads, m_deps.sandboxSpawn);
}

std::optional<Worker> MessagingService::listed(const WorkerID& worker) const
{
    const QList<Worker>& workers = m_deps.fleet->directory().workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
    if (found == workers.cend())
        return std::nullopt;
    return *found;
}

qsizetype MessagingService::enqueue(const WorkerID& worker, QueuedPrompt prompt, bool atHead)
{
    qsizetype pending = 0;
    m_taskQueueByWorker.edit([&](QueueByWorker& queues) {
        QList<QueuedPrompt>& queue = queues[worker];
        if (atHead)
            queue.prepend(std::move(prompt));
        else
            queue.append(std::move(prompt));
        pending = queue.size();
    });
    return pending;
}

QCoro::Task<void> MessagingService::publish(WorkerID worker, WorkerEventKind kind)
{
    const std::optional<WorkerEvent> stored =
        co_await m_deps.stores->publishNew(std::move(worker), std::move(kind), m_deps.basics.clock.now());
    Q_UNUSED(stored);
}

QCoro::Task<MessagingService::SendOutcome> MessagingService::sendExpectingTurn(WorkerID worker,
                                                                               std::shared_ptr<IAgentAdapter> adapter,
                                                                               QueuedPrompt prompt)
{
    // The manager is taken before the send and used after it, even when it is replaced meanwhile.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    // Recorded before the prompt goes out, so the first reply is placed where it belongs.
    if (manager)
        manager->expectTurn(prompt.taskID ? ExpectedTurn::dispatch(*prompt.taskID) : ExpectedTurn::chat(), worker);
    std::exception_ptr failure;
    try {
        co_await adapter->send(std::move(prompt.text));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && manager)
        manager->dropLastExpectedTurn(worker);
    co_return SendOutcome{failure};
}

QCoro::Task<bool> MessagingService::sendOrRequeue(WorkerID worker, std::shared_ptr<IAgentAdapter> adapter,
                                                  QueuedPrompt prompt)
{
    const QPointer<MessagingService> self(this);
    QueuedPrompt sent = prompt;
    const SendOutcome outcome = co_await sendExpectingTurn(worker, std::move(adapter), std::move(sent));
    const std::exception_ptr failure = outcome.failure;
    if (!failure || !self)
        co_return !failure;
    // The user's instruction is kept: the next turn end or reattach tries it first.
    const qsizetype pending = enqueue(worker, std::move(prompt), true);
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("task-queue: a message could not be delivered to %1; it waits at the head of its queue (%2 pending)")
               .arg(uuidText(worker.rawValue()))
               .arg(pending);
    const std::optional<Worker> record = listed(worker);
    const QString name = record ? record->name : QStringLiteral("the worker");
    m_deps.status->setStatusMessage(u"Couldn\u2019t deliver a message to " + name + u" \u2014 it waits in the queue.");
    co_return false;
}

QCoro::Task<void> MessagingService::sendToWorker(ChatMessage message)
{
    const QPointer<MessagingService> self(this);
    const WorkerID worker(message.conversationID);
    // 2. and 3. Only the user's text, and only when something is left after trimming.
    if (message.author.isWorker())
        co_return;
    const auto* body = std::get_if<ChatMessage::Body::Text>(&message.body.value);
    if (!body)
        co_return;
    const QString text = body->text;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // 4.
    m_lastUserTurnByID.edit([&](TextByWorker& turns) { turns.insert(worker, trimmed.left(kTurnLimit)); });
    // 5. A message the chat already holds came twice (a phone's retry): it was handled the
    // first time.
    const bool fresh = co_await appendChat(std::move(message));
    if (!self || !fresh)
        co_return;
    // 6.
    const std::shared_ptr<IParkedBoxes> sandbox = m_deps.sandbox.shared();
    co_await sandbox->wakeIfParked(worker);
    if (!self)
        co_return;

    // 7. and 8. The decision reads the state after the wake-up.
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    if (const auto attached = adapters.constFind(worker); attached != adapters.cend() && attached->adapter) {
        const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
        if (!drivesTerminal(adapter)) {
            const std::optional<Worker> record = listed(worker);
            if (record && isMidTurn(record->status)) {
                const qsizetype pending = enqueue(worker, QueuedPrompt{text, std::nullopt});
                qCInfo(lcRuntime).noquote()
                    << QStringLiteral("task-queue: queued a task for busy worker %1 (%2 pending)")
                           .arg(uuidText(worker.rawValue()))
                           .arg(pending);
                co_return;
            }
        }
        QueuedPrompt prompt{text, std::nullopt};
        co_await sendOrRequeue(worker, adapter, std::move(prompt));
        co_return;
    }

    // 9. and 10. No runtime: a box still running keeps the message for the reconnect.
    if (const std::optional<Worker> record = listed(worker)) {
        Worker boxed = *record;
        const bool alive = co_await sandbox->isBoxAlive(std::move(boxed));
        if (!self)
            co_return;
        if (alive) {
            const qsizetype pending = enqueue(worker, QueuedPrompt{text, std::nullopt});
            qCInfo(lcRuntime).noquote()
                << QStringLiteral("task-queue: parked a turn for %1 \u2014 box alive, runtime not reattached (%2 pending)")
                       .arg(uuidText(worker.rawValue()))
                       .arg(pending);
            WorkerEventKind idle = WorkerEventKind::idle();
            co_await publish(worker, std::move(idle));
            if (!self)
                co_return;
            co_await sayFromWorker(worker, explanationFor(record->name));
            co_return;
        }
        // 11. The record is read again after the wait.
        if (const std::optional<Worker> again = listed(worker); again && again->isAdopted()) {
            ITagSessions& tags = *m_deps.tags;
            const std::optional<QUuid> ask = tags.takePendingTagAsk(worker);
            // Without a running gateway the held ask cannot be answered: the text waits in the
            // inbox rather than vanishing.
            if (!ask || !tags.answerCommand(*ask, text, true))
                tags.addToTagInbox(worker, text);
            WorkerEventKind resumed = WorkerEventKind::resumed();
            co_await publish(worker, std::move(resumed));
            co_return;
        }
    }
    // 12. The refusal is said in the worker's conversation, not as a failed turn: a turn that
    // never ran must not put an ended worker in error or reopen its finished case.
    co_await sayFromWorker(worker, kNotRunning);
}

QCoro::Task<void> MessagingService::sayFromWorker(WorkerID worker, QString text)
{
    ChatMessage said;
    said.id = randomUuid();
    said.conversationID = worker.rawValue();
    said.author = ChatMessage::Author::worker(worker);
    said.body = ChatMessage::Body::text(std::move(text));
    said.sentAt = m_deps.basics.clock.now();
    co_await keepAndBroadcast(std::move(said));
}

QCoro::Task<void> MessagingService::keepAndBroadcast(ChatMessage message)
{
    const QPointer<MessagingService> self(this);
    ChatMessage kept = message;
    co_await appendChat(std::move(kept));
    if (!self)
        co_return;
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    co_await broadcaster->broadcastChatMessage(std::move(message));
}

QCoro::Task<bool> MessagingService::appendChat(ChatMessage message)
{
    const WorkerID worker(message.conversationID);
    QList<ChatMessage> chat = m_chatByWorker->value(worker);
    if (std::any_of(chat.cbegin(), chat.cend(), [&](const ChatMessage& kept) { return kept.id == message.id; }))
        co_return false;
    // A reply keeps the privacy of the user's message it answers.
    if (message.author.isWorker()) {
        const auto user = std::find_if(chat.crbegin(), chat.crend(),
                                       [](const ChatMessage& kept) { return kept.author.isUser(); });
        if (user != chat.crend() && user->portability == ChatMessage::Portability::localOnly)
            message.portability = ChatMessage::Portability::localOnly;
    }
    chat.append(message);
    if (chat.size() > kChatLimit)
        chat.remove(0, chat.size() - kChatLimit);
    m_chatByWorker.edit([&](ChatByWorker& chats) { chats.insert(worker, std::move(chat)); });
    const std::optional<Worker> record = listed(worker);
    const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
    if (const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions(); manager && session) {
        manager->recordMessage(message, *session, worker);
    } else if (manager) {
        QList<ChatMessage>& held = m_unrecordedChat[worker];
        held.append(message);
        if (held.size() > kChatLimit)
            held.remove(0, held.size() - kChatLimit);
        connect(&m_deps.fleet->directory(), &WorkerDirectory::workersChanged, this, &MessagingService::recordHeldChats,
                Qt::UniqueConnection);
    }
    co_return true;
}

void MessagingService::recordHeldChats()
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        return;
    for (auto held = m_unrecordedChat.begin(); held != m_unrecordedChat.end();) {
        const std::optional<Worker> record = listed(held.key());
        const std::optional<WorkSessionID> session = record ? record->sessionID() : std::nullopt;
        if (!session) {
            ++held;
            continue;
        }
        for (const ChatMessage& message : std::as_const(held.value()))
            manager->recordMessage(message, *session, held.key());
        held = m_unrecordedChat.erase(held);
    }
    if (m_unrecordedChat.isEmpty())
        disconnect(&m_deps.fleet->directory(), &WorkerDirectory::workersChanged, this,
                   &MessagingService::recordHeldChats);
}

QCoro::Task<void> MessagingService::recordWorkerChat(ChatMessage message)
{
    const auto* author = std::get_if<ChatMessage::Author::Worker>(&message.author.value);
    if (const auto* body = std::get_if<ChatMessage::Body::Text>(&message.body.value); body && author) {
        const WorkerID worker = author->workerID;
        const QMap<QString, qsizetype> titles = inlineArtifactTitles(body->text);
        if (!titles.isEmpty()) {
            bool dropped = false;
            m_inlineArtifactTitles.edit([&](ArtifactTitlesByWorker& all) {
                QHash<QString, qint64>& own = all[worker];
                for (auto title = titles.cbegin(); title != titles.cend(); ++title) {
                    const auto kept = own.find(title.key());
                    if (kept != own.end())
                        *kept = std::max<qint64>(*kept, title.value());
                    else if (own.size() < kArtifactTitleLimit)
                        own.insert(title.key(), title.value());
                    else
                        dropped = true;
                }
            });
            // A worker writing ever new titles would grow the book without end.
            if (dropped && !m_artifactTitleCapLogged.contains(worker)) {
                m_artifactTitleCapLogged.insert(worker);
                qCInfo(lcRuntime).noquote() << u"chat: worker " + worker.rawValue().toString(QUuid::WithoutBraces)
                        + u" reached " + QString::number(kArtifactTitleLimit)
                        + u" artifact titles; further new titles are not kept";
            }
        }
        const QString prose = text::trimmed(body->text);
        if (!prose.isEmpty()) {
            const QString kept = text::prefixCharacters(prose, kProseLimit);
            m_lastWorkerProseByID.edit([&](TextByWorker& replies) { replies.insert(worker, kept); });
            Q_EMIT workerReplied(worker, prose);
        }
    }
    co_await keepAndBroadcast(std::move(message));
}

QCoro::Task<void> MessagingService::deliverNextQueuedPrompt(WorkerID worker)
{
    const QueueByWorker& queues = m_taskQueueByWorker.get();
    if (queues.value(worker).isEmpty())
        co_return;
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        co_return;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    // Taken before the first suspension, so a second delivery meanwhile takes the next one.
    QueuedPrompt prompt;
    qsizetype remaining = 0;
    m_taskQueueByWorker.edit([&](QueueByWorker& all) {
        QList<QueuedPrompt>& queue = all[worker];
        prompt = queue.takeFirst();
        remaining = queue.size();
        if (queue.isEmpty())
            all.remove(worker);
    });
    const QPointer<MessagingService> self(this);
    const bool sent = co_await sendOrRequeue(worker, adapter, std::move(prompt));
    if (!self || !sent)
        co_return;
    qCInfo(lcRuntime).noquote() << QStringLiteral("task-queue: delivered next queued task to %1 (%2 remaining)")
                                       .arg(uuidText(worker.rawValue()))
                                       .arg(remaining);
}

QCoro::Task<void> MessagingService::captureTurnMemory(WorkerID worker, bool success, std::optional<QString> summary)
{
    const QPointer<MessagingService> self(this);
    const bool summaryGiven = summary && !summary->isEmpty();
    const std::optional<QString> prose = summaryGiven ? summary : m_lastWorkerProseByID->value(worker, QString());
    const bool proseGiven = prose && !prose->isEmpty();
    const std::optional<QString> userTurn = m_lastUserTurnByID->contains(worker)
                                                ? std::optional<QString>(m_lastUserTurnByID->value(worker))
                                                : std::nullopt;
    const std::optional<Worker> record = listed(worker);
    bool captured = false;
    if (success && proseGiven && record) {
        const std::shared_ptr<IMemoryPolicy> memory = m_deps.memory.shared();
        Worker asked = *record;
        const MemoryPreference preference = co_await memory->memoryPreference(std::move(asked));
        if (!self)
            co_return;
        const std::optional<WorkSessionID> session = record->sessionID();
        const std::optional<QString> sessionText = session ? std::optional(uuidText(session->rawValue())) : std::nullopt;
        if (const std::optional<MemoryScope> scope = memory->writeScope(record->solutionID(), sessionText, preference)) {
            const bool autonomous = record->metadata && record->metadata->contains(QStringLiteral("automationID"));
            qCInfo(lcRuntime).noquote()
                << QStringLiteral("memory capture queued \u2014 scope=%1 autonomous=%2 replyChars=%3 userTurnChars=%4")
                       .arg(scope->storageKey())
                       .arg(int(autonomous))
                       .arg(prose->size())
                       .arg(userTurn ? userTurn->size() : 0);
            std::shared_ptr<IKnowledgeCuration> curation;
            try {
                curation = m_deps.stores->knowledgeCuration();
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << u"memory capture: no curation service \u2014 " + QString::fromUtf8(error.what());
            }
            if (curation) {
                MemoryScope into = *scope;
                QString reply = *prose;
                std::optional<QString> turn = userTurn;
                co_await curation->recordExchange(std::move(into), std::move(reply), std::move(turn), autonomous);
                if (!self)
                    co_return;
            }
            captured = true;
        }
    }
    if (!captured) {
        qCInfo(lcRuntime).noquote()
            << QStringLiteral("memory capture skipped \u2014 success=%1 summary=%2 prose=%3 worker=%4 session=%5")
                   .arg(int(success))
                   .arg(word(summaryGiven, u"present", u"empty"), word(proseGiven, u"present", u"empty"),
                        word(record.has_value(), u"found", u"missing"),
                        word(record && record->sessionID(), u"ok", u"unset"));
    }
    // Cleared after the waits: a message that came in meanwhile goes with this turn.
    m_lastWorkerProseByID.edit([&](TextByWorker& replies) { replies.remove(worker); });
    m_lastUserTurnByID.edit([&](TextByWorker& turns) { turns.remove(worker); });
}

QCoro::Task<void> MessagingService::promptExternalWorkerExpectingChat(QString text, WorkerID worker)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    const std::shared_ptr<IExternalWorkers> external = m_deps.external.shared();
    if (manager)
        manager->expectTurn(ExpectedTurn::chat(), worker);
    try {
        co_await external->sendPrompt(worker, std::move(text));
    } catch (...) {
        if (manager)
            manager->dropLastExpectedTurn(worker);
        throw;
    }
}

void MessagingService::forget(const WorkerID& worker)
{
    if (m_taskQueueByWorker->contains(worker))
        m_taskQueueByWorker.edit([&](QueueByWorker& queues) { queues.remove(worker); });
    if (m_inlineArtifactTitles->contains(worker))
        m_inlineArtifactTitles.edit([&](ArtifactTitlesByWorker& titles) { titles.remove(worker); });
    if (m_lastWorkerProseByID->contains(worker))
        m_lastWorkerProseByID.edit([&](TextByWorker& prose) { prose.remove(worker); });
    m_artifactTitleCapLogged.remove(worker);
    if (m_autoContinueCount->contains(worker))
        m_autoContinueCount.edit([&](CountByWorker& counts) { counts.remove(worker); });
}

QCoro::Task<std::optional<QString>> MessagingService::forwardVoiceRequest(QPointer<MessagingService> self,
                                                                          WorkerID worker, QString text)
{
    if (!self)
        co_return std::nullopt;
    // The adapter is taken before any suspension and used throughout, even when the worker
    // is replaced meanwhile.
    const IFleet::Adapters& adapters = self->m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        co_return std::nullopt;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    QueuedPrompt prompt{std::move(text), std::nullopt};
    const SendOutcome outcome = co_await self->sendExpectingTurn(worker, adapter, std::move(prompt));
    if (!outcome.failure)
        co_return kVoiceAcknowledgement;
    logVoiceNotSent(worker);
    co_return kVoiceNotSent;
}

MessagingService::VoiceForwarder MessagingService::voiceForwarder()
{
    return [self = QPointer<MessagingService>(this)](WorkerID worker, QString text) {
        return forwardVoiceRequest(self, std::move(worker), std::move(text));
    };
}

void MessagingService::createVoiceRouter()
{
    VoiceRouter::Registry workers = [self = QPointer<MessagingService>(this)]() -> std::optional<QList<Worker>> {
        if (!self || !self->m_deps.stores.isBound())
            return std::nullopt;
        const std::shared_ptr<registry::WorkerRegistry> registry = self->m_deps.stores->registry();
        if (!registry)
            return std::nullopt;
        return registry->snapshot({}, std::nullopt, std::nullopt).workers;
    };
    m_voiceRouter =
        std::make_shared<const VoiceRouter>(std::move(workers), voice::VoiceRouteClassifier::ruleBased(), voiceForwarder());
}

QCoro::Task<std::optional<VoiceReply>> MessagingService::route(VoiceRequest request)
{
    // Held through the await: the request is answered even when the service goes meanwhile.
    const std::shared_ptr<const VoiceRouter> router = m_voiceRouter;
    if (!router)
        co_return std::nullopt;
    co_return co_await router->route(std::move(request));
}

void MessagingService::setChatByWorker(ChatByWorker value)
{
    m_chatByWorker.set(std::move(value));
}

void MessagingService::applyMessagePortability(const QSet<QUuid>& messageIDs, bool portable)
{
    const ChatMessage::Portability portability =
        portable ? ChatMessage::Portability::portable : ChatMessage::Portability::localOnly;
    const auto changes = [&](const ChatMessage& message) {
        return messageIDs.contains(message.id) && message.portability != portability;
    };
    bool any = false;
    for (const QList<ChatMessage>& messages : m_chatByWorker.get())
        any = any || std::any_of(messages.cbegin(), messages.cend(), changes);
    // Nothing to change: the conversations are not touched, so nothing redraws.
    if (!any)
        return;
    m_chatByWorker.edit([&](ChatByWorker& chats) {
        for (QList<ChatMessage>& messages : chats) {
            for (ChatMessage& message : messages) {
                if (messageIDs.contains(message.id))
                    message.portability = portability;
            }
        }
    });
}

} // namespace quillmar::runtime

#include "moc_MessagingService.cpp"
