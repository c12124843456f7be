#include "RecordingRuntimeHosts.h"

#include <QStringList>

namespace quillmar::runtime::tests {

RecordingRuntimeHosts::RecordingRuntimeHosts() = default;
RecordingRuntimeHosts::RecordingRuntimeHosts(CallLog log) : log(std::move(log)) {}
RecordingRuntimeHosts::~RecordingRuntimeHosts() = default;

void RecordingRuntimeHosts::note(const QString& line) const
{
    if (log)
        log->append(line);
}

void RecordingRuntimeHosts::record(const QString& hostID, const RuntimeHostSignal& signal, Date at)
{
    ++recorded;
    if (keepsRecords)
        records.append({hostID, signal, at});
    if (!log)
        return;
    QString what = QStringLiteral("?");
    if (std::holds_alternative<RuntimeHostSignal::Launched>(signal.value))
        what = QStringLiteral("launched");
    else if (const auto* failed = std::get_if<RuntimeHostSignal::Failed>(&signal.value))
        what = u"failed " + failed->reason;
    note(u"record " + hostID + u' ' + what);
}

void RecordingRuntimeHosts::recordAgentCounts(const QHash<QString, qint64>& counts, Date)
{
    if (!log)
        return;
    // With a record and no workers a host counts 0.
    QStringList names = counts.keys();
    for (auto it = healthByName.cbegin(); it != healthByName.cend(); ++it) {
        if (!names.contains(it.key()))
            names.append(it.key());
    }
    names.sort();
    QStringList parts;
    for (const QString& name : names)
        parts.append(name + u'=' + QString::number(counts.value(name, 0)));
    note(u"agentCounts " + parts.join(u' '));
}

QList<VerifiedRuntimeHost> RecordingRuntimeHosts::workerReadyHosts() const
{
    return ready;
}

std::optional<VerifiedRuntimeHost> RecordingRuntimeHosts::host(const QString& name) const
{
    if (keepsRecords)
        lookups.append(name);
    for (const VerifiedRuntimeHost& each : registered) {
        if (each.manifest.host == name)
            return each;
    }
    return std::nullopt;
}

std::optional<VerifiedRuntimeHost> RecordingRuntimeHosts::launchTarget(const QString& name) const
{
    for (const VerifiedRuntimeHost& each : ready) {
        if (each.name() == name)
            return each;
    }
    return std::nullopt;
}

std::optional<RuntimeHostHealth> RecordingRuntimeHosts::health(const QString& hostName) const
{
    if (!healthByName.contains(hostName))
        return std::nullopt;
    return healthByName.value(hostName);
}

QCoro::Task<void> RecordingRuntimeHosts::ping(VerifiedRuntimeHost pinged)
{
    note(u"ping " + pinged.name());
    co_return;
}

QCoro::Task<bool> RecordingRuntimeHosts::pingReachable(VerifiedRuntimeHost pinged)
{
    note(u"ping " + pinged.name());
    co_return reachable;
}

QList<RuntimeHostSummary> RecordingRuntimeHosts::hostSummaries(bool) const
{
    return summaries;
}

QCoro::Task<void> RecordingRuntimeHosts::refreshHealthIfDue(Date)
{
    note(QStringLiteral("refreshHealthIfDue"));
    co_return;
}

} // namespace quillmar::runtime::tests
