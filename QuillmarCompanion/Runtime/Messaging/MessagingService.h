#pragma once
// The conversations with workers as the runtime keeps them: each worker's chat, shown in the
// views; the user's messages carried to the worker they are addressed to, or kept in its
// prompt queue while it is busy or its runtime has not reconnected; the exchange of each
// finished turn handed to memory curation; and the phone's spoken requests, through the voice
// router it makes at start-up, the ones for an agent handed to the worker as a chat turn. At a turn's end, a worker whose job still misses required
// deliverables is nudged to finish them (twice at most), and a finished plan step hands the
// session on to the next step's worker. Main thread only; every property announces its
// changes, an in-place edit once around the edit.
//
// No text of a message reaches a log line, and no worker name but the plan hand-off's (the
// finished step's worker and the next step): ids and counts only.

#include "QuillmarCompanion/Runtime/Ports/IMessagePortability.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IExternalWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/IInlineArtifacts.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IRestoredChats.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/IStartupMessaging.h"
#include "QuillmarCompanion/Runtime/Ports/ITagSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IVoiceRouter.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IFleet;
class IAgentAdapter;
class RuntimeStores;
class IParkedBoxes;
class IStatusLine;
class VoiceRouter;

// A prompt that waits for its worker: the text as it will be sent, and the work task it belongs
// to (none for a user's message).
struct QueuedPrompt {
    QString text;
    std::optional<WorkTaskID> taskID;
    friend bool operator==(const QueuedPrompt&, const QueuedPrompt&) = default;
};

