/*
 * Keeps to one companion per user with a locked file and a local socket beside it. `acquire` takes
 * the lock before it touches the socket, so a launch that loses leaves the holder's socket alone.
 * The loser's `askToOpen` sends a line that `onConnection` answers in the holder, which emits
 * `openRequested` in window mode. A second lock, inside the data folder, covers companions that
 * share the data but not the runtime folder.
 */
#include "QuillmarCompanion/InstanceLock.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Paths.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QVariant>
#include <QTimer>

#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quillmar::companion {

namespace {

QString lockPath()
{
    return InstanceLock::folder() + u"/QuillmarCompanion.lock";
}

QString socketPath()
{
    return InstanceLock::folder() + u"/QuillmarCompanion.socket";
}

// The kernel supplies the peer's uid, so the peer cannot choose it; a failed query counts as
// another user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// Percent-encoding keeps the received bytes on one log line: a newline shows as %0A. Both
// arguments go in with one `arg` call, so a percent sign in the text is not taken for a
// placeholder.
void logRefused(const QByteArray& received, const char* reason)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("instance: request refused (%1): \"%2\"")
                                          .arg(QLatin1StringView(reason),
                                               QString::fromLatin1(received.left(InstanceLock::kMaxLineBytes)
                                                                       .toPercentEncoding(" ")));
}

} // namespace

QString InstanceLock::folder()
{
    // Only a runtime folder that is ours alone, as the desktop sets it up; else our own.
    const QFileInfo runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
    // Any group or other bit rules the folder out: mode 0700 passes, 0750 does not.
    if (!runtime.filePath().isEmpty() && runtime.isDir() && runtime.ownerId() == ::getuid()
        && (runtime.permissions() & others) == 0)
        return runtime.absoluteFilePath();
    return paths::privateTemporaryFolder();
}

InstanceLock::InstanceLock(bool headless, QObject* parent)
    : QObject(parent), m_headless(headless), m_lock(lockPath())
{
    // Takes effect only when set before `listen`.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceLock::onConnection);
}

InstanceLock::~InstanceLock()
{
    // The socket goes while the lock is still held; closing it after the unlock could remove the
    // socket of a successor that had just started listening.
    m_server.close();
    if (m_dataLock)
        m_dataLock->unlock();
    m_lock.unlock();
}

std::optional<QString> InstanceLock::lockDataFolder(const QString& dataFolder)
{
    // Only a holder that is gone leaves a lock free; age alone never does.
    m_dataLock = std::make_unique<HeldLockFile>(dataFolder + u"/QuillmarCompanion.lock");
    const HeldLockFile::Outcome outcome = m_dataLock->tryLock();
    if (outcome == HeldLockFile::Outcome::locked)
        return std::nullopt;
    if (outcome == HeldLockFile::Outcome::failed) {
        return u"the data folder " + dataFolder
               + u" cannot be locked, so it is not opened (check that it is a folder this user may write in)";
    }
    // The process id is read from the file's text, so it can be absent although the lock is held;
    // the sentence then says "another process".
    const std::optional<qint64> pid = m_dataLock->holderProcess();
    const QString holder = pid ? u"process " + QString::number(*pid) : u"another process"_s;
    return u"another companion (" + holder + u") is using the data folder " + dataFolder + u"; stop it first";
}

bool InstanceLock::acquire()
{
    if (m_lock.tryLock() != HeldLockFile::Outcome::locked)
        return false;
    // The lock is ours: a socket left behind belongs to a holder that is gone.
    QLocalServer::removeServer(socketPath());
    // A failed listen is only a warning: the lock alone keeps a second companion out, and only
    // requests to open the window go unanswered.
    if (!m_server.listen(socketPath()))
        qCWarning(lcRuntime).noquote() << u"instance: cannot listen for a second launch: " + m_server.errorString();
    return true;
}

// Blocks without needing an event loop. Each wait has its own one-second limit, and running out at
// any step gives none.
std::optional<QByteArray> InstanceLock::askToOpen()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(kLineWaitMilliseconds))
        return std::nullopt;
    socket.write("open\n");
    if (!socket.waitForBytesWritten(kLineWaitMilliseconds))
        return std::nullopt;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kLineWaitMilliseconds))
            return std::nullopt;
    }
    return socket.readLine(kMaxLineBytes).trimmed();
}

void InstanceLock::onConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            logRefused({}, "another user");
            socket->abort();
            continue;
        }
        // The socket is the timer's context, so the timer dies with it. The "answered" mark spares
        // a socket that is still closing after its reply.
        QTimer::singleShot(kLineWaitMilliseconds, socket, [socket] {
            if (socket->property("answered").toBool())
                return;
            logRefused(socket->peek(kMaxLineBytes), "no line in time");
            socket->abort();
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line stays buffered for the next `readyRead`, up to 64 bytes without a
            // newline.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLineBytes) {
                    logRefused(socket->peek(kMaxLineBytes), "overlong line");
                    socket->abort();
                }
                return;
            }
            // One byte more than the limit leaves room for the newline after 64 bytes of text.
            const QByteArray line = socket->readLine(kMaxLineBytes + 1);
            if (line != "open\n") {
                logRefused(line, "unknown request");
                socket->abort();
                return;
            }
            socket->setProperty("answered", true);
            socket->write(m_headless ? "headless\n" : "ok\n");
            // Closes once the reply is written; `abort`, used for refusals, would discard it.
            socket->disconnectFromServer();
            if (!m_headless)
                Q_EMIT openRequested();
        });
    }
}

} // namespace quillmar::companion

#include "moc_InstanceLock.cpp"
