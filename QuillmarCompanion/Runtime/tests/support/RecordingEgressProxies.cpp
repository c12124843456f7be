/*
 * Imitates proxies that open no port: each keeps what it is told and answers a start from preset
 * values, and a small factory hands them out. Registrations are keyed by the worker's token.
 */
#include "RecordingEgressProxies.h"

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingEgressProxy::RecordingEgressProxy() = default;
RecordingEgressProxy::RecordingEgressProxy(CallLog log, QString name) : log(std::move(log)), name(std::move(name)) {}
RecordingEgressProxy::~RecordingEgressProxy() = default;

void RecordingEgressProxy::setOnAudit(Audit onAudit)
{
    audit = std::move(onAudit);
}

QCoro::Task<quint16> RecordingEgressProxy::start(QString host, std::optional<quint16> preferredPort)
{
    hosts.append(host);
    preferred.append(preferredPort);
    // `startNote` runs only with a log, and before the wait, so it describes the moment of the
    // call.
    if (log)
        log->append(name + u" start on " + host + (startNote ? startNote() : QString()));
    // Taken before the wait, so changing `outcome` meanwhile affects only later starts.
    const std::optional<quint16> port = outcome;
    if (startTakes.count() > 0)
        co_await QCoro::sleepFor(startTakes);
    // Checked after the wait, so a failed start takes as long as a good one.
    if (!port)
        throw std::runtime_error("no free port");
    co_return *port;
}

void RecordingEgressProxy::registerWorker(const QString& token, const QString& workerName,
                                          const egress::EgressPolicy& policy,
                                          const QList<egress::PinnedEndpoint>& pinnedEndpoints)
{
    if (log)
        log->append(name + u" register " + workerName);
    // Registering a token again replaces its worker, policy and endpoints.
    registered.insert(token, {workerName, policy});
    pinned.insert(token, pinnedEndpoints);
}

void RecordingEgressProxy::unregisterWorker(const QString& token)
{
    if (log)
        log->append(name + u" unregister");
    // The entries in `registered` and `pinned` stay, so they can still be read afterwards.
    unregistered.append(token);
}

void RecordingEgressProxy::stop()
{
    if (log)
        log->append(name + u" stop");
}

RecordingEgressProxies::RecordingEgressProxies() = default;
RecordingEgressProxies::~RecordingEgressProxies() = default;

std::shared_ptr<IEgressProxy> RecordingEgressProxies::create()
{
    // Counted before `make` is called, so the first proxy gets number 1.
    ++created;
    if (make)
        return make(created);
    // Without `make`, each creation shares this one proxy and its records.
    return next;
}

} // namespace quillmar::runtime::tests
