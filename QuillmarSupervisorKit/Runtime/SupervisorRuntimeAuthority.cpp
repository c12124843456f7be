// The runtime's share of moving a held worker's authority: the hand-over unit made over the
// runtime's identity, gateway, state, sends and channels, reached by the phone's
// `setAuthority` and by the worker's confirmation.

#include "QuillmarSupervisorKit/Runtime/SupervisorRuntimeParts.h"

#include "QuillmarNetworking/Transport/Relay/WorkerChannelClient.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/Messages/Payload.h"

namespace quillmar::supervisor {

// Fills the hand-over unit's hooks with lambdas that test a weak pointer before each use, so one
// called after the runtime has gone does nothing or gives an empty answer. It writes into
// `m_parts`, which must exist by then.
void SupervisorRuntime::composeAuthority()
{
    const QPointer<SupervisorRuntime> self(this);
    SupervisorAuthorityHandover::Hooks hooks;
    hooks.log = [self](const QString& line) {
        if (self)
            self->log(line);
    };
    // Looks in the parts' `channelSessions`, not in the `m_sessionByChannel` that the runtime's
    // own `sessionOfChannel` reads, so the two can answer differently for one channel.
    hooks.sessionOfChannel = [self](const QString& channel) -> std::optional<WorkSessionID> {
        if (!self)
            return std::nullopt;
        const auto found = self->m_parts->channelSessions.constFind(channel);
        if (found == self->m_parts->channelSessions.cend())
            return std::nullopt;
        return *found;
    };
    // The pins are tested as well as the runtime, so a call made before they exist gets an empty
    // list.
    hooks.introducedPeers = [self]() -> QList<SupervisorPeer> {
        if (!self || !self->m_parts->pins)
            return {};
        return self->m_parts->pins->introducedPeers();
    };
    hooks.sendServerFrame = [self](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // `self` is a capture that lives in the hook, not in the coroutine's frame, so it is read
        // before the wait and not after it. The task is a local, which keeps it alive until the
        // send has ended.
        QCoro::Task<void> sending = self->sendFrame(std::move(frame), std::move(channel));
        co_await sending;
    };
    hooks.sendBreakGlassFrame = [self](IngestServerFrame frame, QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->sendBreakGlassFrame(std::move(frame), std::move(channel));
        co_await sending;
    };
    hooks.broadcast = [self](Payload payload) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->broadcast(std::move(payload));
        co_await sending;
    };
    hooks.recordWorkerEvent = [self](const WorkerEvent& event, const WorkerID& worker) {
        if (self)
            self->m_parts->effects->recordWorkerEvent(event, worker);
    };
    hooks.applyEffect = [self](SupervisorGateway::Effect effect, QString channel) -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> applying = self->m_parts->effects->apply(std::move(effect), std::move(channel));
        co_await applying;
    };
    hooks.dropChannel = [self](const QString& channel) {
        if (!self)
            return;
        // The dial is closed first, then the channel's task mark goes, and the client comes last.
        // `take` removes the client from the map before `disconnect` runs, so a lookup made
        // meanwhile no longer finds it; a channel without a client yields a null pointer and is
        // skipped.
        self->m_parts->channels->close(channel);
        self->m_channelTasks.remove(channel);
        if (const std::shared_ptr<relay::WorkerChannelClient> client = self->m_channels.take(channel))
            client->disconnect();
    };
    hooks.appendJournal = Parts::journalAppender(*this);
    hooks.publishSnapshot = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> publishing = self->publishSnapshot();
        co_await publishing;
    };
    hooks.launch = [self](const QString& what, QCoro::Task<void> task) {
        if (self)
            self->launch(what, std::move(task));
    };
    m_parts->authority = std::make_unique<SupervisorAuthorityHandover>(m_configuration.identity, m_gateway, m_state,
                                                                        m_sessions, m_clock, std::move(hooks));
}

// Dereferences without a test, so it is valid only once `composeAuthority` has run.
SupervisorAuthorityHandover& SupervisorRuntime::authorityHandover() const { return *m_parts->authority; }

} // namespace quillmar::supervisor
