/*
 * Scripted ingest gateway: it keeps the tokens, grants and handlers it is given, and start() plays
 * back the outcomes the test queued. No socket is opened; live sessions and ports are whatever the
 * test has set.
 */
#include "RecordingIngestGateway.h"

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingIngestGateway::RecordingIngestGateway() = default;
RecordingIngestGateway::RecordingIngestGateway(CallLog log, QString name)
    : log(std::move(log)), name(std::move(name))
{
}
RecordingIngestGateway::~RecordingIngestGateway() = default;

void RecordingIngestGateway::acceptToken(const QString& token, IngestTokenGrant grant)
{
    accepted.append(token);
    grants.insert(token, std::move(grant));
}

void RecordingIngestGateway::revokeToken(const QString& token)
{
    // The token is noted even when it was never accepted; removing an absent grant does nothing.
    revoked.append(token);
    grants.remove(token);
}

bool RecordingIngestGateway::hasLiveSession(const QString& workerName) const
{
    return live.contains(workerName);
}

void RecordingIngestGateway::setHostCapability(HostCapability handler)
{
    capability = std::move(handler);
}

void RecordingIngestGateway::setResolveWorkerID(ResolveWorkerID lookup)
{
    resolve = std::move(lookup);
}

void RecordingIngestGateway::setCallbacks(IngestCallbacks given)
{
    ++callbackSets;
    callbacks = std::move(given);
}

QCoro::Task<quint16> RecordingIngestGateway::start(std::optional<quint16> asked, QString host)
{
    starts.append({asked, host});
    if (log)
        log->append(name + u" start on " + host + (startNote ? startNote() : QString()));
    // Taken before the wait, so overlapping starts get their outcomes in call order. With outcomes
    // of none and then 9000, the first start fails, the second returns 9000 and a third falls back
    // to the member port, not to the one asked for.
    const std::optional<quint16> outcome = outcomes.isEmpty() ? port : outcomes.takeFirst();
    if (startTakes.count() > 0)
        co_await QCoro::sleepFor(startTakes);
    // Thrown inside the coroutine, so the failure reaches the caller when it awaits the task.
    if (!outcome)
        throw std::runtime_error("Address already in use");
    co_return *outcome;
}

void RecordingIngestGateway::stop()
{
    if (log)
        log->append(name + u" stop");
}

} // namespace quillmar::runtime::tests
