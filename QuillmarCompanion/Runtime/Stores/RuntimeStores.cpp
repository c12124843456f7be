/*
 * Holds the four start-up stores in tracked slots whose callbacks emit the matching change
 * signals, and builds the catalog mirror and the curation service on first request through
 * factories reached by late-bound ports. Those two are cached in members, so their settings and
 * folders are read at creation only. The folder paths all grow from one base folder, which is
 * chosen anew at every call. Publishing first takes the bus out of its slot and answers with
 * nothing when there is none.
 */
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"


namespace quillmar::runtime {

namespace {

const QString kSolutionKnowledgeFolder = QStringLiteral("Quillmar/SolutionKnowledge");
const QString kHermesProfilesFolder = QStringLiteral("Quillmar/HermesProfiles");
const QString kCatalogCacheFolder = QStringLiteral("Quillmar");

} // namespace

RuntimeStores::RuntimeStores(Deps deps, QObject* parent)
    : QObject(parent),
      m_deps(std::move(deps)),
      m_store([this] { Q_EMIT storeChanged(); }),
      m_bus([this] { Q_EMIT busChanged(); }),
      m_registry([this] { Q_EMIT registryChanged(); }),
      m_sessions([this] { Q_EMIT sessionsChanged(); })
{}

RuntimeStores::~RuntimeStores() = default;

// Covers the late-bound ports only; plain members of `Deps`, such as `temporaryFolder`, are not
// checked here.
QStringList RuntimeStores::unboundPorts() const
{
    return unboundNames(m_deps.catalogMirrors, m_deps.knowledgeCuration, m_deps.status);
}

QString RuntimeStores::baseFolder() const
{
    if (!m_deps.applicationSupport.isEmpty())
        return m_deps.applicationSupport;
    // Asked for only when there is no Application Support folder, so a `PathError` from it can
    // reach callers in that case alone.
    return m_deps.temporaryFolder();
}

QString RuntimeStores::solutionKnowledgeFolder() const
{
    return baseFolder() + u'/' + kSolutionKnowledgeFolder;
}

const std::shared_ptr<ICatalogMirror>& RuntimeStores::catalog()
{
    if (m_catalog)
        return m_catalog;
    ICatalogMirrorFactory& factory = m_deps.catalogMirrors.get();
    CatalogMirrorSetup setup;
    // The trimmed text is also what the mirror is given, so stray spaces around a configured
    // endpoint do not reach it.
    const QString configured = m_deps.basics.defaults.stringValue(kCatalogEndpointKey.toString()).trimmed();
    setup.endpoint = configured.isEmpty() ? m_deps.defaultCatalogEndpoint : configured;
    setup.cacheFolder = baseFolder() + u'/' + kCatalogCacheFolder;
    // The member is set only once `make` has returned: if the base folder or the factory throws,
    // it stays empty and the next call tries again. A mirror already made is kept even when the
    // setting changes later.
    m_catalog = factory.make(setup);
    return m_catalog;
}

const std::shared_ptr<IKnowledgeCuration>& RuntimeStores::knowledgeCuration()
{
    if (m_knowledgeCuration)
        return m_knowledgeCuration;
    IKnowledgeCurationFactory& factory = m_deps.knowledgeCuration.get();
    KnowledgeCurationSetup setup;
    setup.storeParent = baseFolder() + u'/' + kSolutionKnowledgeFolder;
    m_knowledgeCuration = factory.make(setup);
    return m_knowledgeCuration;
}

QString RuntimeStores::hermesProfilesDirectory() const
{
    return baseFolder() + u'/' + kHermesProfilesFolder;
}

QCoro::Task<std::optional<WorkerEvent>> RuntimeStores::publishEvent(WorkerEvent event)
{
    // The bus of the moment of publishing; the stores may be gone when it answers.
    const std::shared_ptr<registry::EventBus> bus = m_bus.get();
    if (!bus)
        co_return std::nullopt;
    co_return co_await bus->publish(std::move(event));
}

QCoro::Task<std::optional<WorkerEvent>> RuntimeStores::publishNew(WorkerID worker, WorkerEventKind kind, Date at)
{
    // The local shared pointer keeps this bus alive across the await, even if the slot is given
    // another one meanwhile.
    const std::shared_ptr<registry::EventBus> bus = m_bus.get();
    if (!bus)
        co_return std::nullopt;
    // Each call draws a fresh random id, so publishing the same fact twice makes two distinct
    // events. The event names no task.
    WorkerEvent event{
        .id = randomUuid(),
        .workerID = std::move(worker),
        .taskID = std::nullopt,
        .kind = std::move(kind),
        .timestamp = at,
        .ordinal = 0,
    };
    co_return co_await bus->publish(std::move(event));
}

} // namespace quillmar::runtime

#include "moc_RuntimeStores.cpp"
