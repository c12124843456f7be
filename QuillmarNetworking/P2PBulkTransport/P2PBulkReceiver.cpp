#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"

#include "QuillmarNetworking/P2PBulkTransport/FrameReader.h"
#include "QuillmarNetworking/P2PBulkTransport/TransferRun.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::bulk {

namespace {

const QString kCouldNotOpen = QStringLiteral("couldn't open destination");
// What Qt reads from the connection before the frame reader takes it.
constexpr qint64 kSocketReadAhead = 128 * 1024;

// The destination for writing from offset 0, never through a link: created 0600, or an
// existing regular file emptied. Anything else there (a link, a folder, a pipe) is refused.
bool openDestination(const QString& path, QFile& file)
{
    const QByteArray native = QFile::encodeName(path);
    // Not blocking: opening a pipe for writing would wait for a reader.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat status {};
    const bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) == 0 &&
                        ::fchmod(fd, 0600) == 0 && ::fcntl(fd, F_SETFL, O_WRONLY) == 0;
    if (!usable || !file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

// One receive: the listener and its advert, the first connection, the frames into the file.
class ReceiveRun final : public TransferRun {
public:
    ReceiveRun(const ChunkTransform& open, const Clock& clock, QString destination, std::optional<qint64> expectedSize,
               ProgressCallback progress)
        : m_open(open), m_destination(std::move(destination)), m_expectedSize(expectedSize),
          m_progress(std::move(progress)), m_timer(clock)
    {
    }

    void start(const QString& serviceName, const BulkDiscovery& discovery, const QHostAddress& address)
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(address, 0)) {
            fail(m_server->errorString());
            return;
        }
        connect(m_server, &QTcpServer::newConnection, this, &ReceiveRun::accept);
        connect(m_server, &QTcpServer::acceptError, this, [this] {
            if (!m_socket)
                fail(m_server->errorString());
        });
        m_timer.start(P2PBulk::kFirstConnectionTimeout, [this] { fail(P2PBulkError(P2PBulkErrorCode::timedOut)); });
        m_advert = discovery.advertise(serviceName, m_server->serverPort());
    }

    [[nodiscard]] bool isListening() const { return m_server && m_server->isListening(); }

