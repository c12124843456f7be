/*
 * Makes the centre on the first start that finds an identity, wires its callbacks, and only then
 * loads records and resumes channels. The callbacks hold the pairing centre weakly, so the
 * adoption centre does not keep it alive. A start that ends early for want of an identity changes
 * no state.
 */
#include "QuillmarCompanion/Runtime/Hub/WorkerAdoptionBinding.h"

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Supervisors/Adoption/WorkerAdoptionCenter.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar::runtime {

namespace {
constexpr QStringView kRelayWorkersKey = RemoteCloudService::kRelayWorkersKey;
} // namespace

WorkerAdoptionBinding::WorkerAdoptionBinding(Deps deps) : m_deps(std::move(deps)) {}

WorkerAdoptionBinding::~WorkerAdoptionBinding()
{
    // Channels are dropped while the sessions are still bound; the centre itself is destroyed
    // after this body, with the members.
    if (m_center) {
        m_center->dropAllChannels(QStringLiteral("companion stopped"));
        m_center->bindSessions(nullptr);
    }
}

void WorkerAdoptionBinding::setAuthorityPinned(AuthorityPinned handler)
{
    m_authorityPinned = std::move(handler);
    if (m_center)
        m_center->authorityPinned = m_authorityPinned;
}

QCoro::Task<void> WorkerAdoptionBinding::startWorkerAdoption()
{
    if (m_center || m_starting || !m_deps.pairing)
        co_return;
    // Checked before `m_starting` is set, so a start without an identity does not block the next
    // one.
    const std::optional<networking::CompanionIdentity> identity = m_deps.pairing->identity();
    if (!identity) {
        qCInfo(lcRuntime) << "worker adoption: no companion identity yet";
        co_return;
    }
    m_starting = true;
    const Clock& clock = m_deps.clock ? *m_deps.clock : SystemClock::shared();
    auto center = std::make_unique<WorkerAdoptionCenter>(*identity, clock, m_deps.keychainService);
    center->bindSessions(m_deps.sessions);
    if (m_deps.sessionsOwner) {
        WorkerAdoptionCenter* const bound = center.get();
        // The centre is the context object, so the connection ends with it and the raw pointer is
        // not used after its death.
        QObject::connect(m_deps.sessionsOwner, &QObject::destroyed, bound, [bound] { bound->bindSessions(nullptr); });
    }
    // `owned` tells apart two cases in which `owner` is null: no owner was given, and the text is
    // still shown; or the owner has been destroyed, and the text is dropped.
    center->report = [status = m_deps.status, owner = QPointer<QObject>(m_deps.statusOwner),
                      owned = m_deps.statusOwner != nullptr](const QString& text) {
        if (status && (!owned || owner))
            status->setStatusMessage(text);
    };
    center->relayURL = [pairing = std::weak_ptr<IPairingCentre>(m_deps.pairing)]() -> std::optional<QUrl> {
        const std::shared_ptr<IPairingCentre> held = pairing.lock();
        return held ? held->relayURL() : std::nullopt;
    };
    center->accountRootSigningKey =
        [pairing = std::weak_ptr<IPairingCentre>(m_deps.pairing)]() -> QCoro::Task<std::optional<QByteArray>> {
        // The strong reference stays in the coroutine frame, keeping the pairing centre alive
        // until the key arrives.
        const std::shared_ptr<IPairingCentre> held = pairing.lock();
        if (!held)
            co_return std::nullopt;
        std::optional<QByteArray> key = co_await held->accountRootSigningKey();
        co_return key;
    };
    // Copied here once, so hooks set after this point do not change where the centre's lines go.
    center->journal = m_hooks.journal;
    if (m_authorityPinned)
        center->authorityPinned = m_authorityPinned;
    m_center = std::move(center);
    WorkerAdoptionCenter* const made = m_center.get();
    const QList<WorkerTrustStore::Worker> records = co_await made->loadPersistedWorkers();
    qCInfo(lcRuntime) << "worker adoption: started with" << records.size() << "worker records";
    if (m_hooks.started)
        co_await m_hooks.started();
    if (m_deps.defaults && m_deps.defaults->boolValue(kRelayWorkersKey.toString(), false))
        co_await made->resumePersistedChannels();
    m_starting = false;
}

} // namespace quillmar::runtime
