#pragma once
// The runtime host registry as the test sets it: the registered hosts, the worker-ready ones,
// their health records and summaries, and whether a ping reaches its host. Every observation
// and every name looked up is kept; given a log, the observations, the agent counts, the pings
// and the health refreshes are written into it.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include <QHash>
#include <QList>
#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingRuntimeHosts final : public IRuntimeHosts {
public:
    // One observation, as it was folded in.
    struct Record {
        QString hostID;
        RuntimeHostSignal signal;
        Date at;
        friend bool operator==(const Record&, const Record&) = default;
    };

    // Without a log.
    RecordingRuntimeHosts();
    explicit RecordingRuntimeHosts(CallLog log);
    ~RecordingRuntimeHosts() override;

    // Counted in `recorded` and, while `keepsRecords`, kept in `records`; logged as
    // "record <host id> launched|failed <reason>|?".
    void record(const QString& hostID, const RuntimeHostSignal& signal, Date at) override;
    // Logged as "agentCounts <name>=<count> ..." over the hosts counted and those with a health
    // record (0 for those without workers), by name.
    void recordAgentCounts(const QHash<QString, qint64>& counts, Date at) override;
    // `ready`.
    QList<VerifiedRuntimeHost> workerReadyHosts() const override;
    // The first of `registered` whose manifest names that host; the name kept in `lookups`
    // while `keepsRecords`.
    std::optional<VerifiedRuntimeHost> host(const QString& name) const override;
    // The host of `ready` of that name.
    std::optional<VerifiedRuntimeHost> launchTarget(const QString& name) const override;
    // `healthByName`'s record.
    std::optional<RuntimeHostHealth> health(const QString& hostName) const override;
    // Logged as "ping <name>".
    QCoro::Task<void> ping(VerifiedRuntimeHost pinged) override;
    // Logged as "ping <name>"; answers `reachable`.
    QCoro::Task<bool> pingReachable(VerifiedRuntimeHost pinged) override;
    // Logged as "refreshHealthIfDue".
    QCoro::Task<void> refreshHealthIfDue(Date now) override;
    // `summaries`.
    QList<RuntimeHostSummary> hostSummaries(bool sandboxesAvailable) const override;

    // Null: nothing is logged.
    CallLog log;
    QList<VerifiedRuntimeHost> registered;
    QList<VerifiedRuntimeHost> ready;
    QHash<QString, RuntimeHostHealth> healthByName;
    QList<RuntimeHostSummary> summaries;
    // Off: as a list without ping, no host answers.
    bool reachable = false;
    mutable QStringList lookups;
    QList<Record> records;
    // Off for a caller that only counts (a benchmark's registry that keeps nothing): neither
    // the observations nor the names looked up are kept.
    bool keepsRecords = true;
    qint64 recorded = 0;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