class MessagingService final : public QObject,
                               public IWorkerMessaging,
                               public IWorkerState,
                               public IRestoredChats,
                               public IInlineArtifacts,
                               public IStartupMessaging,
                               public IVoiceRouter,
                               public IMessagePortability {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("MessagingService.stores")};
        LateBound<IFleet> fleet{QStringLiteral("MessagingService.fleet")};
        LateBound<IStatusLine> status{QStringLiteral("MessagingService.status")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("MessagingService.broadcaster")};
        // Parked containers woken, and whether a box without a runtime still exists.
        LateBound<IParkedBoxes> sandbox{QStringLiteral("MessagingService.sandbox")};
        LateBound<ITagSessions> tags{QStringLiteral("MessagingService.tags")};
        LateBound<IMemoryPolicy> memory{QStringLiteral("MessagingService.memory")};
        LateBound<IExternalWorkers> external{QStringLiteral("MessagingService.external")};
        // The crews a lead waits for, and the container start of a plan's next step.
        LateBound<ISquads> squads{QStringLiteral("MessagingService.squads")};
        LateBound<ISandboxSpawn> sandboxSpawn{QStringLiteral("MessagingService.sandboxSpawn")};
        // Where the case workspaces ("Quillmar/Workspaces") and the staging root live.
        QString applicationSupport = {};
    };

    using ChatByWorker = QHash<WorkerID, QList<ChatMessage>>;
    using QueueByWorker = QHash<WorkerID, QList<QueuedPrompt>>;
    using TextByWorker = QHash<WorkerID, QString>;
    // Artifact title to its length, per worker.
    using ArtifactTitlesByWorker = QHash<WorkerID, QHash<QString, qint64>>;
    using CountByWorker = QHash<WorkerID, qint64>;
    using TextByName = QHash<QString, QString>;
    using SessionByName = QHash<QString, WorkSessionID>;
    // What the voice router calls to hand a spoken request to a worker.
    using VoiceForwarder = std::function<QCoro::Task<std::optional<QString>>(WorkerID, QString)>;

    static inline const QString kVoiceAcknowledgement = QStringLiteral("On it \u2014 the reply will arrive in the chat.");
    static inline const QString kVoiceNotSent =
        QStringLiteral("That worker couldn\u2019t take the request \u2014 nothing was sent.");
    // The refusal for a worker that can take no message.
    static inline const QString kNotRunning =
        QStringLiteral("This worker isn\u2019t running \u2014 its session ended, so it can\u2019t pick up new messages. "
                       "Start a new worker to keep going.");
    // The nudges a worker gets in its life.
    static constexpr qint64 kNudgeBudget = 2;
    // The staged plan and the metadata key of its digest as the step's worker was started with.
    static constexpr QStringView kPlanFileName = u"_plan.json";
    static constexpr QStringView kPlanDigestKey = u"planDigest";
    // The most kept of a worker's chat, and of the user's last turn.
    static constexpr qsizetype kChatLimit = 200;
    static constexpr qsizetype kTurnLimit = 4000;
    // The most kept of a worker's last prose, for display: the whole reply goes out with
    // `workerReplied`.
    static constexpr qsizetype kProseLimit = 4000;
    // The most artifact titles kept per worker; a kept title's length still rises.
    static constexpr qsizetype kArtifactTitleLimit = 512;

    explicit MessagingService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const ChatByWorker& chatByWorker() const { return m_chatByWorker.get(); }
    // Compares the whole old and new chat: defined in MessagingService.cpp, so that comparison
    // is built once there, not in every source that includes this header.
    void setChatByWorker(ChatByWorker value);
    template <typename Edit>
    void editChatByWorker(Edit&& edit) { m_chatByWorker.edit(std::forward<Edit>(edit)); }
    void restoreChat(const WorkerID& worker, QList<ChatMessage> messages) override
    {
        m_chatByWorker.edit([&](ChatByWorker& chat) { chat.insert(worker, std::move(messages)); });
    }
    void applyMessagePortability(const QSet<QUuid>& messageIDs, bool portable) override;

    [[nodiscard]] const QueueByWorker& taskQueueByWorker() const { return m_taskQueueByWorker.get(); }
    template <typename Edit>
    void editTaskQueueByWorker(Edit&& edit) { m_taskQueueByWorker.edit(std::forward<Edit>(edit)); }
    [[nodiscard]] const TextByWorker& lastUserTurnByID() const { return m_lastUserTurnByID.get(); }
    [[nodiscard]] const TextByWorker& lastWorkerProseByID() const { return m_lastWorkerProseByID.get(); }
    template <typename Edit>
    void editLastWorkerProseByID(Edit&& edit) { m_lastWorkerProseByID.edit(std::forward<Edit>(edit)); }
    [[nodiscard]] const ArtifactTitlesByWorker& inlineArtifactTitlesByID() const override
    {
        return m_inlineArtifactTitles.get();
    }
    template <typename Edit>
    void editInlineArtifactTitlesByID(Edit&& edit) { m_inlineArtifactTitles.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const CountByWorker& autoContinueCountByID() const { return m_autoContinueCount.get(); }
    // The case a worker started for a plan step joins, its step, and the SHA-256 (lower-case
    // hex) of the plan staged for it, by worker name, until its registration takes them.
    [[nodiscard]] const SessionByName& pendingSessionByName() const { return m_pendingSessionByName.get(); }
    [[nodiscard]] const TextByName& pendingPlanStepByName() const { return m_pendingPlanStepByName.get(); }
    [[nodiscard]] const TextByName& pendingPlanDigestByName() const { return m_pendingPlanDigestByName.get(); }
    // A worker being started under `name` joins `session` when it registers.
    void setPendingSession(const QString& name, const WorkSessionID& session)
    {
        m_pendingSessionByName.edit([&](SessionByName& byName) { byName.insert(name, session); });
    }
    // The registering worker's case, step and plan digest, removed; none when there is none
    // (nothing is announced then).
    std::optional<WorkSessionID> takePendingSession(const QString& name)
    {
        if (!m_pendingSessionByName->contains(name))
            return std::nullopt;
        std::optional<WorkSessionID> session;
        m_pendingSessionByName.edit([&](SessionByName& byName) { session = byName.take(name); });
        return session;
    }
    std::optional<QString> takePendingPlanStep(const QString& name)
    {
        if (!m_pendingPlanStepByName->contains(name))
            return std::nullopt;
        std::optional<QString> step;
        m_pendingPlanStepByName.edit([&](TextByName& byName) { step = byName.take(name); });
        return step;
    }
    std::optional<QString> takePendingPlanDigest(const QString& name)
    {
        if (!m_pendingPlanDigestByName->contains(name))
            return std::nullopt;
        std::optional<QString> digest;
        m_pendingPlanDigestByName.edit([&](TextByName& byName) { digest = byName.take(name); });
        return digest;
    }
    // The lower-cased titles of the worker's inline artifacts.
    [[nodiscard]] QSet<QString> inlineArtifactTitleSet(const WorkerID& worker) const;

    // The end of a successful turn of a contract job that still misses required deliverables:
    // the worker is nudged to finish them, at most `kNudgeBudget` times in its life. True when
    // a nudge went out (also when sending it failed); the chain then ends for this turn.
    QCoro::Task<bool> autoContinueIfIncomplete(WorkerID worker, bool success, std::optional<QString> summary);
    // True while the lead's crew has not finished reporting into the lead's inbox.
    QCoro::Task<bool> leadsUnfinishedCrew(WorkerID worker, QString inbox);
    // The end of a turn of a plan step's worker: when its step is complete, the next step's
    // inbox is staged and its worker started in a container. True when a next step started.
    QCoro::Task<bool> advancePlan(WorkerID worker, bool success, std::optional<QString> summary);
    // The nudge that lists the missing deliverables by label.
    [[nodiscard]] static QString nudgeText(const QStringList& labels);

    // A user's message to the worker of its conversation: kept in the chat, then sent to the
    // worker's runtime, queued while the worker is busy or its box waits for the runtime to
    // reconnect, handed to a tagged session, or refused with a `finishedTask` event. A message
    // whose id the chat already holds goes no further. Never throws.
    QCoro::Task<void> sendToWorker(ChatMessage message) override;
    QCoro::Task<bool> appendChat(ChatMessage message) override;
    // A worker's message: its inline artifacts' titles and its last prose noted, then kept in
    // its chat and sent to the paired phones. Every author and body is kept and sent.
    QCoro::Task<void> recordWorkerChat(ChatMessage message) override;
    // Sends the oldest queued prompt when the worker's runtime is attached; one that could not
    // be sent goes back to the head of the queue. Never throws.
    QCoro::Task<void> deliverNextQueuedPrompt(WorkerID worker) override;
    // Hands the finished turn's exchange (the summary, else the worker's last prose, and the
    // user's last turn) to memory curation when the turn succeeded and the worker's memory
    // has a notebook to write to; both entries are cleared whatever happened.
    QCoro::Task<void> captureTurnMemory(WorkerID worker, bool success, std::optional<QString> summary);
    // Prompts a worker behind the ingest gateway, its reply expected as a chat turn; a failed
    // send withdraws that expectation and is rethrown.
    QCoro::Task<void> promptExternalWorkerExpectingChat(QString text, WorkerID worker);

    // Removal: the worker's queue, last prose, artifact titles and nudge count go.
    void forget(const WorkerID& worker) override;
    QCoro::Task<void> releaseContainer(QString) override { co_return; }

    // Puts the text to the worker's attached runtime as a chat turn and answers the sentence
    // said back to the user: none when the service is gone or the worker has no attached
    // runtime; the acknowledgement once the prompt was sent; when it could not be sent, the
    // expected chat turn is dropped again and the user is told nothing was sent.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> forwardVoiceRequest(QPointer<MessagingService> self,
                                                                                 WorkerID worker, QString text);
    // The forward operation for the voice router, holding this service weakly.
    [[nodiscard]] VoiceForwarder voiceForwarder();
    // Start-up step 13: the voice router over the registry's workers, the rule-based route
    // classifier and `voiceForwarder`.
    void createVoiceRouter() override;
    // The router's reply once step 13 made it; none before.
    [[nodiscard]] QCoro::Task<std::optional<VoiceReply>> route(VoiceRequest request) override;

