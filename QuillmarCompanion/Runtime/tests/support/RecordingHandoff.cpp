/*
 * Turns hand-off acknowledgements and usage-limit checks into log lines, in call order, and
 * reports no agent for any session. The log is used without a check, so the constructor must be
 * given one.
 */
#include "RecordingHandoff.h"

#include "RecordingTerminals.h"

namespace quillmar::runtime::tests {

RecordingHandoff::RecordingHandoff(CallLog log) : log(std::move(log)) {}
RecordingHandoff::~RecordingHandoff() = default;

std::optional<QString> RecordingHandoff::currentAgent(const WorkSession&)
{
    return std::nullopt;
}

QCoro::Task<void> RecordingHandoff::receiveHandoffAck(QString label, WorkerID worker)
{
    log->append(u"receiveHandoffAck " + shortID(worker) + u' ' + label.left(40));
    co_return;
}

QCoro::Task<void> RecordingHandoff::checkUsageLimitResets(Date now)
{
    // probe runs while the line is built, so its text shows the state at the moment of the check:
    // "idle" at second 1700000000 gives "checkUsageLimitResets @1700000000 idle".
    log->append(u"checkUsageLimitResets @" + QString::number(now.unixSeconds(), 'f', 0)
                + (probe ? u' ' + probe() : QString()));
    co_return;
}

} // namespace quillmar::runtime::tests
