/*
 * Streams one file to a discovered endpoint as a chain of callbacks: the lookup yields an
 * endpoint, the connected socket opens the file, and each data frame that has left triggers
 * reading the next chunk. One timer guards the phases in turn, first discovery, then the connect,
 * then the frames. Failures meet in `fail`, which settles the outcome through the shared base,
 * while the coroutine in `send` keeps the run on its frame and waits for that outcome.
 */
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"

#include "QuillmarNetworking/P2PBulkTransport/TransferRun.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QtEndian>

namespace quillmar::bulk {

namespace {

// One send: discovery, connect, the frames, the end frame.
class SendRun final : public TransferRun {
public:
    SendRun(const QString& serviceName, const ChunkTransform& seal, const Clock& clock, const BulkDiscovery& discovery,
            QString file, ProgressCallback progress)
        : m_serviceName(serviceName), m_seal(seal), m_discovery(discovery), m_file(std::move(file)),
          m_progress(std::move(progress)), m_timer(clock)
    {
    }

    void start()
    {
        // The run lives on the coroutine's frame, so a late callback could find it gone; the
        // guarded pointer is null by then.
        const QPointer<SendRun> self(this);
        m_timer.start(P2PBulk::kDiscoveryTimeout, [self] {
            if (self)
                self->fail(P2PBulkError(P2PBulkErrorCode::notReady));
        });
        BulkDiscovery::Found found = [self](BulkEndpoint endpoint) {
            if (self)
                self->connectTo(endpoint);
        };
        BulkDiscovery::Failed failed = [self](QString reason) {
            if (self)
                self->fail(std::move(reason));
        };
        m_lookup = m_discovery.lookup(m_serviceName, std::move(found), std::move(failed));
    }

private:
    void connectTo(const BulkEndpoint& endpoint)
    {
        // A second endpoint, or one found after the run has ended, is ignored.
        if (isFinished() || m_socket)
            return;
        // This runs inside the lookup's own callback, so the handle goes to `disposeLater` instead
        // of being reset here.
        disposeLater(m_lookup);
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &SendRun::connected);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &SendRun::written);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { fail(m_socket->errorString()); });
        connect(m_socket, &QTcpSocket::disconnected, this,
                [this] { fail(P2PBulkError(P2PBulkErrorCode::connectionFailed)); });
        m_timer.start(P2PBulk::kConnectTimeout, [this] { fail(P2PBulkError(P2PBulkErrorCode::timedOut)); });
        m_socket->connectToHost(endpoint.address, endpoint.port);
    }

    void connected()
    {
        m_timer.stop();
        // Turns off Nagle's algorithm, so the short last frame and the four-byte end frame aren't
        // held back.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!m_file.open(QIODevice::ReadOnly)) {
            fail(m_file.errorString());
            return;
        }
        sendNext();
    }

    // Reads, seals and writes the next chunk, or the end frame after the last.
    void sendNext()
    {
        const QByteArray chunk = m_file.read(P2PBulk::kChunkSize);
        // An empty read means either the end of the file or an error. Without this check first, a
        // failed read would send the end frame for a file cut short. An empty file sends just the
        // end frame and completes with 0 bytes.
        if (m_file.error() != QFileDevice::NoError) {
            fail(m_file.errorString());
            return;
        }
        QByteArray content;
        if (chunk.isEmpty()) {
            m_ending = true;
        } else {
            try {
                content = m_seal(chunk);
            } catch (const std::exception& error) {
                fail(messageOf(error));
                return;
            }
        }
        // Plaintext size, not sealed size, so that the totals match the file; 0 for the end frame.
        m_inFlight = chunk.size();
        QByteArray frame(P2PBulk::kLengthBytes, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(content.size()), frame.data());
        frame.append(content);
        content = QByteArray();
        // A peer that stops reading holds the frame in flight; the stall ends the send.
        m_timer.start(P2PBulk::kIdleTimeout, [this] { fail(P2PBulkError(P2PBulkErrorCode::timedOut)); });
        if (m_socket->write(frame) != frame.size())
            fail(m_socket->errorString());
    }

    // The next chunk is read only once the frame before it has left entirely.
    void written()
    {
        if (isFinished())
            return;
        m_timer.start(P2PBulk::kIdleTimeout, [this] { fail(P2PBulkError(P2PBulkErrorCode::timedOut)); });
        if (m_socket->bytesToWrite() > 0)
            return;
        if (m_ending) {
            complete();
            return;
        }
        // A file of 2,097,155 bytes reports 1,048,576, then 2,097,152, then 2,097,155; the end
        // frame reports nothing.
        m_total += m_inFlight;
        if (m_progress)
            m_progress(m_total);
        if (!isFinished())
            sendNext();
    }

    void complete()
    {
        m_timer.stop();
        m_file.close();
        // Must come before the socket closes: its `disconnected` signal would otherwise reach
        // `fail` while no outcome is set yet. Completion means the bytes have left the socket's
        // buffer; no answer from the receiver is awaited.
        m_socket->disconnect(this);
        m_socket->disconnectFromHost();
        finish(P2PBulkOutcome::completed(m_total));
    }

    void fail(const P2PBulkError& error) { fail(error.message()); }
    void fail(QString reason)
    {
        if (isFinished())
            return;
        m_timer.stop();
        disposeLater(m_lookup);
        m_file.close();
        if (m_socket) {
            // Keeps the signals of `abort` from entering `fail` again before `finish` has settled
            // the outcome.
            m_socket->disconnect(this);
            m_socket->abort();
        }
        finish(P2PBulkOutcome::failed(std::move(reason)));
    }

    QString m_serviceName;
    ChunkTransform m_seal;
    BulkDiscovery m_discovery;
    QFile m_file;
    ProgressCallback m_progress;
    async::ClockTimer m_timer;
    DiscoveryHandle m_lookup;
    QTcpSocket* m_socket = nullptr;
    qint64 m_inFlight = 0;
    qint64 m_total = 0;
    bool m_ending = false;
};

} // namespace

P2PBulkSender::P2PBulkSender(QString serviceName, ChunkTransform seal, const Clock& clock, BulkDiscovery discovery)
    : m_serviceName(std::move(serviceName)), m_seal(std::move(seal)), m_clock(clock), m_discovery(std::move(discovery))
{
}

QCoro::Task<P2PBulkOutcome> P2PBulkSender::send(QString file, ProgressCallback progress)
{
    SendRun run(m_serviceName, m_seal, m_clock, m_discovery, std::move(file), std::move(progress));
    run.start();
    // If `start` has already failed, the wait is ready and the coroutine doesn't suspend.
    TransferRun::Wait wait{run};
    co_await wait;
    co_return run.outcome();
}

} // namespace quillmar::bulk
