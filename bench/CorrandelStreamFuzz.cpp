// Bad input for the Corrandel link, for a bounded time. Random streams (JSON lines, CR LF,
// invalid UTF-8, blank lines, now and then a line of 4 MiB + 1) cut at random points into
// the line buffer must give the same lines as the whole stream in one piece, and fail only
// with the buffer's own failure; random lines into `CorrandelEvent::parse` never throw; random
// server bytes answering `CorrandelClient::send` give a reply or a client error, and fed to
// an event stream end it cleanly or with a socket or buffer failure, never anything else.
// Clean under -DQUILLMAR_SANITIZE=ON. Not a test: run by hand.
//
//   quillmar_corrandelstreamfuzz [--seconds N] [--seed S]
//
// Prints what it read; aborts with the broken rule otherwise.

#include "ByteMutator.h"
#include "FuzzOptions.h"
#include "TaskWait.h"

#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/CorrandelEvent.h"
#include "adapters/Corrandel/CorrandelEventStream.h"
#include "adapters/Corrandel/CorrandelSocket.h"

#include "models/Coding/NDJSONLineBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::corrandel;

namespace {

// Aborts instead of throwing, so the catch-all handlers around some of its callers cannot swallow
// a broken rule.
[[noreturn]] void broken(const char* rule)
{
    std::fprintf(stderr, "corrandel stream fuzz: %s\n", rule);
    std::abort();
}

// Shared by all rounds: replies and an error for the client, events with complete, odd or absent
// fields, and lines that are empty, not an object, not UTF-8 or not JSON.
const QList<QByteArray> kLines{
    R"({"id":"quillmar:t","result":{"type":"pong","version":"1","protocol":19}})",
    R"({"id":"quillmar:t","result":{"type":"ok"}})",
    R"({"id":"quillmar:t","error":{"code":"pane_not_found","message":"no pane"}})",
    R"({"event":"pane_created","data":{"pane":{"pane_id":"p1","label":"quillmar:x"}}})",
    R"({"event":"pane_agent_status_changed","data":{"pane_id":"p3","agent":"codex","agent_status":"busy"}})",
    R"({"event":"pane_closed","pane_id":7,"pane":{"pane_id":"p6"}})",
    R"({"event":"tab_focused"})",
    "[1,2,3]",
    "",
    " \t ",
    "\xff\xfe\xc3",
    "not json at all",
};

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    // pick(4) gives 0 to 3, so some lines pass through unchanged and the readers also see
    // well-formed input. The callback inserts a line ending, a Unicode separator or an encoded
    // surrogate, which is invalid UTF-8.
    QByteArray mutate(QByteArray text)
    {
        return ByteMutator::mutate(std::move(text), pick(4), 5, [this](QByteArray& text, int at, int) {
            static const QList<QByteArray> breaks{"\n", "\r\n", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xed\xa0\x80"};
            text.insert(at, breaks[pick(int(breaks.size()))]);
        });
    }

    // A stream of lines with their endings; rarely one line past the buffer's bound.
    QByteArray stream()
    {
        QByteArray out;
        const int count = 1 + pick(12);
        for (int i = 0; i < count; ++i) {
            out += mutate(kLines[pick(int(kLines.size()))]);
            out += pick(3) == 0 ? QByteArray("\r\n") : QByteArray("\n");
        }
        // About one stream in 150 gets a run one byte longer than the buffer may hold. Half of
        // these runs are closed by a newline; the others stay open, or run on into the rest added
        // below.
        if (pick(150) == 0) {
            out += QByteArray(NDJSONLineBuffer::maxPendingBytes + 1, 'x');
            if (pick(2) == 0)
                out += '\n';
        }
        if (pick(3) == 0)
            out += mutate(kLines[pick(int(kLines.size()))]); // an unterminated rest
        return out;
    }
};

// What one pass through the buffer gave. After a failure, lines holds only what earlier appends
// returned and rest stays empty, so two results are comparable only if neither pass failed.
struct Cut {
    QStringList lines;
    std::optional<QString> rest;
    bool failed = false;
};

// The points have to be in ascending order and within the stream, since each piece runs from the
// previous point to the next. Points 3, 3 and 7 in 10 bytes give pieces of 3, 0, 4 and 3 bytes; no
// points give the whole stream in one append.
Cut cutInto(const QByteArray& stream, const QList<qsizetype>& points)
{
    Cut out;
    NDJSONLineBuffer buffer;
    qsizetype from = 0;
    try {
        for (qsizetype point : points) {
            out.lines += buffer.append(QByteArrayView(stream).sliced(from, point - from));
            from = point;
        }
        out.lines += buffer.append(QByteArrayView(stream).sliced(from));
    } catch (const NDJSONLineBuffer::Failure&) {
        out.failed = true;
        return out;
    } catch (...) {
        broken("the line buffer threw something else");
    }
    out.rest = buffer.finish();
    return out;
}

void lineBufferRound(Mutator& mutator)
{
    const QByteArray stream = mutator.stream();
    QList<qsizetype> points;
    const int cuts = mutator.pick(8);
    for (int i = 0; i < cuts; ++i)
        points.append(stream.isEmpty() ? 0 : mutator.pick(int(stream.size())));
    // Unsorted points would give cutInto a negative length.
    std::sort(points.begin(), points.end());
    const Cut whole = cutInto(stream, {});
    const Cut pieces = cutInto(stream, points);
    // Only this direction is an error. Pieces may fail where the whole passes, because a cut can
    // leave an overlong line pending before its newline arrives. Past this check, pieces that did
    // not fail mean that the whole did not fail either, so the comparison below has two complete
    // results.
    if (whole.failed && !pieces.failed)
        broken("a stream that fails whole passed in pieces");
    if (!pieces.failed && (pieces.lines != whole.lines || pieces.rest != whole.rest))
        broken("pieces gave other lines than the whole stream");
}

void eventRound(Mutator& mutator)
{
    const QByteArray line = mutator.mutate(kLines[mutator.pick(int(kLines.size()))]);
    try {
        // fromUtf8 puts replacement characters in place of invalid bytes, so the parser gets a
        // valid string even for the broken lines.
        const std::optional<CorrandelEvent> event = CorrandelEvent::parse(QString::fromUtf8(line));
        if (event && !CorrandelEvent::parse(QString::fromUtf8(line)))
            broken("an event line parsed twice differently");
    } catch (...) {
        broken("CorrandelEvent::parse threw");
    }
}

// Answers one connection: reads its first line (within a second) and writes `bytes`.
class OneShotServer {
public:
    // The socket is listening before the constructor returns, so a client created afterwards can
    // connect at once. A socket file left by the previous round is unlinked first, since bind
    // fails on an existing path.
    OneShotServer(const QString& path, QByteArray bytes) : m_bytes(std::move(bytes))
    {
        const QByteArray raw = path.toUtf8();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to be shorter than sun_path, so that the copy fits and the zeroed structure
        // still ends it. Below /tmp it takes 54 bytes.
        std::memcpy(address.sun_path, raw.constData(), size_t(raw.size()));
        ::unlink(raw.constData());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0)
            broken("the fuzz server could not listen");
        m_thread = std::thread([this] { serve(); });
    }

