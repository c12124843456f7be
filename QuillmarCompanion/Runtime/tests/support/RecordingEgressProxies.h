#pragma once
// The egress proxies as the test sets them: each proxy's starts, registrations and audit
// handler kept, its start answered with the port the test gives.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar::runtime::tests {

// With a log, each call but the audit handler's is written into it as "<name> start on
// <host><what `startNote` says>", "<name> register <worker>", "<name> unregister" and "<name>
// stop".
class RecordingEgressProxy final : public IEgressProxy {
public:
    RecordingEgressProxy();
    RecordingEgressProxy(CallLog log, QString name);
    ~RecordingEgressProxy() override;

    // Kept in `audit`.
    void setOnAudit(Audit onAudit) override;
    // The host kept in `hosts` and the port asked for in `preferred`; after `startTakes`
    // (when not zero), `outcome`, a failure without one.
    QCoro::Task<quint16> start(QString host, std::optional<quint16> preferredPort) override;
    // Kept in `registered` by token.
    // Kept in `registered` by token, its pinned endpoints in `pinned`.
    void registerWorker(const QString& token, const QString& workerName, const egress::EgressPolicy& policy,
                        const QList<egress::PinnedEndpoint>& pinnedEndpoints) override;
    // Kept in `unregistered`.
    void unregisterWorker(const QString& token) override;
    void stop() override;

    CallLog log;
    QString name;
    std::function<QString()> startNote;
    std::chrono::milliseconds startTakes{0};
    std::optional<quint16> outcome;
    QStringList hosts;
    QList<std::optional<quint16>> preferred;
    Audit audit;
    QHash<QString, std::pair<QString, egress::EgressPolicy>> registered;
    QHash<QString, QList<egress::PinnedEndpoint>> pinned;
    QStringList unregistered;
};

class RecordingEgressProxies final : public IEgressProxies {
public:
    RecordingEgressProxies();
    ~RecordingEgressProxies() override;

    // What `make` gives for the creation's number (from 1); `next` without it.
    std::shared_ptr<IEgressProxy> create() override;

    std::shared_ptr<RecordingEgressProxy> next = std::make_shared<RecordingEgressProxy>();
    std::function<std::shared_ptr<IEgressProxy>(int number)> make;
    int created = 0;
};

} // namespace quillmar::runtime::tests
