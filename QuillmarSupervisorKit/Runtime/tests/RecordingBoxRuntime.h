/*
 * Fakes the surroundings of the box workers: `ports` and `workspaces` fill their callbacks with
 * lambdas that write into one shared runtime, so leases, grants and channel steps land in a single
 * list and their relative order can be checked. The lambdas hold the runtime by shared pointer and
 * read its fields when they are called, so a test can change an answer after the ports are made. A
 * grant goes round: what `keepGrant` appends, `grants` hands back until `dropGrants` takes it out.
 * Adoptions, workers and the session are set by the test and merely read.
 */
#pragma once
// The runtime's side of the box workers for their tests: every step it is asked for recorded
// in order, the grants, stamps and adoptions it holds, and the answers a test sets.

#include "QuillmarSupervisorKit/Runtime/SupervisorBoxWorkers.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::tests {

struct RecordingBoxRuntime {
    explicit RecordingBoxRuntime(std::optional<WorkSessionID> session) : session(std::move(session)) {}

    QStringList lines;
    QStringList steps;
    QList<SupervisorWorkerGrant> grants;
    QList<std::pair<std::optional<QString>, QString>> sessionsAsked;
    // The session every start is given.
    std::optional<WorkSessionID> session;
    QHash<QString, StringMap> stamps;
    QHash<WorkerID, supervisor::SupervisorState::AdoptedWorker> adoptions;
    bool saveSucceeds = true;
    QList<Worker> workers;
    int mints = 0;
    bool mintFails = false;

    // The session trees under `root`, every lease granted.
    [[nodiscard]] static supervisor::SupervisorWorkspaces workspaces(const std::shared_ptr<RecordingBoxRuntime>& runtime,
                                                                     const QString& root,
                                                                     const supervisor::SupervisorHostProbe::GitTool& git)
    {
        return supervisor::SupervisorWorkspaces(
            root,
            [runtime](WorkSessionID, QString holder) -> QCoro::Task<bool> {
                runtime->steps.append(u"lease " + holder);
                co_return true;
            },
            [runtime](const QString& line) { runtime->lines.append(line); }, git);
    }

    [[nodiscard]] static supervisor::SupervisorBoxWorkers::Ports ports(const std::shared_ptr<RecordingBoxRuntime>& runtime,
                                                                       supervisor::SupervisorBoxWorkers::Mint mint)
    {
        supervisor::SupervisorBoxWorkers::Ports ports;
        ports.log = [runtime](const QString& line) { runtime->lines.append(line); };
        // The attempt is counted before `mintFails` is looked at, so a refused mint still raises
        // `mints`, while the test's own mint is not called for it.
        ports.mint = [runtime, mint = std::move(mint)]() {
            ++runtime->mints;
            return runtime->mintFails ? std::nullopt : mint();
        };
        ports.grants = [runtime] { return runtime->grants; };
        ports.keepGrant = [runtime](const SupervisorWorkerGrant& grant) {
            runtime->grants.append(grant);
            runtime->steps.append(QStringLiteral("keep grant"));
        };
        // Takes out every grant of the channel, and records the step even when none matched, so
        // the step alone does not prove that a grant was there.
        ports.dropGrants = [runtime](const QString& channel) {
            runtime->grants.removeIf([&](const SupervisorWorkerGrant& grant) { return grant.channel == channel; });
            runtime->steps.append(u"drop grants " + channel);
        };
        // Questions go to `sessionsAsked` and not to `steps`, so their order against the other
        // steps is not kept.
        ports.session = [runtime](const std::optional<QString>& solution, const QString& name) {
            runtime->sessionsAsked.append({solution, name});
            return runtime->session;
        };
        ports.bindChannel = [runtime](const QString& channel, const WorkSessionID& session) {
            runtime->steps.append(u"bind " + channel + u' ' + session.description());
        };
        ports.stageKnowledge = [runtime](WorkSessionID, QString inbox) -> QCoro::Task<void> {
            runtime->steps.append(u"stage " + inbox);
            co_return;
        };
        ports.openChannel = [runtime](const SupervisorWorkerGrant& grant) { runtime->steps.append(u"open " + grant.channel); };
        ports.closeChannel = [runtime](const QString& channel) { runtime->steps.append(u"close " + channel); };
        ports.adoption = [runtime](const WorkerID& worker) -> std::optional<supervisor::SupervisorState::AdoptedWorker> {
            // The lookup comes first because `value` on a missing key would give a default-made
            // adoption, which the caller could not tell from a real one.
            if (!runtime->adoptions.contains(worker))
                return std::nullopt;
            return runtime->adoptions.value(worker);
        };
        // The result is the test's `saveSucceeds`; `adoptions` is left as it was set, so
        // `adoption` goes on answering for that worker afterwards.
        ports.forgetAdoption = [runtime](const QString& channel) {
            runtime->steps.append(u"forget " + channel);
            return runtime->saveSucceeds;
        };
        ports.workers = [runtime] { return runtime->workers; };
        // A later stamp of the same channel replaces the earlier one, and no step is recorded.
        ports.stampChannel = [runtime](const QString& channel, const StringMap& stamps) {
            runtime->stamps.insert(channel, stamps);
        };
        ports.publishSnapshot = [runtime]() -> QCoro::Task<void> {
            runtime->steps.append(QStringLiteral("publish"));
            co_return;
        };
        return ports;
    }
};

} // namespace quillmar::tests