Q_SIGNALS:
    void chatByWorkerChanged();
    void taskQueueByWorkerChanged();
    void lastUserTurnByIDChanged();
    void lastWorkerProseByIDChanged();
    // A worker's reply, whole and trimmed, as it is recorded (an automation's result block may
    // lie past the display's cut).
    void workerReplied(const WorkerID& worker, const QString& reply);
    void inlineArtifactTitlesByIDChanged();
    void autoContinueCountByIDChanged();
    void pendingSessionByNameChanged();
    void pendingPlanStepByNameChanged();
    void pendingPlanDigestByNameChanged();

private:
    // The messages of workers not yet filed into a case (a box's first answer can come before
    // its filing), recorded in the session store once the directory lists the worker's case.
    void recordHeldChats();
    QHash<WorkerID, QList<ChatMessage>> m_unrecordedChat;

    // What a send ended with: its failure, or none.
    struct SendOutcome {
        std::exception_ptr failure;
    };
    // Sends the prompt with its turn expected; a failed send withdraws the turn again.
    QCoro::Task<SendOutcome> sendExpectingTurn(WorkerID worker, std::shared_ptr<IAgentAdapter> adapter,
                                                      QueuedPrompt prompt);
    // Sends; a prompt that could not be sent goes to the head of the queue, and the user is
    // told on the status line.
    QCoro::Task<bool> sendOrRequeue(WorkerID worker, std::shared_ptr<IAgentAdapter> adapter, QueuedPrompt prompt);
    // Appends to the worker's queue; its length after.
    qsizetype enqueue(const WorkerID& worker, QueuedPrompt prompt, bool atHead = false);
    QCoro::Task<void> publish(WorkerID worker, WorkerEventKind kind);
    // `text` in the worker's conversation as the worker's message, and to the phones.
    QCoro::Task<void> sayFromWorker(WorkerID worker, QString text);
    // The message kept in its worker's chat, then sent to the phones.
    QCoro::Task<void> keepAndBroadcast(ChatMessage message);
    [[nodiscard]] std::optional<Worker> listed(const WorkerID& worker) const;

    Deps m_deps;
    Tracked<ChatByWorker> m_chatByWorker{[this] { Q_EMIT chatByWorkerChanged(); }};
    Tracked<QueueByWorker> m_taskQueueByWorker{[this] { Q_EMIT taskQueueByWorkerChanged(); }};
    Tracked<TextByWorker> m_lastUserTurnByID{[this] { Q_EMIT lastUserTurnByIDChanged(); }};
    Tracked<TextByWorker> m_lastWorkerProseByID{[this] { Q_EMIT lastWorkerProseByIDChanged(); }};
    Tracked<ArtifactTitlesByWorker> m_inlineArtifactTitles{[this] { Q_EMIT inlineArtifactTitlesByIDChanged(); }};
    Tracked<CountByWorker> m_autoContinueCount{[this] { Q_EMIT autoContinueCountByIDChanged(); }};
    Tracked<SessionByName> m_pendingSessionByName{[this] { Q_EMIT pendingSessionByNameChanged(); }};
    Tracked<TextByName> m_pendingPlanStepByName{[this] { Q_EMIT pendingPlanStepByNameChanged(); }};
    Tracked<TextByName> m_pendingPlanDigestByName{[this] { Q_EMIT pendingPlanDigestByNameChanged(); }};
    // The workers whose artifact titles reached the limit, told once in the log.
    QSet<WorkerID> m_artifactTitleCapLogged;
    std::shared_ptr<const VoiceRouter> m_voiceRouter;
};

} // namespace quillmar::runtime
