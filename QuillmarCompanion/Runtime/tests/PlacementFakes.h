#pragma once
// Recording fakes of the runtime's engine picture, host registry and remote and sandboxed
// starts, for the placement and the start paths built on it. Each call goes to one log.

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "support/FakeRuntimeFacts.h"
#include "support/RecordingRemoteSpawn.h"
#include "support/RecordingSandboxSpawn.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar::runtime::tests {

using PlacementLog = std::shared_ptr<QStringList>;

inline VerifiedRuntimeHost readyHost(const QString& name)
{
    VerifiedRuntimeHost host;
    host.address = name + u".lan";
    host.user = QStringLiteral("ops");
    host.port = 2222;
    host.identityFile = QStringLiteral("~/.ssh/") + name;
    host.manifest.host = name;
    host.manifest.capabilities = {QStringLiteral("terminal"), QStringLiteral("node")};
    host.ok = true;
    return host;
}

class FakeHosts final : public IRuntimeHosts {
public:
    explicit FakeHosts(PlacementLog log) : log(std::move(log)) {}
    void record(const QString& hostID, const RuntimeHostSignal& signal, Date) override
    {
        QString what = QStringLiteral("?");
        if (std::holds_alternative<RuntimeHostSignal::Launched>(signal.value))
            what = QStringLiteral("launched");
        else if (const auto* failed = std::get_if<RuntimeHostSignal::Failed>(&signal.value))
            what = u"failed " + failed->reason;
        log->append(u"record " + hostID + u' ' + what);
    }
    void recordAgentCounts(const QHash<QString, qint64>& counts, Date) override
    {
        // With a record and no workers a host counts 0.
        QStringList parts;
        QStringList names = counts.keys();
        for (auto it = healthByName.cbegin(); it != healthByName.cend(); ++it) {
            if (!names.contains(it.key()))
                names.append(it.key());
        }
        names.sort();
        for (const QString& name : names)
            parts.append(name + u'=' + QString::number(counts.value(name, 0)));
        log->append(u"agentCounts " + parts.join(u' '));
    }
    QList<VerifiedRuntimeHost> workerReadyHosts() const override { return ready; }
    std::optional<VerifiedRuntimeHost> launchTarget(const QString& name) const override
    {
        for (const VerifiedRuntimeHost& host : ready) {
            if (host.name() == name)
                return host;
        }
        return std::nullopt;
    }
    std::optional<RuntimeHostHealth> health(const QString& hostName) const override
    {
        if (!healthByName.contains(hostName))
            return std::nullopt;
        return healthByName.value(hostName);
    }
    QCoro::Task<void> ping(VerifiedRuntimeHost host) override
    {
        log->append(u"ping " + host.name());
        co_return;
    }
    QCoro::Task<void> refreshHealthIfDue(Date) override
    {
        log->append(QStringLiteral("refreshHealthIfDue"));
        co_return;
    }

    PlacementLog log;
    QList<VerifiedRuntimeHost> ready;
    QHash<QString, RuntimeHostHealth> healthByName;
};

} // namespace quillmar::runtime::tests
