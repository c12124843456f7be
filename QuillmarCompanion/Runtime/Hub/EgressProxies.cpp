/*
 * Puts the adapters' egress proxy behind the runtime's port, turning its audit events and worker
 * registrations from one side's types into the other's.
 */
#include "QuillmarCompanion/Runtime/Hub/EgressProxies.h"

#include "adapters/Egress/EgressProxy.h"

namespace quillmar::runtime {
namespace {

class EgressProxyPort final : public IEgressProxy {
public:
    void setOnAudit(Audit audit) override
    {
        // The wrapper is installed even for an empty callback, so the check inside it is what lets
        // a caller pass none.
        m_proxy.setOnAudit([audit = std::move(audit)](const egressproxy::EgressProxy::AuditEvent& event) {
            if (audit)
                audit(EgressAuditEvent{event.workerName, event.host, event.allowed, event.reason});
        });
    }

    QCoro::Task<quint16> start(QString host, std::optional<quint16> preferred) override
    {
        // QCoro tasks start eagerly and nothing suspends here, so the proxy's start has already
        // run when the caller receives the task.
        co_return m_proxy.start(host, preferred);
    }

    void registerWorker(const QString& token, const QString& workerName, const egress::EgressPolicy& policy,
                        const QList<egress::PinnedEndpoint>& pinned) override
    {
        egressproxy::EgressProxy::Registration registration{workerName, policy};
        registration.pinned = pinned;
        m_proxy.registerToken(token, std::move(registration));
    }

    void unregisterWorker(const QString& token) override { m_proxy.unregisterToken(token); }

    void stop() override { m_proxy.stop(); }

private:
    egressproxy::EgressProxy m_proxy;
};

} // namespace

std::shared_ptr<IEgressProxy> EgressProxies::create()
{
    return std::make_shared<EgressProxyPort>();
}

} // namespace quillmar::runtime
