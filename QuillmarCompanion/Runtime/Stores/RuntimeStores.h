#pragma once
// The stores the runtime holds: the audit event store, the event bus, the worker registry and
// the session manager (absent until start-up opens them; every assignment is announced, the
// same object again included), and two stores created on first use and then kept: the
// catalog mirror and the knowledge curation service.
//
// The lazy stores live under the user's Application Support folder; when the system lists
// none, the product's private temporary folder (mode 0700, owner checked) stands in, never
// the shared temporary folder itself. Events reach the bus through the stores: they are the
// runtime's one event publisher. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IEventPublisher.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusSink.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/EventStore/EventStore.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::registry {
class EventBus;
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::sessions {
class SessionManager;
} // namespace quillmar::sessions

namespace quillmar::runtime {

class RuntimeStores final : public QObject, public IEventPublisher {
    Q_OBJECT
public:
    // The user-defaults key of the catalog endpoint.
    static constexpr QStringView kCatalogEndpointKey = u"QUILLMAR_CATALOG_URL";

    struct Deps {
        ServiceBasics basics;
        // The Application Support folder; empty when the system lists none.
        QString applicationSupport;
        // The folder that stands in for it; may throw `PathError`.
        std::function<QString()> temporaryFolder;
        // The catalog endpoint used when the setting is blank.
        QString defaultCatalogEndpoint;
        LateBound<ICatalogMirrorFactory> catalogMirrors{QStringLiteral("RuntimeStores.catalogMirrors")};
        LateBound<IKnowledgeCurationFactory> knowledgeCuration{QStringLiteral("RuntimeStores.knowledgeCuration")};
        LateBound<IStatusSink> status{QStringLiteral("RuntimeStores.status")};
    };

    explicit RuntimeStores(Deps deps, QObject* parent = nullptr);
    ~RuntimeStores() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] const std::optional<eventstore::EventStore>& store() const { return m_store.get(); }
    void setStore(std::optional<eventstore::EventStore> store) { m_store.set(std::move(store)); }
    [[nodiscard]] const std::shared_ptr<registry::EventBus>& bus() const { return m_bus.get(); }
    void setBus(std::shared_ptr<registry::EventBus> bus) { m_bus.set(std::move(bus)); }
    [[nodiscard]] const std::shared_ptr<registry::WorkerRegistry>& registry() const { return m_registry.get(); }
    void setRegistry(std::shared_ptr<registry::WorkerRegistry> registry) { m_registry.set(std::move(registry)); }
    [[nodiscard]] const std::shared_ptr<sessions::SessionManager>& sessions() const { return m_sessions.get(); }
    void setSessions(std::shared_ptr<sessions::SessionManager> sessions) { m_sessions.set(std::move(sessions)); }

    [[nodiscard]] QCoro::Task<std::optional<WorkerEvent>> publishEvent(WorkerEvent event) override;
    [[nodiscard]] QCoro::Task<std::optional<WorkerEvent>> publishNew(WorkerID worker, WorkerEventKind kind,
                                                                   Date at) override;

    // The folder the solution knowledge store opens on: "<base>/Quillmar/SolutionKnowledge", computed on every call and not created. Throws
    // `PathError` when no base folder can be found.
    [[nodiscard]] QString solutionKnowledgeFolder() const;
    // The catalog mirror, created on the first read with its cache in "<base>/Quillmar"
    // (not created here) and the endpoint from "QUILLMAR_CATALOG_URL" when that is not
    // blank after trimming, else the built-in endpoint. Throws `PathError` when no base
    // folder can be found.
    [[nodiscard]] const std::shared_ptr<ICatalogMirror>& catalog();
    // The curation service, created on the first read over "<base>/Quillmar/SolutionKnowledge"
    // (not created here). Throws `PathError` when no base folder can be found.
    [[nodiscard]] const std::shared_ptr<IKnowledgeCuration>& knowledgeCuration();
    // "<base>/Quillmar/HermesProfiles", computed on every call and not created. Throws
    // `PathError` when no base folder can be found.
    [[nodiscard]] QString hermesProfilesDirectory() const;

Q_SIGNALS:
    void storeChanged();
    void busChanged();
    void registryChanged();
    void sessionsChanged();

private:
    // Application Support, or the private temporary folder when there is none.
    [[nodiscard]] QString baseFolder() const;

    Deps m_deps;
    TrackedRef<std::optional<eventstore::EventStore>> m_store;
    TrackedRef<std::shared_ptr<registry::EventBus>> m_bus;
    TrackedRef<std::shared_ptr<registry::WorkerRegistry>> m_registry;
    TrackedRef<std::shared_ptr<sessions::SessionManager>> m_sessions;

    std::shared_ptr<ICatalogMirror> m_catalog;
    std::shared_ptr<IKnowledgeCuration> m_knowledgeCuration;
};

} // namespace quillmar::runtime
