#pragma once
// The hub as the tests and the benchmarks build it, over a folder of their own: user defaults
// in "defaults.ini", Application Support in "support", and the real stores opened there and
// given to the runtime: the event store ("events.sqlite"), the worker registry and the event
// bus over it, and the session manager ("sessions.sqlite"). Whoever uses it adds the owners
// it fakes to `environment()` before composing.

#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include "models/Foundation/UserDefaults.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}
namespace quillmar::registry {
class EventBus;
class WorkerRegistry;
} // namespace quillmar::registry
namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::runtime {
class CompanionRuntime;
class RuntimeStores;
} // namespace quillmar::runtime

namespace quillmar::runtime::tests {

class HubHarness {
public:
    // Over `folder` and `clock`, which outlive it.
    HubHarness(QString folder, const Clock& clock);
    ~HubHarness();
    HubHarness(const HubHarness&) = delete;
    HubHarness& operator=(const HubHarness&) = delete;

    // `name` in the folder.
    [[nodiscard]] QString filePath(const QString& name) const;

    // The runtime's clock and defaults, Application Support in the folder, the catalog
    // endpoint when `catalogEndpoint` is set, and the host's owners of a test that pairs no
    // phone (HostOwnerFakes.h).
    [[nodiscard]] Environment environment();
    // A runtime composed over `environment()` as it is, its start-up not run.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> compose();

    // What `openStores` gives the runtime besides the registry and the bus, which it always
    // gives: the event store itself, the session manager.
    struct Stores {
        bool eventStore = true;
        bool sessions = true;
    };

    // Opens the stores in the folder (the event store and the registry over it always) and
    // gives them to `stores`.
    void openStores(RuntimeStores& stores, Stores which);
    void openStores(RuntimeStores& stores);

    const QString folder;
    const Clock& clock;
    std::unique_ptr<UserDefaults> defaults;
    // The registry's machine and the sessions' authority: the same on every run.
    QUuid machineID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000aa"));
    QString machineName = QStringLiteral("desk");
    QUuid sessionAuthority = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000bb"));
    // The catalog endpoint `environment()` gives the runtime; none: the deployment's own. The
    // benchmarks that reach no network give the empty text.
    std::optional<QString> catalogEndpoint;

    // What `openStores` opened.
    std::optional<eventstore::EventStore> store;
    std::shared_ptr<registry::WorkerRegistry> registry;
    std::shared_ptr<registry::EventBus> bus;
    std::shared_ptr<sessions::SessionManager> sessions;
};

} // namespace quillmar::runtime::tests
