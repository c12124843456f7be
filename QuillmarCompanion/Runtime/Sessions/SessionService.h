#pragma once
// The runtime's side of the user's sessions after a restart: brings the session manager's
// reloaded sessions, runs and chat together with the workers the directory still lists.
// Main thread only; holds no state of its own.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IHeldSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IRecoveryHelpers.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QStringList>

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

class FleetService;
class MessagingService;
class RuntimeStores;

class SessionService final : public QObject, public ISessionSearch {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<RuntimeStores> stores{QStringLiteral("SessionService.stores")};
        LateBound<FleetService> fleet{QStringLiteral("SessionService.fleet")};
        LateBound<MessagingService> messaging{QStringLiteral("SessionService.messaging")};
        LateBound<IIdentity> identity{QStringLiteral("SessionService.identity")};
        LateBound<IRecoveryHelpers> recovery{QStringLiteral("SessionService.recovery")};
        LateBound<IHeldSessions> heldSessions{QStringLiteral("SessionService.heldSessions")};
        LateBound<ISquads> squads{QStringLiteral("SessionService.squads")};
    };

    // Chat messages restored per worker: the newest ones, oldest first.
    static constexpr qint64 kRestoredMessagesPerWorker = 200;

    explicit SessionService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Once per start: files the listed workers into sessions, refills the container index and
    // the chat, then settles every open run this Mac is the writer of (reattach, replay, ask
    // the user or close). Without a session manager or a registry nothing happens. Every step
    // it cannot take is skipped; it never throws. Sends nothing to paired devices.
    [[nodiscard]] QCoro::Task<void> recoverSessions();

    // The most hits one search answers; a limit outside 1...50 is clamped.
    static constexpr qint64 kSearchLimit = 50;

    // Full-text search of the stored conversations, each hit labelled with its session's name
    // as the session list has it (the later entry of a name listed twice), else the session's
    // UUID text. No hits without a session manager or when the store fails.
    QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) override;

    // The registry change of adopted workers: stores each in order. Always a change.
    static bool upsertRecoveredWorkers(const QList<Worker>& workers, registry::WorkerRegistry& registry);

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
