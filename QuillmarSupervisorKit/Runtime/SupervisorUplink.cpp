/*
 * Runs a dial, receive, back-off loop as a coroutine that start launches and stop cancels. Both
 * sides work on one shared block holding the inputs, the cancellation source and the current
 * client. Each round builds a fresh client, loads the peer keys, connects, then feeds envelopes
 * one at a time to the owner's handler until the stream ends.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorUplink.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorRetry.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"
#include "QuillmarNetworking/Transport/Relay/RelayClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"

#include "protocol/Link/ReplayGuard.h"

#include <QPointer>

#include <exception>

namespace quillmar::supervisor {

using relay::RelayClient;

// The loop holds its own reference to this block, so it can finish unwinding after the uplink
// object itself is destroyed.
struct SupervisorUplink::Shared {
    Inputs inputs;
    std::optional<async::CancellationSource> cancel;
    std::shared_ptr<RelayClient> client;
    bool running = false;
};

namespace {

// A client goes with the event loop's next turn: it may be let go from inside its own signal.
std::shared_ptr<RelayClient> adoptClient(RelayClient* client)
{
    return std::shared_ptr<RelayClient>(client, [](RelayClient* gone) { gone->deleteLater(); });
}

void logUplink(const SupervisorUplink::Log& log, const QString& line)
{
    if (log)
        log(line);
}

} // namespace

SupervisorUplink::SupervisorUplink(Inputs inputs) : m_shared(std::make_shared<Shared>())
{
    m_shared->inputs = std::move(inputs);
}

SupervisorUplink::~SupervisorUplink() { stop(); }

void SupervisorUplink::start()
{
    if (m_shared->running)
        return;
    // A new source for each start: the one cancelled by an earlier stop stays cancelled, and a
    // loop begun on it would end at once.
    m_shared->cancel.emplace();
    m_shared->running = true;
    // The task begins to run inside this call and goes on after the handle is dropped, so the
    // source and the flag must be set before it.
    auto running = run(m_shared);
    Q_UNUSED(running);
}

void SupervisorUplink::stop()
{
    if (m_shared->cancel)
        m_shared->cancel->cancel();
    m_shared->running = false;
    // Emptied before the disconnect, so code that runs during it already sees a null `client()`.
    const std::shared_ptr<RelayClient> client = std::exchange(m_shared->client, nullptr);
    if (client)
        client->disconnect();
}

bool SupervisorUplink::isRunning() const { return m_shared->running; }

std::shared_ptr<RelayClient> SupervisorUplink::client() const { return m_shared->client; }

QCoro::Task<void> SupervisorUplink::run(std::shared_ptr<Shared> shared)
{
    // Once cancelled the loop touches nothing of its owner's: the clock, the trust store and
    // the callbacks may be gone.
    const async::CancellationToken cancel = shared->cancel->token();
    const Inputs& in = shared->inputs;
    int failures = 0;
    while (!cancel.isCancelled()) {
        const std::shared_ptr<RelayClient> client = adoptClient(new RelayClient(
            in.relayURL, in.pairingToken, in.deviceID, kPlatform.toString(), in.replayGuard, in.marks, *in.clock));
        if (in.trust) {
            for (const networking::PairingPeer& peer : in.trust->allPeers()) {
                try {
                    client->addPeerSigningKey(peer.signingKey, peer.deviceID);
                } catch (const std::exception&) {
                    // A key that forms no key: that peer's envelopes cannot verify.
                }
            }
        }
        client->connect();
        shared->client = client;
        // A password in the address stays out of the log.
        logUplink(in.log, u"relay uplink dialing " + in.relayURL.toString(QUrl::RemovePassword));
        // Called after the client is stored, so a callback that asks for `client()` gets this
        // connection's.
        if (in.onDialled)
            in.onDialled();

        bool carried = false;
        {
            // Cancelling ends the client's inbound stream, which ends this connection.
            const QPointer<RelayClient> watched(client.get());
            const async::CancellationRegistration stopping = cancel.onCancelled([watched] {
                if (watched)
                    watched->disconnect();
            });
            for (;;) {
                std::optional<link::Envelope> envelope = co_await client->nextInbound();
                // The cancel check also discards an envelope that arrived together with the
                // cancellation, since the handler's owner may be gone.
                if (!envelope || cancel.isCancelled())
                    break;
                carried = true;
                if (!in.handleEnvelope)
                    continue;
                QCoro::Task<void> handling = in.handleEnvelope(std::move(*envelope), client);
                co_await handling;
                if (cancel.isCancelled())
                    break;
            }
        }
        // A stop followed by a start while this loop was suspended may have stored a newer client,
        // which must not be cleared here.
        if (shared->client == client)
            shared->client.reset();
        client->disconnect();
        if (cancel.isCancelled())
            break;

        // A connection that delivered an envelope restarts the count at 1, not 0, because its own
        // drop is counted. Three silent connections give 1, 2, 3; if the fourth delivers, its drop
        // gives 1 and the next silent one 2.
        failures = carried ? 1 : failures + 1;
        const double delay = SupervisorRetry::delay(failures);
        logUplink(in.log, QStringLiteral("relay uplink dropped \u2014 retrying in %1s (consecutive failures: %2)")
                            .arg(static_cast<qint64>(delay))
                            .arg(failures));
        try {
            co_await async::sleepFor(*in.clock, SupervisorRetry::delayDuration(failures), cancel);
        } catch (const async::AsyncError&) {
            // Cancelled: the check below ends the loop.
        }
    }
}

} // namespace quillmar::supervisor
