#pragma once
// One connection to a worker channel on the relay: a room shared by a worker running
// elsewhere and the computer that holds it. Sealed frames go both ways unopened (their owner
// seals, signs and opens them); the relay's reports of dropped frames come in as gaps. Built
// like the relay client: one socket per client, never reopened, no logging.

#include "QuillmarNetworking/Transport/Relay/RelaySocket.h"

#include "protocol/WorkerChannel/SealedWorkerFrame.h"

#include "models/Foundation/Clock.h"

#include <variant>

namespace quillmar::relay {

class WorkerChannelClient final : public RelaySocket {
public:
    // The relay dropped `dropped` frames (at least one); `buffered` as it reported.
    struct Gap {
        qint64 dropped = 0;
        qint64 buffered = 0;
        bool operator==(const Gap&) const = default;
    };
    using Inbound = std::variant<SealedWorkerFrame, Gap>;

    WorkerChannelClient(QUrl relayURL, QString channel, WorkerChannelRole role,
                        const Clock& clock = SystemClock::shared(), QObject* parent = nullptr);

    // ws(s)://host/path/agents/worker-channel-agent/<channel, one encoded segment>?role=<role>.
    // Throws ProtocolError(notPaired) when no such URL can be had: plain ws to another
    // computer, or a name of dots alone.
    [[nodiscard]] QUrl channelURL() const;
    void connect();
    // Throws ProtocolError(notPaired) without a socket, quillmar::Error for a lifetime out of
    // range (nothing is sent then) or a refused send.
    QCoro::Task<> send(SealedWorkerFrame frame, double timeToLiveSeconds);
    // The next frame or gap; none once the connection has ended and the queue is empty.
    QCoro::Task<std::optional<Inbound>> nextInbound();

    void handleText(const QString& text) override;

private:
    void endInbound() override;

    QUrl m_relayURL;
    QString m_channel;
    WorkerChannelRole m_role;
    const Clock& m_clock;
    RelayInbound<Inbound> m_inbound;
};

} // namespace quillmar::relay
