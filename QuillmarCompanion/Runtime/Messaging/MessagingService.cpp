#include "QuillmarCompanion/Runtime/Messaging/MessagingService.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"

#include <memory>

namespace quillmar::runtime {

namespace {

// The worker only: the request's text is the user's words and stays out of the log.
void logVoiceNotSent(const WorkerID& worker)
{
    qCCritical(lcRuntime).noquote()
        << QStringLiteral("voice: the request could not be sent to worker %1 \u2014 its chat turn was dropped")
               .arg(uuidText(worker.rawValue()));
}

} // namespace

MessagingService::MessagingService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList MessagingService::unboundPorts() const
{
    return unboundNames(m_deps.stores, m_deps.fleet);
}

QCoro::Task<std::optional<QString>> MessagingService::forwardVoiceRequest(QPointer<MessagingService> self,
                                                                          WorkerID worker, QString text)
{
    if (!self)
        co_return std::nullopt;
    // The adapter and the manager are taken before any suspension and used throughout, even
    // when the worker is replaced meanwhile.
    const FleetService::Adapters& adapters = self->m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        co_return std::nullopt;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    const std::shared_ptr<sessions::SessionManager> manager = self->m_deps.stores->sessions();

    // Recorded before the prompt goes out, so the first reply is placed on the chat path.
    if (manager)
        manager->expectTurn(sessions::SessionManager::ExpectedTurn::chat(), worker);
    bool sent = true;
    try {
        co_await adapter->send(std::move(text));
    } catch (...) {
        sent = false;
    }
    if (sent)
        co_return kVoiceAcknowledgement;
    if (manager)
        manager->dropLastExpectedTurn(worker);
    logVoiceNotSent(worker);
    co_return kVoiceNotSent;
}

MessagingService::VoiceForwarder MessagingService::voiceForwarder()
{
    return [self = QPointer<MessagingService>(this)](WorkerID worker, QString text) {
        return forwardVoiceRequest(self, std::move(worker), std::move(text));
    };
}

} // namespace quillmar::runtime
