/*
 * Connects to a Unix stream socket, writes request lines and reads reply lines, either one at a
 * time or as an async stream. For a stream, a detached thread receives bytes, cuts them into lines
 * and posts them in batches to a LineSink, which lives on the asking thread and feeds the writer.
 * m_mutex guards the descriptor and the deadline, and a negative descriptor tells the loops that
 * the connection is over. close() may come from either thread and is what wakes a blocked reader.
 */
#include "adapters/Corrandel/CorrandelSocket.h"

#include <QDir>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmar::corrandel {

namespace {

// The thread's name as the system keeps it: at most 15 bytes.
constexpr const char kReaderThreadName[] = "quillmar.corrandel.socket";

// "~" and "~/rest" against the home folder; any other path unchanged.
QString expandedTilde(const QString& path)
{
    if (path == u"~")
        return QDir::homePath();
    if (path.startsWith(QLatin1StringView("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString errorName(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// Applies what is left of a deadline to one blocking call; false when nothing is left.
bool applyTimeout(int fd, int option, std::optional<std::chrono::microseconds> left)
{
    // Stays zero when there is no deadline, which the system takes as waiting without limit and
    // which clears a timeout set by an earlier call.
    timeval value{};
    if (left) {
        // A zero timeout would mean no limit at all, so a used-up deadline has to stop here.
        if (left->count() <= 0)
            return false;
        // 1,500,000 microseconds become 1 second and 500,000 microseconds.
        value.tv_sec = time_t(left->count() / 1'000'000);
        value.tv_usec = suseconds_t(left->count() % 1'000'000);
    }
    ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
    return true;
}

bool timedOut(int errorNumber, const std::optional<std::chrono::microseconds>& left)
{
    // A socket timeout that runs out is reported as EAGAIN. Without a deadline no timeout was set,
    // so the error keeps its own meaning.
    return left && (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK);
}

// The consumer's end of one line stream, on the thread that asked for the stream. The
// reader thread posts batches of lines to it and, once, the end; after the end it deletes
// itself, and the reader never posts again.
class LineSink : public QObject {
public:
    LineSink(async::StreamWriter<QString> writer, std::weak_ptr<CorrandelSocket> socket)
        : m_writer(std::move(writer))
    {
        // The consumer dropping the stream closes the socket, which wakes the reader.
        m_stop = m_writer.token().onCancelled([socket] {
            if (const auto alive = socket.lock())
                alive->close();
        });
    }

    // Lines posted and not yet handed to the stream.
    std::atomic<qsizetype> inFlight{0};

    // Holds the reader while the consumer's thread has not taken in what it was posted, so a
    // busy thread slows the server (through the socket's own buffer) instead of piling lines
    // up; false once the socket is closed.
    bool waitForRoom(const CorrandelSocket& socket)
    {
        std::unique_lock lock(m_roomMutex);
        // One batch may overshoot the limit: 1,000 lines in flight and a batch of 100 make 1,100,
        // and the reader then waits until fewer than 1,024 are left.
        while (inFlight.load() >= kPostedLimit) {
            if (socket.descriptor() < 0)
                return false;
            // close() does not signal m_room, so the wait is cut into steps of 50 ms and the
            // descriptor is looked at again after each.
            m_room.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }

    void deliver(QStringList lines)
    {
        for (QString& line : lines)
            m_writer.yield(std::move(line));
        {
            // Locked so that the count cannot drop between the reader's check and its wait, which
            // would lose the wake-up.
            const std::lock_guard lock(m_roomMutex);
            inFlight.fetch_sub(lines.size());
        }
        m_room.notify_one();
        // The reader bounds what it has posted; this bounds what the consumer has not taken.
        if (!m_failed && m_writer.buffered() >= CorrandelSocket::maxUndeliveredLines) {
            m_failed = true;
            m_writer.fail(CorrandelSocket::Failure::readFailed(ENOBUFS));
        }
    }

    void end(std::exception_ptr failure)
    {
        // After an overflow the stream already has its failure, so no second ending is given.
        if (!m_failed) {
            if (failure)
                m_writer.fail(std::move(failure));
            else
                m_writer.finish();
        }
        m_stop.reset();
        deleteLater();
    }

private:
    static constexpr qsizetype kPostedLimit = 1024;

    std::mutex m_roomMutex;
    std::condition_variable m_room;
    async::StreamWriter<QString> m_writer;
    async::CancellationRegistration m_stop;
    bool m_failed = false;
};

// What the new thread gets, through one pointer that it then owns. The sink is a bare pointer
// because it stays until end() has run, which the reader asks for last.
struct ReaderStart {
    std::weak_ptr<CorrandelSocket> socket;
    LineSink* sink;
    std::function<void(CorrandelSocket&)> opening;
};

void post(LineSink* sink, QStringList lines)
{
    // Counted before posting: the sink may run deliver() at once and must find the lines already
    // counted.
    sink->inFlight.fetch_add(lines.size());
    QMetaObject::invokeMethod(
        sink, [sink, lines = std::move(lines)]() mutable { sink->deliver(std::move(lines)); }, Qt::QueuedConnection);
}

// Queued behind the batches posted earlier from the same thread, so the sink takes in those lines
// before the end. The sink may be gone as soon as this is posted.
void postEnd(LineSink* sink, std::exception_ptr failure)
{
    QMetaObject::invokeMethod(
        sink, [sink, failure = std::move(failure)] { sink->end(failure); }, Qt::QueuedConnection);
}

// The reader's loop; what it throws ends the stream.
void readLines(CorrandelSocket& socket, LineSink* sink, const std::function<void(CorrandelSocket&)>& opening)
{
    // Runs on the reader thread, so a slow connect or send does not hold up the consumer.
    if (opening)
        opening(socket);
    const int shared = socket.descriptor();
    if (shared < 0)
        return;
    // The reader needs a descriptor of its own: close() gives the shared number back to the
    // system, which may hand it to an unrelated file while the reader still uses it.
    const int own = ::fcntl(shared, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{own};

    NDJSONLineBuffer buffer;
    std::unique_ptr<char[]> chunk(new char[CorrandelSocket::readChunkBytes]);
    while (socket.descriptor() >= 0) {
        const ssize_t count = ::recv(own, chunk.get(), size_t(CorrandelSocket::readChunkBytes), 0);
        if (count > 0) {
            QStringList lines = buffer.append(QByteArrayView(chunk.get(), qsizetype(count)));
            if (lines.isEmpty())
                continue;
            post(sink, std::move(lines));
            if (!sink->waitForRoom(socket))
                return;
            continue;
        }
        // Either the server ended the connection or close() shut it down. Text left in the buffer
        // is still delivered as a last line.
        if (count == 0) {
            if (std::optional<QString> rest = buffer.finish())
                post(sink, QStringList{*rest});
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno == EBADF)
            return;
        throw CorrandelSocket::Failure::readFailed(errno);
    }
}

void* runReader(void* argument)
{
    const std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(argument));
    ::pthread_setname_np(::pthread_self(), QByteArray(kReaderThreadName).left(15).constData());
    std::exception_ptr failure;
    // The reader keeps the socket alive while it reads. If the socket is already gone, the stream
    // ends without a failure.
    if (const std::shared_ptr<CorrandelSocket> socket = start->socket.lock()) {
        try {
            readLines(*socket, start->sink, start->opening);
        } catch (...) {
            // An exception must not leave a thread's start function, so it is carried to the
            // consumer's thread instead.
            failure = std::current_exception();
        }
        // However the stream ends, the connection ends with it.
        socket->close();
    }
    postEnd(start->sink, std::move(failure));
    return nullptr;
}

} // namespace

CorrandelSocket::Failure::Failure(FailureCode code, QString message, QString path, int errorNumber)
    : ErrorWithCode(code, std::move(message)), m_path(std::move(path)), m_errorNumber(errorNumber)
{
}

CorrandelSocket::Failure CorrandelSocket::Failure::notRunning(const QString& path)
{
    return Failure(FailureCode::notRunning,
                   QStringLiteral("No Corrandel server is running at %1. Nothing was sent.").arg(path), path, 0);
}

CorrandelSocket::Failure CorrandelSocket::Failure::cannotConnect(const QString& path, int errorNumber)
{
    return Failure(FailureCode::cannotConnect,
                   QStringLiteral("Quillmar couldn’t connect to the Corrandel server at %1 (%2). Nothing was sent.")
                       .arg(path, errorName(errorNumber)),
                   path, errorNumber);
}

// Unlike the two failures above, this one does not say that nothing was sent: part of the line may
// already be out.
CorrandelSocket::Failure CorrandelSocket::Failure::writeFailed(int errorNumber)
{
    return Failure(FailureCode::writeFailed,
                   QStringLiteral("Writing to the Corrandel server failed (%1).").arg(errorName(errorNumber)), QString(),
                   errorNumber);
}

CorrandelSocket::Failure CorrandelSocket::Failure::readFailed(int errorNumber)
{
    return Failure(FailureCode::readFailed,
                   QStringLiteral("Reading from the Corrandel server failed (%1).").arg(errorName(errorNumber)),
                   QString(), errorNumber);
}

QString CorrandelSocket::Failure::rendering() const
{
    switch (code()) {
    case FailureCode::notRunning:
        return QStringLiteral("notRunning(%1)").arg(m_path);
    case FailureCode::cannotConnect:
        return QStringLiteral("cannotConnect(%1, errno %2)").arg(m_path).arg(m_errorNumber);
    case FailureCode::writeFailed:
        return QStringLiteral("writeFailed(errno %1)").arg(m_errorNumber);
    case FailureCode::readFailed:
        return QStringLiteral("readFailed(errno %1)").arg(m_errorNumber);
    }
    return QString();
}

// With XDG_CONFIG_HOME set to /cfg, session "main" gives
// /cfg/corrandel/sessions/main/corrandel.sock; with it unset or "cfg", the path starts at
// .config/corrandel in the home folder.
QString CorrandelSocket::socketPath(const QString& session)
{
    // An empty or relative value counts as unset, as the XDG rule has it: never a socket
    // sought at "/corrandel/…" or under the working folder.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = configured.startsWith(u'/') ? configured + QStringLiteral("/corrandel")
                                                     : QDir::homePath() + QStringLiteral("/.config/corrandel");
    return base + QStringLiteral("/sessions/") + session + QStringLiteral("/corrandel.sock");
}

bool CorrandelSocket::isServerRunning(const QString& session)
{
    struct stat status{};
    return ::stat(socketPath(session).toUtf8().constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

CorrandelSocket::CorrandelSocket(const QString& path) : m_path(expandedTilde(path)) {}

CorrandelSocket::~CorrandelSocket()
{
    close();
}

// A snapshot, negative once closed. The reading loops ask again on each round, which is how they
// notice a close().
int CorrandelSocket::descriptor() const
{
    const std::lock_guard lock(m_mutex);
    return m_fd;
}

void CorrandelSocket::setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const std::lock_guard lock(m_mutex);
    m_deadline = deadline;
}

// Zero or negative once the deadline has passed, which applyTimeout() refuses; less than a
// microsecond left is cut to zero.
std::optional<std::chrono::microseconds> CorrandelSocket::remaining() const
{
    const std::lock_guard lock(m_mutex);
    if (!m_deadline)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::microseconds>(*m_deadline - std::chrono::steady_clock::now());
}

void CorrandelSocket::connect()
{
    // Asked before locking, because remaining() takes m_mutex itself.
    const std::optional<std::chrono::microseconds> left = remaining();
    const std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        return;
    const QByteArray bytes = m_path.toUtf8();
    if (bytes.size() > maxPathBytes)
        throw Failure::cannotConnect(m_path, ENAMETOOLONG);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Failure::cannotConnect(m_path, errno);
    // A listener whose queue is full keeps connect waiting: the deadline bounds that too.
    if (!applyTimeout(fd, SO_SNDTIMEO, left)) {
        ::close(fd);
        throw Failure::cannotConnect(m_path, ETIMEDOUT);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, as ::close() may change errno.
        const int error = errno;
        ::close(fd);
        // No file at the path, or a socket file nobody listens on: both mean there is no server.
        if (error == ENOENT || error == ECONNREFUSED)
            throw Failure::notRunning(m_path);
        throw Failure::cannotConnect(m_path, timedOut(error, left) ? ETIMEDOUT : error);
    }
    // Another user's listener at this path gets nothing.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != ::geteuid()) {
        ::close(fd);
        throw Failure::cannotConnect(m_path, EACCES);
    }
    // Set only after the peer check, so send() has no descriptor for a connection that failed it.
    m_fd = fd;
}

void CorrandelSocket::send(QByteArrayView line)
{
    const int fd = descriptor();
    if (fd < 0)
        throw Failure::notRunning(m_path);
    qsizetype sent = 0;
    while (sent < line.size()) {
        // Worked out anew for each part, so the deadline bounds the whole line and not each single
        // write.
        const std::optional<std::chrono::microseconds> left = remaining();
        if (!applyTimeout(fd, SO_SNDTIMEO, left))
            throw Failure::writeFailed(ETIMEDOUT);
        // Never the broken-pipe signal: a peer that went away is a failure, not the end.
        const ssize_t count = ::send(fd, line.data() + sent, size_t(line.size() - sent), MSG_NOSIGNAL);
        if (count > 0) {
            // A write may take only a part: if 6 of 10 bytes are accepted, the next round starts
            // at offset 6 with 4 to go.
            sent += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        const int error = count < 0 ? errno : 0;
        throw Failure::writeFailed(timedOut(error, left) ? ETIMEDOUT : error);
    }
}

std::optional<QString> CorrandelSocket::readLine(NDJSONLineBuffer& buffer)
{
    char chunk[readChunkBytes];
    for (;;) {
        const int fd = descriptor();
        if (fd < 0)
            return buffer.finish();
        const std::optional<std::chrono::microseconds> left = remaining();
        if (!applyTimeout(fd, SO_RCVTIMEO, left))
            throw Failure::readFailed(ETIMEDOUT);
        const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count > 0) {
            const QStringList lines = buffer.append(QByteArrayView(chunk, qsizetype(count)));
            if (!lines.isEmpty())
                return lines.first();
            continue;
        }
        if (count == 0)
            return buffer.finish();
        if (errno == EINTR)
            continue;
        if (errno == EBADF)
            return buffer.finish();
        throw Failure::readFailed(timedOut(errno, left) ? ETIMEDOUT : errno);
    }
}

// Reads on a connection already made; with none open, the stream ends without a failure.
async::Stream<QString> CorrandelSocket::lines()
{
    return lines({});
}

// The socket must be owned by a shared_ptr: otherwise weak_from_this() is empty and the reader
// finds no socket to read.
async::Stream<QString> CorrandelSocket::lines(std::function<void(CorrandelSocket&)> opening)
{
    auto [stream, writer] = async::Stream<QString>::make();
    // Belongs to the calling thread, whose event loop runs the posted deliver() and end() calls.
    auto* sink = new LineSink(std::move(writer), weak_from_this());
    auto* start = new ReaderStart{weak_from_this(), sink, std::move(opening)};

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, readerStackBytes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int started = ::pthread_create(&thread, &attributes, &runReader, start);
    ::pthread_attr_destroy(&attributes);
    // No thread took over, so its argument is freed here and the sink is ended directly instead of
    // through the queue.
    if (started != 0) {
        delete start;
        close();
        sink->end(std::make_exception_ptr(Failure::readFailed(started)));
    }
    return std::move(stream);
}

void CorrandelSocket::close()
{
    int fd = -1;
    {
        const std::lock_guard lock(m_mutex);
        // Only one caller gets the descriptor, so closing again, or from two threads at once,
        // closes it a single time.
        fd = std::exchange(m_fd, -1);
    }
    if (fd >= 0) {
        // Wakes a reader blocked on this connection, through any descriptor of it.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

} // namespace quillmar::corrandel