    void stopListening()
    {
        m_advert.reset();
        if (m_server)
            m_server->close();
        if (!m_socket)
            fail(P2PBulkError(P2PBulkErrorCode::cancelled));
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // The first connection wins; a later one is closed at once.
            if (m_socket || isFinished()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            m_socket = socket;
            m_socket->setParent(this);
            // Qt reads ahead a little at a time: the frame's bytes go on into the reader's
            // buffer, and a smaller stage keeps the receiver's memory from piling up.
            m_socket->setReadBufferSize(kSocketReadAhead);
            if (!openDestination(m_destination, m_file)) {
                fail(kCouldNotOpen);
                return;
            }
            connect(m_socket, &QTcpSocket::readyRead, this, &ReceiveRun::pump);
            connect(m_socket, &QTcpSocket::disconnected, this, &ReceiveRun::closed);
            connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError)
                    closed();
                else
                    fail(m_socket->errorString());
            });
            restartIdle();
            pump();
        }
    }

    void restartIdle()
    {
        m_timer.start(P2PBulk::kIdleTimeout, [this] { fail(P2PBulkError(P2PBulkErrorCode::timedOut)); });
    }

    // Takes what the next frame still needs, frame by frame, until the socket has no more.
    void pump()
    {
        while (!isFinished()) {
            std::optional<QByteArrayView> frame;
            try {
                frame = m_reader.nextFrame();
            } catch (const std::exception& error) {
                fail(messageOf(error));
                return;
            }
            if (!frame) {
                if (m_socket->bytesAvailable() <= 0)
                    return;
                const qint64 read = m_reader.readFrom(*m_socket);
                if (read < 0) {
                    fail(m_socket->errorString());
                    return;
                }
                if (read == 0)
                    return;
                restartIdle();
                continue;
            }
            if (frame->isEmpty()) {
                complete();
                return;
            }
            write(*frame);
        }
    }

    // `frame` points into the reader's buffer: read here, never kept.
    void write(QByteArrayView frame)
    {
        if (frame.size() >= P2PBulk::kNonceBytes) {
            const QByteArray nonce = frame.first(P2PBulk::kNonceBytes).toByteArray();
            if (m_nonces.contains(nonce)) {
                fail(P2PBulkError(P2PBulkErrorCode::repeatedChunk));
                return;
            }
            m_nonces.insert(nonce);
        }
        QByteArray plaintext;
        try {
            plaintext = m_open(QByteArray::fromRawData(frame.constData(), frame.size()));
        } catch (const std::exception& error) {
            fail(messageOf(error));
            return;
        }
        if (m_file.write(plaintext) != plaintext.size()) {
            fail(m_file.errorString());
            return;
        }
        m_total += plaintext.size();
        if (m_expectedSize && m_total > *m_expectedSize) {
            fail(P2PBulkError::sizeMismatch(m_total, *m_expectedSize));
            return;
        }
        if (m_progress)
            m_progress(m_total);
    }

    // The peer closed: what it sent before still counts, but without the end frame the file
    // is short of something.
    void closed()
    {
        pump();
        fail(P2PBulkError(P2PBulkErrorCode::truncated));
    }

    void complete()
    {
        if (m_expectedSize && m_total != *m_expectedSize) {
            fail(P2PBulkError::sizeMismatch(m_total, *m_expectedSize));
            return;
        }
        m_file.close();
        if (m_file.error() != QFileDevice::NoError) {
            fail(m_file.errorString());
            return;
        }
        end();
        finish(P2PBulkOutcome::completed(m_total));
    }

    void fail(const P2PBulkError& error) { fail(error.message()); }
    void fail(QString reason)
    {
        if (isFinished())
            return;
        m_file.close();
        end();
        finish(P2PBulkOutcome::failed(std::move(reason)));
    }

    // Stops the timer, listening and the connection.
    void end()
    {
        m_timer.stop();
        m_advert.reset();
        if (m_server)
            m_server->close();
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
        }
    }

    ChunkTransform m_open;
    QString m_destination;
    std::optional<qint64> m_expectedSize;
    ProgressCallback m_progress;
    async::ClockTimer m_timer;
    QTcpServer* m_server = nullptr;
    DiscoveryHandle m_advert;
    QTcpSocket* m_socket = nullptr;
    QFile m_file;
    FrameReader m_reader;
    // The nonce of every chunk seen in this transfer.
    QSet<QByteArray> m_nonces;
    qint64 m_total = 0;
};

P2PBulkReceiver::P2PBulkReceiver(QString serviceName, ChunkTransform open, const Clock& clock, BulkDiscovery discovery,
                                 QHostAddress listenAddress)
    : m_serviceName(std::move(serviceName)), m_open(std::move(open)), m_clock(clock), m_discovery(std::move(discovery)),
      m_listenAddress(std::move(listenAddress))
{
}

P2PBulkReceiver::~P2PBulkReceiver() = default;

QCoro::Task<P2PBulkOutcome> P2PBulkReceiver::receive(QString destination, std::optional<qint64> expectedSize,
                                                     ProgressCallback progress)
{
    ReceiveRun run(m_open, m_clock, std::move(destination), expectedSize, std::move(progress));
    m_run = &run;
    run.start(m_serviceName, m_discovery, m_listenAddress);
    TransferRun::Wait wait{run};
    co_await wait;
    co_return run.outcome();
}

void P2PBulkReceiver::stop()
{
    if (m_run)
        m_run->stopListening();
}

bool P2PBulkReceiver::isListening() const
{
    return m_run && m_run->isListening();
}

} // namespace quillmar::bulk
