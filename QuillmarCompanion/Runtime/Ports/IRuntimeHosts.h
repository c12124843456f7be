#pragma once
// The runtime hosts this computer can start workers on and their health records. Main thread only.

#include "models/Foundation/Date.h"
#include "models/Runtime/RuntimeHostHealth.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Runtime/RuntimeHostSummary.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::runtime {

using quillmar::HostTool;
using quillmar::VerifiedRuntimeHost;

class IRuntimeHosts {
public:
    // Turns a failed SSH attempt (address, port, user, ssh's error text) into a sentence for
    // the user and a short clause for the host's health record.
    using HostDiagnosis = std::function<QCoro::Task<std::pair<QString, QString>>(QString address, int port, QString user,
                                                                                 QString sshError)>;

    virtual ~IRuntimeHosts() = default;
    // Folds one observation into the host's health record; an empty host id is ignored, and
    // plain traffic is taken at most once a minute per host.
    virtual void record(const QString& hostID, const RuntimeHostSignal& signal, Date at) = 0;
    // An agent count for every host with a record or a count (0 when it has none).
    virtual void recordAgentCounts(const QHash<QString, qint64>& counts, Date at) = 0;

    // The host list and its checks; a registry that holds no hosts answers none (the
    // defaults), and its checks do nothing.
    // The registered hosts, in registry order, that verified ok, recorded no failure and can
    // run a worker (a terminal and node).
    [[nodiscard]] virtual QList<VerifiedRuntimeHost> workerReadyHosts() const { return {}; }
    // The first registered host of that name, ready or not.
    [[nodiscard]] virtual std::optional<VerifiedRuntimeHost> host(const QString& name) const
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // The first registered host reached at that address, as that user, on that port (each
    // compared trimmed, the address without regard to case), ready or not.
    [[nodiscard]] virtual std::optional<VerifiedRuntimeHost> hostAt(const QString& address, const QString& user,
                                                                    qint64 port) const
    {
        Q_UNUSED(address);
        Q_UNUSED(user);
        Q_UNUSED(port);
        return std::nullopt;
    }
    // The registered host of that name when it is one of the worker-ready hosts.
    [[nodiscard]] virtual std::optional<VerifiedRuntimeHost> launchTarget(const QString& name) const
    {
        Q_UNUSED(name);
        return std::nullopt;
    }
    // The host's health record, by host name.
    [[nodiscard]] virtual std::optional<RuntimeHostHealth> health(const QString& hostName) const
    {
        Q_UNUSED(hostName);
        return std::nullopt;
    }
    // Checks that the host answers over SSH and records it as reached (with its latency) or
    // failed.
    [[nodiscard]] virtual QCoro::Task<void> ping(VerifiedRuntimeHost host)
    {
        Q_UNUSED(host);
        co_return;
    }
    // The same ping, answering whether the host answered; a list without ping answers no.
    [[nodiscard]] virtual QCoro::Task<bool> pingReachable(VerifiedRuntimeHost host)
    {
        co_await ping(std::move(host));
        co_return false;
    }
    // Checks the worker-ready hosts that are due, unless the last pass is under ten minutes old.
    [[nodiscard]] virtual QCoro::Task<void> refreshHealthIfDue(Date now)
    {
        Q_UNUSED(now);
        co_return;
    }
    // This computer first, then every registered host, as the phone's snapshot lists them.
    [[nodiscard]] virtual QList<RuntimeHostSummary> hostSummaries(bool sandboxesAvailable) const
    {
        Q_UNUSED(sandboxesAvailable);
        return {};
    }
    // The explanation of failed SSH attempts, installed by the start-up; none: plain wording.
    virtual void setDiagnose(HostDiagnosis diagnose) { Q_UNUSED(diagnose); }
};

// The answer of a launch service built without a registry: no hosts, nothing recorded.
class NoRuntimeHosts final : public IRuntimeHosts {
public:
    void record(const QString&, const RuntimeHostSignal&, Date) override {}
    void recordAgentCounts(const QHash<QString, qint64>&, Date) override {}
};

} // namespace quillmar::runtime
