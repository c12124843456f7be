/*
 * Puts the runtime's ingest port in front of an external runtime gateway, turning the port's
 * grants, adoption receipts and callbacks into the gateway's own types and back. Beside that
 * forwarding, the port keeps which worker each name last registered as, and which name each worker
 * token was minted for. A registration writes the first record, and liveness checks and ID
 * resolution read it. Revoking a worker token uses the second record to clear the first. Folder
 * lookup for host requests is passed in as a function, and a helper here works it out from a
 * worker directory.
 */
#include "QuillmarCompanion/Runtime/Hub/IngestGateways.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoptedSessions.h"

#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/ChatMessage.h"

#include <QHash>

#include <mutex>

namespace quillmar::runtime {
namespace {

ingest::IngestTokenGrant adapterGrantOf(const IngestTokenGrant& grant)
{
    switch (grant.kind) {
    case IngestTokenGrant::Kind::gateway:
        return ingest::IngestTokenGrant::gateway();
    case IngestTokenGrant::Kind::worker:
        return ingest::IngestTokenGrant::worker(grant.workerName);
    case IngestTokenGrant::Kind::capability:
        return ingest::IngestTokenGrant::capability(grant.workerName);
    }
    // Reached only when the kind holds a value outside the three enumerators; such a grant becomes
    // a capability grant for its worker name, not a gateway one.
    return ingest::IngestTokenGrant::capability(grant.workerName);
}

// The worker each name last registered as, for the liveness of a name. Written on the
// gateway's thread, read on the main thread (the same in the runtime), so behind a mutex.
class IngestRegisteredNames {
public:
    // Inserting replaces the earlier entry, so a name maps to the worker of its latest
    // registration only.
    void note(const QString& name, const WorkerID& worker)
    {
        const std::scoped_lock lock(m_mutex);
        m_byName.insert(name, worker);
    }
    [[nodiscard]] std::optional<WorkerID> find(const QString& name) const
    {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_byName.constFind(name);
        if (found == m_byName.cend())
            return std::nullopt;
        // Copied out while the lock is held, so the caller keeps no reference into a hash another
        // thread may change.
        return *found;
    }
    void forget(const QString& name)
    {
        const std::scoped_lock lock(m_mutex);
        m_byName.remove(name);
    }

private:
    mutable std::mutex m_mutex;
    QHash<QString, WorkerID> m_byName;
};

// The fields are filled by position, so their order must follow the adapter's struct: worker ID,
// session token, worker name.
ingest::ExternalRuntimeGateway::AdoptedSession receiptOf(const AdoptedSession& session)
{
    return {session.workerID, session.sessionToken, session.workerName};
}

// One object serves as both the gateway port and the adopted-session port, so both views share the
// same gateway. The closures it installs capture the shared state they need rather than this
// object.
class IngestGatewayPort final : public IIngestGateway, public IAdoptedSessions {
public:
    IngestGatewayPort(std::shared_ptr<ingest::ExternalRuntimeGateway> gateway, IngestGateways::Requesters requesters)
        : m_gateway(std::move(gateway)), m_requesters(std::move(requesters))
    {
    }

    // The pointer is to this same object and is valid only as long as the port itself.
    IAdoptedSessions* adoptedSessions() override { return this; }

    AdoptionOutcome adoptWorker(const QString& workerName, const RuntimeManifest& manifest,
                                Downstream downstream) override
    {
        auto result = m_gateway->adoptWorker(workerName, manifest, std::move(downstream));
        if (const auto* adopted = std::get_if<ingest::ExternalRuntimeGateway::AdoptedSession>(&result))
            return AdoptedSession{adopted->workerID, adopted->sessionToken, adopted->workerName};
        // Only the failure's frame is passed on to the caller.
        return AdoptionRejected{std::get<ingest::ExternalRuntimeGateway::AdoptionFailure>(result).frame};
    }
    std::optional<IngestServerFrame> ingestAdoptedFrame(const IngestClientFrame& frame,
                                                        const AdoptedSession& session) override
    {
        return m_gateway->ingestAdoptedFrame(frame, receiptOf(session));
    }
    void releaseAdoptedSession(const AdoptedSession& session) override
    {
        m_gateway->releaseAdoptedSession(receiptOf(session));
    }

    void acceptToken(const QString& token, IngestTokenGrant grant) override
    {
        // Only worker grants are remembered. Revoking a gateway or capability token therefore
        // leaves the name's last registration in place, even when a capability grant carries that
        // name.
        if (grant.kind == IngestTokenGrant::Kind::worker)
            m_workerTokens.insert(token, grant.workerName);
        m_gateway->acceptToken(token, adapterGrantOf(grant));
    }

    // A worker whose token is revoked (deleted, or given a new box) is not the worker a later
    // registration of its name comes back as.
    void revokeToken(const QString& token) override
    {
        // The name is read through the iterator before the entry is erased, because erasing
        // invalidates it.
        if (const auto named = m_workerTokens.constFind(token); named != m_workerTokens.cend()) {
            m_names->forget(*named);
            m_workerTokens.erase(named);
        }
        m_gateway->revokeToken(token);
    }

    bool hasLiveSession(const QString& workerName) const override
    {
        // A name that has not registered, or was forgotten when its token was revoked, counts as
        // not live without asking the gateway.
        const std::optional<WorkerID> worker = m_names->find(workerName);
        return worker && m_gateway->isLive(*worker);
    }