    // The thread uses the listener, so it is joined before the descriptor is closed. If nobody
    // connects, the join takes up to the 5 seconds that serve() waits.
    ~OneShotServer()
    {
        m_thread.join();
        ::close(m_listener);
    }

    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

private:
    void serve()
    {
        pollfd wait{m_listener, POLLIN, 0};
        if (::poll(&wait, 1, 5000) <= 0)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[4096];
        pollfd in{fd, POLLIN, 0};
        QByteArray got;
        // Stops at the first newline, at the end of the connection or after a second of silence;
        // the answer is sent in each case, even without a full request.
        while (!got.contains('\n') && ::poll(&in, 1, 1000) > 0) {
            const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            got.append(buffer, count);
        }
        ::send(fd, m_bytes.constData(), size_t(m_bytes.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    QByteArray m_bytes;
    int m_listener = -1;
    std::thread m_thread;
};

// A regular end and the two accepted failures all lead to the count so far. The stream is taken by
// reference and has to live until the task has finished, which the caller ensures by waiting for
// it.
QCoro::Task<int> drainEvents(async::Stream<CorrandelEvent>& events)
{
    int count = 0;
    try {
        while (co_await events.next())
            ++count;
    } catch (const CorrandelSocket::Failure&) {
    } catch (const NDJSONLineBuffer::Failure&) {
    } catch (...) {
        broken("an event stream ended with another failure");
    }
    co_return count;
}

void serverRound(Mutator& mutator, const QString& folder)
{
    QByteArray bytes = mutator.stream();
    // Keeps 0 to size - 1 bytes, so the answer loses at least its last byte and often stops within
    // a line. With 0 the connection closes without any answer.
    if (mutator.pick(2) == 0 && bytes.size() > 1)
        bytes.truncate(mutator.pick(int(bytes.size())));
    // The event stream is given only the session name, so this path has to match the one derived
    // from it and from the XDG_CONFIG_HOME that main sets. The client gets the path directly.
    const QString path = folder + QStringLiteral("/corrandel/sessions/fuzz/corrandel.sock");
    if (mutator.pick(2) == 0) {
        OneShotServer server(path, bytes);
        const CorrandelClient client(path, 5);
        try {
            (void)quillmar::tests::runWithin(client.send(R"({"id":"quillmar:f","method":"ping","params":{}})" "\n"),
                                             std::chrono::seconds(20));
        } catch (const CorrandelClientError&) {
        } catch (...) {
            broken("send failed with something other than a client error");
        }
    } else {
        // Declared before the stream, so it is destroyed last and joins its thread after the
        // reader is gone.
        OneShotServer server(path, bytes);
        CorrandelEventStream stream(QStringLiteral("fuzz"));
        async::Stream<CorrandelEvent> events = stream.events();
        (void)quillmar::tests::runWithin(drainEvents(events), std::chrono::seconds(20));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    // All random choices of the rounds come from this one generator, so a seed repeats the same
    // sequence of inputs; how far a run gets depends on the time.
    Mutator mutator(options.seed);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/qcf-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    // bind does not create folders, so the session's folder has to exist before the first server
    // round.
    QDir().mkpath(folder.path() + QStringLiteral("/corrandel/sessions/fuzz"));

    QElapsedTimer timer;
    timer.start();
    quint64 streams = 0;
    quint64 lines = 0;
    quint64 exchanges = 0;
    while (timer.elapsed() < options.seconds * 1000LL) {
        lineBufferRound(mutator);
        ++streams;
        for (int i = 0; i < 20; ++i, ++lines)
            eventRound(mutator);
        // About one pass in ten, since an exchange costs a thread, a socket and possibly waiting,
        // while the other rounds stay in memory.
        if (mutator.pick(10) == 0) {
            serverRound(mutator, folder.path());
            ++exchanges;
        }
    }
    // Reached only if no rule was broken, since broken() ends the process.
    std::printf("corrandel stream fuzz: %llu streams, %llu event lines, %llu server exchanges in %d s, seed %llu: "
                "nothing broken\n",
                static_cast<unsigned long long>(streams), static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(exchanges), options.seconds,
                static_cast<unsigned long long>(options.seed));
    return 0;
}
