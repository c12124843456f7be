#pragma once
// The supervisor's worker channels: for every worker it was granted, one dial loop keeps a
// relay worker channel open in the role "supervisor", retrying after 3 s and doubling to 60 s
// while connections bring nothing. Each sealed frame that arrives is admitted in order (the
// channel's key material, the sequence, the signature, suite and decryption, the size, the
// decoding, a renumbered stream only for a registration) before the gateway sees it; the
// gateway's reply goes back first, then its effects are applied one after another. The relay's
// report of frames it dropped becomes a worker event; a connection that ends releases the
// worker's session.
//
// Main thread (the runtime's). The identity's sealing, the gateway, the clock and the hooks
// outlive this; destroying it ends every loop.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::link {
class PayloadSealer;
}

namespace quillmar::relay {
class WorkerChannelClient;
}

namespace quillmar::supervisor {

class SupervisorSealing;

class SupervisorWorkerChannels final : public QObject {
    Q_OBJECT

public:
    static inline const QString kClosedReason = QStringLiteral("relay channel closed");

    struct Hooks {
        std::function<void(const QString& line)> log;
        // Seals and sends a frame to the worker on a channel.
        std::function<QCoro::Task<void>(QString channel, IngestServerFrame frame)> sendServerFrame;
        // Applies one gateway effect, to completion.
        std::function<QCoro::Task<void>(SupervisorGateway::Effect effect, QString channel)> applyEffect;
        std::function<void(const WorkerEvent& event, const WorkerID& worker)> recordWorkerEvent;
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
    };

    SupervisorWorkerChannels(QUrl relayURL, const SupervisorSealing& sealing, SupervisorGateway& gateway,
                             const Clock& clock, Hooks hooks, QObject* parent = nullptr);
    ~SupervisorWorkerChannels() override;

    // Starts the grant's dial loop unless its channel has one; false, with one line, when the
    // grant's keys cannot open frames (nothing is dialled then).
    bool open(const SupervisorWorkerGrant& grant);
    // Ends the channel's loop and its connection; the session is not released here.
    void close(const QString& channel);
    [[nodiscard]] bool isOpen(const QString& channel) const { return m_channels.contains(channel); }

    // The channel's current connection, none while it waits to dial again.
    [[nodiscard]] relay::WorkerChannelClient* client(const QString& channel) const;
    // The same, held for as long as a send on it lasts.
    [[nodiscard]] std::shared_ptr<relay::WorkerChannelClient> connection(const QString& channel) const;
    [[nodiscard]] QStringList openChannels() const { return m_channels.keys(); }
    // The sequence of the last frame admitted on the current connection.
    [[nodiscard]] quint64 lastPeerSequence(const QString& channel) const;

    // Admits one sealed frame of the grant's channel and hands it on; returns once it is handled.
    [[nodiscard]] QCoro::Task<void> receiveWorkerFrame(SealedWorkerFrame frame, SupervisorWorkerGrant grant);

    [[nodiscard]] static QString unusableKeyLine(const QString& channel);

private:
    struct Channel {
        async::CancellationSource task;
        std::shared_ptr<relay::WorkerChannelClient> client;
        quint64 lastPeerSequence = 0;
        QString lastPeerTimestamp;
        quint64 loop = 0;
    };

    [[nodiscard]] std::optional<link::PayloadSealer> opener(const SupervisorWorkerGrant& grant) const;
    [[nodiscard]] QCoro::Task<void> run(SupervisorWorkerGrant grant, quint64 loop, async::CancellationToken cancel);
    [[nodiscard]] QCoro::Task<void> gap(QString channel, qint64 dropped, qint64 buffered);
    [[nodiscard]] QCoro::Task<void> refuseUndecodable(QString channel, QString code, QString message);
    [[nodiscard]] Channel* entry(const QString& channel, quint64 loop);
    void log(const QString& line) const;

    QUrl m_relayURL;
    const SupervisorSealing& m_sealing;
    SupervisorGateway& m_gateway;
    const Clock& m_clock;
    Hooks m_hooks;
    QHash<QString, Channel> m_channels;
    quint64 m_nextLoop = 0;
};

} // namespace quillmar::supervisor