    void setHostCapability(HostCapability handler) override
    {
        // The requester is the worker its token was minted for, with the folders recorded for
        // that name when the request comes.
        m_gateway->setOnHostCapability([handler = std::move(handler), requesters = m_requesters](
                                           QByteArray body, QString workerName) -> QCoro::Task<QByteArray> {
            // Without a requesters function the request still goes through, carrying the worker
            // name and no folders.
            CapabilityRequester requester;
            if (requesters)
                requester = requesters(workerName);
            // Set after the lookup, which still needs the string, so the name the gateway gave
            // replaces whatever name the lookup filled in.
            requester.workerName = std::move(workerName);
            const QString reply = co_await handler(QString::fromUtf8(body), std::move(requester));
            co_return reply.toUtf8();
        });
    }

    // The runtime's index of reattached workers first, then the worker a name last registered
    // as: a worker that registers again keeps its ID, and its earlier session ends.
    void setResolveWorkerID(ResolveWorkerID resolve) override
    {
        m_gateway->setResolveWorkerID(
            [names = m_names, resolve = std::move(resolve)](const QString& name) -> std::optional<WorkerID> {
                if (resolve)
                    if (std::optional<WorkerID> known = resolve(name))
                        return known;
                return names->find(name);
            });
    }

    void setCallbacks(IngestCallbacks callbacks) override
    {
        // Installed even when the runtime passes no registration callback, since the name record
        // depends on it. The handlers below are set only when given, so an empty one leaves the
        // gateway's present handler untouched.
        m_gateway->setOnRuntimeRegistered(
            [names = m_names, registered = std::move(callbacks.onRuntimeRegistered)](
                std::shared_ptr<ingest::ExternalWorkerHandle> handle, const QString& workerName) {
                // Noted before the handle is moved away and before the callback runs, so the
                // callback can already find the worker by name. The handle must not be null.
                names->note(workerName, handle->workerID());
                if (registered)
                    registered(std::move(handle), workerName);
            });
        if (callbacks.onApprovalRequest)
            m_gateway->setOnApprovalRequest(
                [approval = std::move(callbacks.onApprovalRequest)](
                    const ApprovalRequest& request, std::shared_ptr<ingest::ExternalWorkerHandle> handle) {
                    approval(request, std::move(handle));
                });
        if (callbacks.onChat)
            m_gateway->setOnChat([chat = std::move(callbacks.onChat)](
                                     const ChatMessage& message, std::shared_ptr<ingest::ExternalWorkerHandle> handle) {
                chat(message, std::move(handle));
            });
        if (callbacks.onApprovalsWithdrawn)
            m_gateway->setOnApprovalsWithdrawn(
                [withdrawn = std::move(callbacks.onApprovalsWithdrawn)](const WorkerID& worker,
                                                                        const QList<QUuid>& requestIDs) {
                    withdrawn(worker, requestIDs);
                });
        if (callbacks.onAutomationWebhook)
            m_gateway->setOnAutomationWebhook(std::move(callbacks.onAutomationWebhook));
    }

    QCoro::Task<quint16> start(std::optional<quint16> port, QString host) override
    {
        const auto bind = host == u"127.0.0.1" ? ingest::ExternalRuntimeGateway::BindHost::loopback()
                                               : ingest::ExternalRuntimeGateway::BindHost::at(host);
        co_return m_gateway->start(port, bind);
    }

    void stop() override { m_gateway->stop(); }

private:
    const std::shared_ptr<ingest::ExternalRuntimeGateway> m_gateway;
    const IngestGateways::Requesters m_requesters;
    // Shared rather than held by value, because the resolve and registration closures given to the
    // gateway keep their own reference to it.
    const std::shared_ptr<IngestRegisteredNames> m_names = std::make_shared<IngestRegisteredNames>();
    // The name each accepted worker token was minted for (called on the main thread only).
    QHash<QString, QString> m_workerTokens;
};

} // namespace

// Each call makes a new gateway and a port with empty name and token records; nothing carries over
// from an earlier one.
std::shared_ptr<IIngestGateway> IngestGateways::create(const QString& token, std::chrono::seconds approvalDeadline)
{
    return std::make_shared<IngestGatewayPort>(ingest::ExternalRuntimeGateway::create(token, approvalDeadline, m_clock),
                                               m_requesters);
}

// Folders are given only when exactly one worker in the directory has the name. With workers "a",
// "b", "a", a request from "a" meets a second match and returns with the name alone, so it is not
// handed the folders of the wrong worker.
CapabilityRequester IngestGateways::requesterIn(const WorkerDirectory& directory, const QString& workerName)
{
    CapabilityRequester requester;
    requester.workerName = workerName;
    std::optional<WorkerID> found;
    for (const Worker& worker : directory.workers()) {
        if (worker.name != workerName)
            continue;
        if (found)
            return requester;
        found = worker.id;
    }
    if (!found)
        return requester;
    // A worker with no recorded folder gets a default value here, not an error.
    requester.inbox = directory.inboxByID().value(*found);
    requester.outbox = directory.outboxByID().value(*found);
    return requester;
}

} // namespace quillmar::runtime
