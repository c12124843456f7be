/*
 * Composes a complete runtime hub for one test and feeds it the records that the workers panel
 * shows. The constructor fixes the clock, opens an event store, and builds the registry and the
 * bus on that same store before handing them to the hub's stores. The static builders just return
 * values for the test to place. list() and troubled() push state through the registry and the
 * fleet service, so views see it by the route the hub provides. RecordingUrlHandler stands apart
 * from the hub and catches links that would otherwise leave the test process.
 */
#pragma once
// A real runtime hub composed over temporary stores with an open event store, worker registry
// and session manager; the design system's environment on the hub's manual clock; and the
// records the workers panel's tests put into the hub through its services' own operations.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Snapshot/RegistrySnapshot.h"
#include "models/Workers/Worker.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>

namespace quillmar::workerviews::tests {

// The hub's clock is set to this instant and troubled() stamps its event with it, so such an event
// has an age of zero until a test moves the clock.
inline const Date kPanelNow = Date::fromUnixSeconds(1'773'230'400);

// Member order matters: hub comes first because runtime is composed from it and environment takes
// its clock. Destruction runs in reverse, so both are gone before the hub.
struct WorkersPanelFixture {
    runtime::tests::RuntimeFixture hub;
    std::unique_ptr<runtime::CompanionRuntime> runtime = hub.compose();
    // No bus connection is registered under this name here, and Qt then gives a disconnected
    // object, which keeps the test off the desktop's real buses.
    ui::QMEnvironment environment{QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                  hub.clock};
    std::shared_ptr<registry::WorkerRegistry> registry;

    WorkersPanelFixture()
    {
        environment.setAnimationScale(0);
        hub.clock.set(kPanelNow);
        // Opened first, since the registry and the bus are both constructed from it.
        const eventstore::EventStore store = quillmar::tests::runTask(
            eventstore::EventStore::open(hub.folder.filePath(QStringLiteral("events.sqlite"))));
        Machine machine;
        machine.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa"));
        machine.name = QStringLiteral("desk");
        registry = quillmar::tests::runTask(registry::WorkerRegistry::open(machine, store, hub.clock));
        // The hub gets the same registry object that the fixture keeps, so what list() upserts is
        // there when the fleet service syncs.
        runtime->stores().setRegistry(registry);
        runtime->stores().setBus(std::make_shared<registry::EventBus>(store));
        runtime->stores().setStore(store);
        runtime->stores().setSessions(quillmar::tests::runTask(sessions::SessionManager::open(
            hub.folder.filePath(QStringLiteral("sessions.sqlite")),
            QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000bb")))));
    }

    // The seed becomes the last twelve digits of the id, padded with zeros: 42 ends in
    // 000000000042. Workers in one list need different seeds, because two calls with the default
    // give the same id.
    [[nodiscard]] static Worker worker(const QString& name, int seed = 1)
    {
        Worker out;
        out.id = WorkerID(QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(seed, 12, 10, QChar(u'0'))));
        out.name = name;
        out.status = WorkerStatus::working;
        out.runtime = QStringLiteral("local");
        out.machineID = QUuid::fromString(QStringLiteral("1a2b3c4d-0000-4000-8000-000000000001"));
        return out;
    }

    // The workers into the registry, and the snapshot applied to the views' mirror.
    void list(const QList<Worker>& workers)
    {
        // The upserts must precede the sync, which carries them to the mirror. Nothing is removed
        // here, so workers from an earlier call stay in the registry.
        for (const Worker& w : workers)
            registry->upsertWorker(w);
        EXPECT_TRUE(quillmar::tests::runWithin(runtime->fleet().syncRegistry(false)));
    }

    // The conversation id is the worker's own id, which ties the message to that worker. Nothing
    // is stored. Each call without an id makes a fresh one; pass an id to build the same message
    // twice.
    [[nodiscard]] static ChatMessage chat(const Worker& worker, const QString& text, double at, bool fromWorker,
                                          QUuid id = QUuid::createUuid())
    {
        ChatMessage message;
        message.id = id;
        message.conversationID = worker.id.rawValue();
        message.author = fromWorker ? ChatMessage::Author::worker(worker.id) : ChatMessage::Author::user(DeviceID{});
        message.body = ChatMessage::Body::text(text);
        message.sentAt = Date::fromUnixSeconds(at);
        return message;
    }

    [[nodiscard]] static WorkerEvent finished(const Worker& worker, std::optional<QString> summary, double at,
                                              QUuid id = QUuid::createUuid())
    {
        WorkerEvent event;
        event.id = id;
        event.workerID = worker.id;
        event.kind = WorkerEventKind::finishedTask(true, std::move(summary));
        event.timestamp = Date::fromUnixSeconds(at);
        return event;
    }

    // The worker's error event, at the panels' now, as the only recent event.
    void troubled(const Worker& worker, const QString& message)
    {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = worker.id;
        event.kind = WorkerEventKind::error(message);
        event.timestamp = kPanelNow;
        runtime->fleet().setRecentEvents({event});
    }
};

// Records every URL the desktop is asked to open, whatever its scheme.
class RecordingUrlHandler final : public QObject {
    Q_OBJECT
public:
    // Qt finds the slot by its name, so open must remain an invokable slot. Handlers are
    // process-wide, one per scheme: keep a single recorder alive at a time.
    RecordingUrlHandler()
    {
        for (const QString& scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~RecordingUrlHandler() override
    {
        for (const QString& scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    static QStringList schemes()
    {
        // Constructor and destructor share this list, so whatever is registered is also unset. A
        // URL of another scheme does not reach opened.
        return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("javascript")};
    }
};

} // namespace quillmar::workerviews::tests
