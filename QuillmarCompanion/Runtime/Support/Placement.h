#pragma once
// Where a worker for a case task or a phone's request will run: on a verified runtime host or
// on this Mac with a container engine. The decision reads only what the runtime already holds
// (the Docker engine picture, the host list and the hosts' health records) and never waits on
// the network: a host whose health is unknown or bad gets a background check whose answer
// improves the next decision. A stated place that cannot be honoured falls back to this Mac
// with one sentence saying why. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"

#include "models/Sessions/Commands/ExecutionSummary.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
struct Worker;
}

namespace quillmar::runtime {

class Placement {
public:
    // How long a host's health record is judged fresh.
    static constexpr double kHealthWindow = RuntimeHostHealth::freshnessWindow;

    struct Deps {
        const Clock& clock;
        std::shared_ptr<IRuntimeFacts> facts;
        std::shared_ptr<IRuntimeHosts> hosts;
        // Starts a background task the caller does not wait for.
        std::function<void(QString, QCoro::Task<void>)> launch;
    };

    explicit Placement(Deps deps);

    // The place for the stated preference; starts background checks of a host whose health is
    // stale, unknown or unreachable, never waiting for them.
    [[nodiscard]] RuntimePlace decide(const RuntimePreference& stated);
    // The host a remote placement would use, before its health is applied: the named host
    // when it is worker-ready, else (no name) the first worker-ready host not unreachable,
    // else the first worker-ready host.
    [[nodiscard]] std::optional<VerifiedRuntimeHost> preferredRemoteHost(const std::optional<QString>& serverID) const;

    // Records how many workers each runtime host holds (hosts with a record and none get 0),
    // then starts the registry's health pass without waiting for it.
    void noteHostAgentCounts(const QList<Worker>& workers);

    // The preference the place actually uses: `cloud` of the host's name, `container` for the
    // Apple engine, `dockerContainer` for Docker and colima.
    [[nodiscard]] static RuntimePreference runtime(const RuntimePlace& place);
    // `workspaceSource` is used only on this Mac; a host's workspace is its container layer.
    [[nodiscard]] static ExecutionSummary executionSummary(const RuntimePlace& place,
                                                           std::optional<double> launchLatency,
                                                           WorkspaceSource workspaceSource);
    // The place on this Mac after a failed start on `host`, with the clause the start left.
    [[nodiscard]] static RuntimePlace fallbackToThisMac(const RuntimePlace& place, const VerifiedRuntimeHost& host,
                                                        const std::optional<QString>& clause);
    // A place on this Mac that says why the stated one was not used.
    [[nodiscard]] static RuntimePlace thisMacBecause(RuntimePreference stated, QString reason);

private:
    [[nodiscard]] RuntimeHostStatus statusOf(const QString& hostName) const;
    void checkInBackground(const VerifiedRuntimeHost& host);

    Deps m_deps;
};

} // namespace quillmar::runtime
