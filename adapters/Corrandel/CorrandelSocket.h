#pragma once
// One connection to the Unix socket of one Corrandel session: blocking connect, send, read
// one line, a stream of lines read on a thread of its own, close.
//
// Shared (`std::shared_ptr`) by its caller, its reader threads and the handlers that end
// their streams. One mutex guards the descriptor and nothing else: blocking calls copy it
// under the mutex and run without it, so any thread may close a socket whose reader is
// blocked (the shutdown wakes it). A reader thread reads from a duplicate of its own, so a
// descriptor number freed by a close and reused elsewhere is never read.
//
// Only a server run by this user is spoken to: request lines carry pane environments.

#include "models/Coding/NDJSONLineBuffer.h"
#include "models/Foundation/Error.h"

#include "QuillmarCore/Async/Stream.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::corrandel {

class CorrandelSocket : public std::enable_shared_from_this<CorrandelSocket> {
public:
    // Longer socket paths (in UTF-8 bytes) are refused before any system call.
    static constexpr qsizetype maxPathBytes = 103;
    static constexpr qsizetype readChunkBytes = 16384;
    // Each line stream's reader thread.
    static constexpr size_t readerStackBytes = 524288;
    // Lines handed to a line stream and not yet taken by its consumer; reaching it ends the
    // stream with `readFailed(ENOBUFS)` rather than growing without bound. While the
    // consumer's thread has not even taken lines in, the reader stops reading instead.
    static constexpr qsizetype maxUndeliveredLines = 4096;

    enum class FailureCode { notRunning, cannotConnect, writeFailed, readFailed };

    class Failure : public ErrorWithCode<FailureCode> {
    public:
        // Nothing listens at the path.
        [[nodiscard]] static Failure notRunning(const QString& path);
        // The path is too long, the socket could not be made, the connection failed for
        // another reason, or the peer is not this user (EACCES).
        [[nodiscard]] static Failure cannotConnect(const QString& path, int errorNumber);
        [[nodiscard]] static Failure writeFailed(int errorNumber);
        [[nodiscard]] static Failure readFailed(int errorNumber);

        [[nodiscard]] const QString& path() const noexcept { return m_path; }
        // The platform's error number; 0 for `notRunning`.
        [[nodiscard]] int errorNumber() const noexcept { return m_errorNumber; }
        // The case and its values, for a detail text: "readFailed(errno 104)".
        [[nodiscard]] QString rendering() const;
        friend bool operator==(const Failure& a, const Failure& b)
        {
            return a.code() == b.code() && a.m_path == b.m_path && a.m_errorNumber == b.m_errorNumber;
        }

    private:
        Failure(FailureCode code, QString message, QString path, int errorNumber);
        QString m_path;
        int m_errorNumber;
    };

    // The socket of a session: "$XDG_CONFIG_HOME/corrandel/sessions/<session>/corrandel.sock",
    // or under "~/.config" when the variable is unset, empty or not an absolute path.
    [[nodiscard]] static QString socketPath(const QString& session);
    // Whether a socket file (listening or stale) is at the session's path; nothing is opened.
    [[nodiscard]] static bool isServerRunning(const QString& session);

    // Not connected yet; a leading "~" of the path is expanded once, here.
    explicit CorrandelSocket(const QString& path);
    ~CorrandelSocket();
    CorrandelSocket(const CorrandelSocket&) = delete;
    CorrandelSocket& operator=(const CorrandelSocket&) = delete;

    [[nodiscard]] const QString& path() const noexcept { return m_path; }
    // The connected descriptor; -1 when not connected.
    [[nodiscard]] int descriptor() const;

    // Bounds connect, send and readLine (not line streams): past the moment they fail as they
    // would with ETIMEDOUT (`cannotConnect`, `writeFailed`, `readFailed`). None: no bound.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

    // Does nothing when connected already. Throws `Failure` (`notRunning`, `cannotConnect`).
    void connect();
    // Writes the bytes exactly (the caller ends the line). Throws `notRunning` when not
    // connected, `writeFailed`.
    void send(QByteArrayView line);
    // The first line the next reads complete (any others in the same read are dropped: a
    // connection serves one reply); at the end of input or once closed, the buffer's
    // unfinished rest (none when blank). Throws `readFailed` or the buffer's failure.
    std::optional<QString> readLine(NDJSONLineBuffer& buffer);
    // Every line until the end of input (the unfinished rest last), read on a new thread
    // named "quillmar.corrandel.socket". Ends without failure at the end or when the socket
    // is closed; with `readFailed` or the buffer's failure otherwise. Ending, or the consumer
    // dropping the stream, closes the socket. Used on a thread with an event loop.
    [[nodiscard]] async::Stream<QString> lines();
    // The same, with `opening` (connect and subscribe, say) run first on the reader thread:
    // what it throws ends the stream.
    [[nodiscard]] async::Stream<QString> lines(std::function<void(CorrandelSocket&)> opening);
    // Safe from any thread, any number of times.
    void close();

private:
    [[nodiscard]] std::optional<std::chrono::microseconds> remaining() const;

    QString m_path;
    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace quillmar::corrandel
