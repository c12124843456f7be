/*
 * Answers newline-terminated JSON requests on a Unix socket from one background thread, using
 * records that a test sets or real programs run in pseudo-terminals. The thread's poll loop
 * accepts connections, cuts their input into lines and appends replies, events and terminal frames
 * to a per-connection output buffer, which it writes as the socket takes it. Public setters change
 * the shared state under the mutex the loop also takes, and the wait methods sleep on a condition
 * variable that the loop notifies. A byte in a pipe cuts the poll short when another thread has
 * left work for the loop. The destructor must stop and join the thread before it closes sockets
 * and ends programs, because it does that without the lock.
 */
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "adapters/Corrandel/CorrandelCompatibility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

// startPane copies this environment as the base for a pane's program, and the forked child points
// it at the merged copy.
extern char** environ;

namespace quillmar::corrandel::tests {

namespace {

using SteadyClock = std::chrono::steady_clock;

// `due` is on the steady clock, so a change of the wall clock neither hurries nor holds up an
// answer.
struct Delayed {
    SteadyClock::time_point due;
    QByteArray bytes;
};

// An fd of -1 marks a dropped connection. The record stays in the vector until the end of the
// loop's pass, so references held further up the call chain remain valid.
struct Connection {
    int fd = -1;
    // Received bytes that no newline has ended yet; a request split over several reads is put
    // together here.
    QByteArray input;
    // Bytes the socket has not taken yet. While this is not empty, run polls the connection for
    // POLLOUT.
    QByteArray output;
    bool subscribed = false;
    // A terminal program attached to this pane: its lines are control lines.
    QString attachedPane;
    // Checked at the end of writeTo, once the output has run empty and no held answer is left.
    bool closeWhenWritten = false;
    // The peer finished writing: only its answers are still written.
    bool peerEnded = false;
    // Answers held back until their time; the connection's end waits for them.
    std::vector<Delayed> delayed;
};

// A pane whose command runs in a pseudo-terminal, its screen kept by libvterm.
struct RealPane {
    QString paneID;
    // The server's end of the pseudo-terminal. Poll results are matched back to the pane by this
    // descriptor.
    int master = -1;
    // Also the id of the program's process group, since forkpty starts it in a session of its own;
    // signals to the whole group go to -pid.
    pid_t pid = 0;
    // Owned by the pane, but the struct has no destructor: whoever removes a pane must call
    // vterm_free, as hangUp and endPanes do.
    VTerm* screen = nullptr;
    int cols = 80;
    int rows = 24;
    // The connection of the terminal program attached to it; -1 for none.
    int attached = -1;
    // The attached connection only watches: control ignores its lines, so it can neither type nor
    // resize.
    bool observing = false;
    // Counts the frames made for attached connections. It serves as a frame's sequence number and
    // as the revision in pane.read.
    quint64 frames = 0;
    // Bytes for the program that its terminal has not taken yet; serviceMaster writes them when
    // the master is writable.
    QByteArray input;
};

// An attached terminal program holds the pane's reading while this much waits for it.
constexpr qsizetype kAttachedBacklog = 1024 * 1024;

// Turns byte arrays into the null-terminated pointer array that exec expects. The pointers lead
// into `storage`, so the object must outlive their use.
struct CString {
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    explicit CString(const QList<QByteArray>& items)
    {
        storage.assign(items.begin(), items.end());
        // The loop takes references because data() must detach the stored array itself; on a
        // temporary copy the pointer would dangle.
        for (QByteArray& item : storage)
            pointers.push_back(item.data());
        // There is no count beside the array: its reader finds the end by this null.
        pointers.push_back(nullptr);
    }
};

// With a delay of 200 ms and `answered` at 2, the first two requests for the method are answered
// 200 ms late and the third gets no answer at all.
struct SlowAnswers {
    std::chrono::milliseconds delay{0};
    int answered = 0;
};

// Compact JSON has no line breaks of its own and escapes those inside strings, so one object
// always makes one line of the protocol.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The id goes back as the JSON value it came as, so numeric and string ids both match on the
// client's side.
QByteArray resultLine(const QJsonValue& id, const QJsonObject& result)
{
    return compact(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}}) + '\n';
}

QByteArray errorLine(const QJsonValue& id, const QString& code, const QString& message)
{
    return compact(QJsonObject{{QStringLiteral("id"), id},
                               {QStringLiteral("error"),
                                QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}})
           + '\n';
}

} // namespace

// The helpers here do not lock: their caller holds `mutex`, which is not recursive, so a helper
// that locked it again would hang. run and waitFor take it themselves, poke needs none, and the
// destructor works without it after the join.
class FakeCorrandelServer::State {
public:
    explicit State(const QString& path) : path(path) {}

    // The poll set holds the wake pipe at 0, the listener at 1, then the connections, then the
    // pane masters from firstPane on. With three connections and two panes, firstPane is 5 and the
    // masters sit at 5 and 6.
    void run()
    {
        while (true) {
            std::vector<pollfd> polls;
            // The longest sleep of a pass; held answers and programs not yet reaped shorten it
            // below.
            int waitMs = 1000;
            {
                // Held only while the poll set is built. Kept during poll, it would block every
                // setter and getter for as long as the loop sleeps.
                const std::lock_guard lock(mutex);
                if (stopping)
                    break;
                polls.push_back({wake[0], POLLIN, 0});
                polls.push_back({listener, POLLIN, 0});
                const SteadyClock::time_point now = SteadyClock::now();
                for (const Connection& connection : connections) {
                    // An ended peer stays readable at its end: polled for it, it would wake the loop
                    // all the while a held answer waits.
                    const short events = short((connection.peerEnded ? 0 : POLLIN) | (connection.output.isEmpty() ? 0 : POLLOUT));
                    polls.push_back({connection.fd, events, 0});
                    for (const Delayed& held : connection.delayed) {
                        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0, and
                        // the loop would spin until the answer fell due.
                        const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.due - now).count();
                        // The wait can only shrink, and an overdue answer makes it 0. Answers 300
                        // and 700 ms away take it from 1000 to 300 and leave it there.
                        waitMs = std::clamp(int(left), 0, waitMs);
                    }
                }
                firstPane = polls.size();
                for (const RealPane& pane : realPanes) {
                    const Connection* reader = pane.attached >= 0 ? findConst(pane.attached) : nullptr;
                    // While the attached connection lags, the master is not polled for reading.
                    // The terminal's buffer then fills and the program blocks in its own writes,
                    // so the backlog here stays bounded.
                    const bool held = reader && reader->output.size() > kAttachedBacklog;
                    // poll reports a hangup even when no event is asked for, so the end of a
                    // program is still noticed while its reading is held.
                    polls.push_back({pane.master, short((held ? 0 : POLLIN) | (pane.input.isEmpty() ? 0 : POLLOUT)), 0});
                }
                // No descriptor reports the end of these children, so the loop comes round at
                // least every 50 ms to ask again.
                if (!exitedChildren.empty())
                    waitMs = std::min(waitMs, 50);
            }
            // An interrupted poll reports nothing ready, and the pass goes on to its timers and
            // reaping. Any other failure ends the thread.
            if (::poll(polls.data(), polls.size(), waitMs) < 0 && errno != EINTR)
                break;
            if (polls[0].revents & POLLIN) {
                char drain[64];
                // Emptied completely, so several pokes cost one wakeup. The pipe is nonblocking,
                // which is what ends this loop.
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            // addRealPane may have added a pane during the poll. Results are therefore matched by
            // descriptor rather than by position, and a pane that was not polled waits for the
            // next pass.
            const std::lock_guard lock(mutex);
            if (polls[1].revents & POLLIN)
                accept();
            releaseDue();
            for (size_t i = firstPane; i < polls.size(); ++i)
                serviceMaster(polls[i].fd, polls[i].revents);
            // After the masters, so a program whose pane was just hung up gets its first chance to
            // be collected in the same pass.
            reap();
            for (size_t i = 2; i < firstPane; ++i) {
                // Null when an earlier step of this pass dropped the connection, for instance a
                // failed write of a frame.
                Connection* connection = find(polls[i].fd);
                if (!connection)
                    continue;
                // Nothing more can be read from an ended peer. A hangup now means that it takes no
                // answers either, so whatever is still held is given up.
                if (connection->peerEnded && (polls[i].revents & (POLLHUP | POLLERR)))
                    drop(*connection);
                else if (polls[i].revents & (POLLIN | POLLHUP | POLLERR))
                    readFrom(*connection);
                // readFrom may just have dropped the connection, so its descriptor is tested
                // again.
                if (connection->fd >= 0 && (polls[i].revents & POLLOUT))
                    writeTo(*connection);
            }
            // Dropped records are removed here and nowhere earlier, because methods of the same
            // pass still hold pointers and references into the vector.
            std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
            // The system can give a closed descriptor's number to the next connection. An
            // `attached` left standing would then send this pane's frames to a stranger.
            for (RealPane& pane : realPanes)
                if (pane.attached >= 0 && !findConst(pane.attached))
                    pane.attached = -1;
            // Sent after every pass, even an idle one; the waiting side checks its own condition
            // again.
            changed.notify_all();
        }
    }

    // The byte's value does not matter, it only makes the pipe readable. If the pipe is full the
    // write fails, but then a wakeup is already pending.
    void poke()
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }

    const Connection* findConst(int fd) const
    {
        for (const Connection& connection : connections)
            if (connection.fd == fd)
                return &connection;
        return nullptr;
    }

    // The pointer holds until accept adds a connection or run removes the dropped ones, as both
    // may move the records.
    Connection* find(int fd)
    {
        for (Connection& connection : connections)
            if (connection.fd == fd)
                return &connection;
        return nullptr;
    }

    // Moves the held answers whose time has come to their connections' output.
    void releaseDue()
    {
        // One clock reading serves both loops below. With a second one, an answer falling due in
        // between would be erased without having been sent.
        const SteadyClock::time_point now = SteadyClock::now();
        for (Connection& connection : connections) {
            if (connection.fd < 0 || connection.delayed.empty())
                continue;
            // Answers that fall due together keep the order of their requests.
            for (Delayed& held : connection.delayed)
                if (held.due <= now)
                    connection.output += held.bytes;
            std::erase_if(connection.delayed, [now](const Delayed& held) { return held.due <= now; });
            // Once the last held answer has been moved out, this call can also close a connection
            // that was waiting for it.
            writeTo(connection);
        }
    }

    // Takes one connection per pass; poll reports the listener again while others are queued. A
    // failed accept is passed over.
    void accept()
    {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The values follow the order of Connection's fields, so a field inserted in the middle
        // there shifts them here.
        connections.push_back({fd, {}, {}, false, {}, false, false, {}});
        ++accepted;
    }

    // Unsent output is lost. The record itself stays for run to remove, and a second call does
    // nothing because the descriptor is already -1.
    static void drop(Connection& connection)
    {
        if (connection.fd >= 0)
            ::close(connection.fd);
        connection.fd = -1;
    }

    // Reads until the socket has nothing more, then handles each complete line. Replies collect in
    // the output and are written together at the end.
    void readFrom(Connection& connection)
    {
        char chunk[65536];
        bool ended = false;
        for (;;) {
            const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (count > 0) {
                connection.input.append(chunk, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // A failed receive drops the connection at once, and lines already buffered go
            // unanswered.
            if (count < 0) {
                drop(connection);
                return;
            }
            // The peer finished writing (nc does at the end of its input): what it sent is
            // still answered, then the connection ends.
            ended = true;
            break;
        }
        if (ended) {
            // Set before the lines are handled, so that the write after the last answer also
            // closes the connection.
            connection.closeWhenWritten = true;
            connection.peerEnded = true;
        }
        qsizetype feed;
        // The descriptor is tested on each turn because answer may drop the connection, and the
        // lines after that one are then left alone. Text without a closing newline stays in
        // `input`.
        while (connection.fd >= 0 && (feed = connection.input.indexOf('\n')) >= 0) {
            const QByteArray line = connection.input.left(feed);
            connection.input.remove(0, feed + 1);
            if (line.trimmed().isEmpty())
                continue;
            // Decided anew for each line: after a terminal.attach, the lines that arrived in the
            // same read already go to control.
            if (!connection.attachedPane.isEmpty())
                control(connection, line);
            else
                answer(connection, line);
        }
        // After the peer's end this runs even with nothing to send, since writeTo is what closes
        // the connection.
        if (connection.fd >= 0 && (!connection.output.isEmpty() || ended))
            writeTo(connection);
    }

    // Sends as much as the socket takes and leaves the rest for the next POLLOUT. It may drop the
    // connection, so callers must look at fd before using it further.
    void writeTo(Connection& connection)
    {
        while (!connection.output.isEmpty()) {
            // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and by
            // default end the whole test process.
            const ssize_t count =
                ::send(connection.fd, connection.output.constData(), size_t(connection.output.size()), MSG_NOSIGNAL);
            if (count > 0) {
                connection.output.remove(0, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            drop(connection);
            return;
        }
        if (connection.closeWhenWritten && connection.delayed.empty())
            drop(connection);
    }

    // Finds the reply in a fixed order: a result or error set by the test, a real pane, a recorded
    // pane, then the built-in methods. Requests that change something do so here, before answer
    // decides whether the reply goes out.
    QByteArray replyTo(const QJsonObject& request)
    {
        const QJsonValue id = request.value(QStringLiteral("id"));
        const QString method = request.value(QStringLiteral("method")).toString();
        const QJsonObject params = request.value(QStringLiteral("params")).toObject();
        const auto type = [](const char* name) { return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(name)}}; };
        // A replaced result also suppresses the method's effect: with one set for
        // workspace.create, no workspace is added.
        if (const auto replaced = results.find(method); replaced != results.end())
            return resultLine(id, replaced->second);
        if (const auto refused = errors.find(method); refused != errors.end())
            return errorLine(id, refused->second.first, refused->second.second);
        const QString paneID = params.value(QStringLiteral("pane_id")).toString();
        // For a pane with a running program these answers come from the program and its screen,
        // ahead of records set for the same id. Methods not handled in this block go on to the
        // branches below.
        if (RealPane* real = realPane(paneID)) {
            if (method == u"pane.process_info") {
                QJsonObject info = type("pane_process_info");
                info.insert(QStringLiteral("process_info"), processRecord(*real));
                return resultLine(id, info);
            }
            if (method == u"pane.read") {
                QJsonObject read = type("pane_read");
                read.insert(QStringLiteral("read"), QJsonObject{{QStringLiteral("pane_id"), paneID},
                                                                {QStringLiteral("text"), screenText(*real)},
                                                                {QStringLiteral("revision"), qint64(real->frames)},
                                                                {QStringLiteral("truncated"), false}});
                return resultLine(id, read);
            }
            if (method == u"pane.close") {
                hangUp(paneID);
                return resultLine(id, type("ok"));
            }
            if (method == u"pane.send_text") {
                // Only queued here; the next pass polls the master for writing because the input
                // is no longer empty.
                real->input += params.value(QStringLiteral("text")).toString().toUtf8();
                return resultLine(id, type("ok"));
            }
        }
        // No program stands behind these panes, so the record given by the test is returned as it
        // is.
        if (method == u"pane.process_info" && processInfos.contains(paneID)) {
            QJsonObject info = type("pane_process_info");
            info.insert(QStringLiteral("process_info"), processInfos.at(paneID));
            return resultLine(id, info);
        }
        if (method == u"pane.read" && paneTexts.contains(paneID)) {
            QJsonObject read = type("pane_read");
            read.insert(QStringLiteral("read"), paneTexts.at(paneID));
            return resultLine(id, read);
        }
        if (method == u"ping") {
            QJsonObject pong = type("pong");
            pong.insert(QStringLiteral("version"), QStringLiteral("fake-corrandel"));
            pong.insert(QStringLiteral("protocol"), protocolVersion);
            pong.insert(QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("live_handoff"), true},
                                                                    {QStringLiteral("detached_server_daemon"), true}});
            return resultLine(id, pong);
        }
        // Stays empty whatever `panes` and `workspaces` hold; a test that needs more sets the
        // whole result.
        if (method == u"session.snapshot") {
            QJsonObject snapshot = type("session_snapshot");
            snapshot.insert(QStringLiteral("workspaces"), QJsonArray());
            snapshot.insert(QStringLiteral("panes"), QJsonArray());
            return resultLine(id, snapshot);
        }
        if (method == u"workspace.list") {
            QJsonObject list = type("workspace_list");
            QJsonArray listed;
            for (const QJsonObject& workspace : workspaces)
                listed.append(workspace);
            list.insert(QStringLiteral("workspaces"), listed);
            return resultLine(id, list);
        }
        if (method == u"pane.list") {
            // Without a workspace_id all panes are listed. A given one is compared as a JSON
            // value, so the number 1 does not match the string "1".
            const QJsonValue workspace = params.value(QStringLiteral("workspace_id"));
            QJsonArray listed;
            for (const QJsonObject& pane : panes)
                if (workspace.isUndefined() || pane.value(QStringLiteral("workspace_id")) == workspace)
                    listed.append(pane);
            QJsonObject list = type("pane_list");
            list.insert(QStringLiteral("panes"), listed);
            return resultLine(id, list);
        }
        if (method == u"agent.list") {
            QJsonObject list = type("agent_list");
            list.insert(QStringLiteral("agents"), QJsonArray());
            return resultLine(id, list);
        }
        if (method == u"workspace.create") {
            // Numbered by the current count: with two workspaces present the new one is w3 and its
            // tab t-w3. The dash keeps these tab ids apart from the t1, t2 that applyLayout makes.
            const QString workspaceID = QStringLiteral("w%1").arg(workspaces.size() + 1);
            const QJsonObject workspace{{QStringLiteral("workspace_id"), workspaceID},
                                        {QStringLiteral("label"), params.value(QStringLiteral("label"))},
                                        {QStringLiteral("active_tab_id"), QString(QStringLiteral("t-") + workspaceID)},
                                        {QStringLiteral("tab_count"), 1},
                                        {QStringLiteral("pane_count"), 0}};
            workspaces.append(workspace);
            QJsonObject created = type("workspace_created");
            created.insert(QStringLiteral("workspace"), workspace);
            return resultLine(id, created);
        }
        if (method == u"layout.apply")
            return applyLayout(id, params);
        // An id that matches nothing removes nothing and falls through to pane_not_found below. No
        // event is announced for a recorded pane.
        if (method == u"pane.close" && removePanes(QStringLiteral("pane_id"), paneID) > 0)
            return resultLine(id, type("ok"));
        if ((method == u"pane.send_text" || method == u"pane.send_keys") && hasPane(paneID))
            return resultLine(id, type("ok"));
        if (method == u"pane.report_metadata")
            return resultLine(id, type("ok"));
        // Also reached for process_info and read when the pane is listed but has no record or text
        // set.
        if (method == u"pane.process_info" || method == u"pane.read" || method == u"pane.send_text"
            || method == u"pane.send_keys" || method == u"pane.close") {
            return errorLine(id, QStringLiteral("pane_not_found"),
                             QStringLiteral("no pane ") + params.value(QStringLiteral("pane_id")).toString());
        }
        return errorLine(id, QStringLiteral("unknown_method"), QStringLiteral("unknown method ") + method);
    }

    bool hasPane(const QString& paneID) const
    {
        return std::any_of(panes.begin(), panes.end(), [&paneID](const QJsonObject& pane) {
            return pane.value(QStringLiteral("pane_id")).toString() == paneID;
        });
    }

    // Removes the panes whose `key` is `value` and their process records; how many went.
    qsizetype removePanes(const QString& key, const QString& value)
    {
        return panes.removeIf([&](const QJsonObject& pane) {
            if (pane.value(key).toString() != value)
                return false;
            // Keyed by the pane's own id whatever `key` is, so removing a whole tab clears the
            // records of all its panes.
            processInfos.erase(pane.value(QStringLiteral("pane_id")).toString());
            return true;
        });
    }

    // A new pane running the layout's command: in place of the tab's panes, or in a new tab
    // of the workspace. Its process record shows the command in the foreground.
    QByteArray applyLayout(const QJsonValue& id, const QJsonObject& params)
    {
        const QJsonObject root = params.value(QStringLiteral("root")).toObject();
        QString workspaceID;
        QString tabID;
        if (params.contains(QStringLiteral("tab_id"))) {
            tabID = params.value(QStringLiteral("tab_id")).toString();
            // A tab is known through its panes or, when it has none, as the active tab of a
            // workspace. If both match, the workspace's entry decides, since it is looked up last.
            for (const QJsonObject& pane : panes)
                if (pane.value(QStringLiteral("tab_id")).toString() == tabID)
                    workspaceID = pane.value(QStringLiteral("workspace_id")).toString();
            for (const QJsonObject& workspace : workspaces)
                if (workspace.value(QStringLiteral("active_tab_id")).toString() == tabID)
                    workspaceID = workspace.value(QStringLiteral("workspace_id")).toString();
            if (workspaceID.isEmpty())
                return errorLine(id, QStringLiteral("tab_not_found"), QStringLiteral("no tab ") + tabID);
            // Only after the tab has been found, so a request refused for an unknown tab changes
            // nothing.
            removePanes(QStringLiteral("tab_id"), tabID);
        } else {
            workspaceID = params.value(QStringLiteral("workspace_id")).toString();
            const bool known = std::any_of(workspaces.begin(), workspaces.end(), [&](const QJsonObject& workspace) {
                return workspace.value(QStringLiteral("workspace_id")).toString() == workspaceID;
            });
            if (!known)
                return errorLine(id, QStringLiteral("workspace_not_found"), QStringLiteral("no workspace ") + workspaceID);
            tabID = QStringLiteral("t%1").arg(++createdTabs);
        }
        QString paneID;
        // A test may have set panes with ids of this form. If p1 and p2 are already there, the
        // first new pane becomes p3.
        do
            paneID = QStringLiteral("p%1").arg(++createdPanes);
        while (hasPane(paneID));
        QJsonObject pane{{QStringLiteral("pane_id"), paneID},
                         {QStringLiteral("workspace_id"), workspaceID},
                         {QStringLiteral("tab_id"), tabID},
                         {QStringLiteral("label"), root.value(QStringLiteral("label"))},
                         {QStringLiteral("title"), params.value(QStringLiteral("tab_label"))},
                         {QStringLiteral("agent_status"), QStringLiteral("running")}};
        if (root.contains(QStringLiteral("cwd")))
            pane.insert(QStringLiteral("cwd"), root.value(QStringLiteral("cwd")));
        const QJsonArray command = root.value(QStringLiteral("command")).toArray();
        if (real) {
            QStringList argv;
            for (const QJsonValue& word : command)
                argv.append(word.toString());
            QMap<QString, QString> env;
            const QJsonObject given = root.value(QStringLiteral("env")).toObject();
            for (auto it = given.begin(); it != given.end(); ++it)
                env.insert(it.key(), it.value().toString());
            // Fails for an empty command or when no process can be forked. A program that cannot
            // be executed is not noticed here, as the child finds that out only after the fork.
            // Started before the pane is listed, so a failure adds no record.
            if (!startPane(paneID, argv, env, root.value(QStringLiteral("cwd")).toString()))
                return errorLine(id, QStringLiteral("spawn_failed"), QStringLiteral("could not start ") + argv.value(0));
        }
        panes.append(pane);
        if (real)
            announce("pane_created", paneID);
        // The two process ids are fixed and the same for every such pane; no process is started
        // for them.
        if (!real)
            processInfos[paneID] = QJsonObject{
            {QStringLiteral("pane_id"), paneID},
            {QStringLiteral("shell_pid"), 100},
            {QStringLiteral("foreground_processes"),
             QJsonArray{QJsonObject{{QStringLiteral("pid"), 101},
                                    {QStringLiteral("name"), command.isEmpty() ? QString() : command.first().toString()},
                                    {QStringLiteral("argv"), command}}}}};
        QJsonObject applied{{QStringLiteral("type"), QStringLiteral("layout_apply")}};
        applied.insert(QStringLiteral("layout"),
                       QJsonObject{{QStringLiteral("workspace_id"), workspaceID},
                                   {QStringLiteral("tab_id"), tabID},
                                   {QStringLiteral("focused_pane_id"), paneID},
                                   {QStringLiteral("root"), QJsonObject{{QStringLiteral("type"), QStringLiteral("pane")},
                                                                        {QStringLiteral("pane_id"), paneID}}}});
        return resultLine(id, applied);
    }

    // Queues the reply, or whatever a slow answer or a fault puts in its place; readFrom does the
    // writing. Lines that are not valid JSON give an empty request and so end as unknown_method.
    void answer(Connection& connection, const QByteArray& line)
    {
        // Recorded raw and before parsing, so a test sees malformed lines and unanswered requests
        // too.
        requests.append(line);
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        // Attaching sends no ordinary reply, and neither slow answers nor faults apply to it;
        // terminal frames follow on the same connection.
        if (request.value(QStringLiteral("method")).toString() == u"terminal.attach") {
            attachTerminal(connection, request.value(QStringLiteral("params")).toObject());
            return;
        }
        const bool subscription = request.value(QStringLiteral("method")).toString() == u"events.subscribe";
        // A subscription does not pass through replyTo, so results and errors set for
        // events.subscribe have no effect.
        const QByteArray reply = subscription ? resultLine(request.value(QStringLiteral("id")),
                                                           QJsonObject{{QStringLiteral("type"), QStringLiteral("ok")}})
                                              : replyTo(request);
        if (const auto slow = slowAnswers.find(request.value(QStringLiteral("method")).toString());
            slow != slowAnswers.end()) {
            // The connection stays open without an answer, so the client has to rely on its own
            // time limit.
            if (slow->second.answered <= 0)
                return;
            --slow->second.answered;
            // Returning from here skips the faults below: a method set to be slow is not affected
            // by them.
            connection.delayed.push_back({SteadyClock::now() + slow->second.delay, reply});
            return;
        }
        // The request has already taken effect. Under silence, for example, workspace.create still
        // adds its workspace although the client hears nothing.
        switch (fault) {
        case Fault::none:
            connection.output += reply;
            break;
        case Fault::closeUnanswered:
            drop(connection);
            return;
        case Fault::nonReplyLine:
            connection.output += QByteArray(1000, 'x') + '\n';
            break;
        // An event with no id comes before the reply, so a client that takes the first line for
        // its answer goes wrong.
        case Fault::eventFirst:
            connection.output += R"({"event":"pane_updated","data":{"pane_id":"p9"}})" "\n" + reply;
            break;
        case Fault::silence:
            return;
        // Five MiB without a newline: the client receives a line that does not end.
        case Fault::oversizedLine:
            connection.output += QByteArray(5 * 1024 * 1024, 'x');
            break;
        // Only the closing newline is cut off. The client gets the complete JSON and then the end
        // of the connection.
        case Fault::unterminatedReply:
            connection.output += reply.chopped(1);
            connection.closeWhenWritten = true;
            break;
        case Fault::twoReplies:
            connection.output += reply + reply;
            break;
        }
        if (subscription) {
            connection.subscribed = true;
            // Appended behind the reply in the same buffer, so the client reads the
            // acknowledgement before the first event.
            for (const QByteArray& event : subscriptionEvents)
                connection.output += event + '\n';
            if (closeAfterEvents)
                connection.closeWhenWritten = true;
        }
    }

    const QString path;
    // Set before the thread starts and left unchanged while it runs, which is why isListening
    // reads it without the lock. It is -1 when setup failed.
    int listener = -1;
    // The loop polls and drains the first end; poke writes to the second.
    int wake[2] = {-1, -1};
    std::thread thread;

    // Guards the fields that the thread and the public methods share. Mutable, so that const
    // getters can lock it.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Connection> connections;
    QList<QByteArray> requests;
    // Counts every connection taken and does not fall when one closes.
    int accepted = 0;
    qint64 protocolVersion = CorrandelProtocolVersion::current;
    Fault fault = Fault::none;
    QList<QByteArray> subscriptionEvents;
    bool closeAfterEvents = false;
    QList<QJsonObject> panes;
    QList<QJsonObject> workspaces;
    int createdPanes = 0;
    int createdTabs = 0;
    std::map<QString, QJsonObject> processInfos;
    std::map<QString, QJsonObject> paneTexts;
    // A method stands in `results` or in `errors`, not in both: each setter erases the other's
    // entry.
    std::map<QString, QJsonObject> results;
    std::map<QString, std::pair<QString, QString>> errors;
    std::map<QString, SlowAnswers> slowAnswers;
    bool real = false;
    std::vector<RealPane> realPanes;
    // Programs of closed panes not yet reaped.
    std::vector<pid_t> exitedChildren;
    // Written while the poll set is built and used after the poll to tell connections from
    // masters.
    size_t firstPane = 2;

    // The pointer holds until a pane is started or removed, as both may move the records.
    RealPane* realPane(const QString& paneID)
    {
        for (RealPane& pane : realPanes)
            if (pane.paneID == paneID)
                return &pane;
        return nullptr;
    }

    // Prepares everything the child needs, forks it into a pseudo-terminal of its own and adds the
    // pane for the loop to poll. A caller on another thread must poke the loop afterwards.
    bool startPane(const QString& paneID, const QStringList& command, const QMap<QString, QString>& environment,
                   const QString& cwd)
    {
        if (command.isEmpty())
            return false;
        QList<QByteArray> argv;
        for (const QString& word : command)
            argv.append(word.toUtf8());
        // Later inserts replace earlier ones: first the inherited environment, then TERM, then the
        // pane's own values, which can therefore override TERM as well.
        QMap<QByteArray, QByteArray> merged;
        for (char** entry = environ; *entry; ++entry) {
            const QByteArray text(*entry);
            const qsizetype equals = text.indexOf('=');
            // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c".
            // Entries without a name or a sign are left out.
            if (equals > 0)
                merged.insert(text.left(equals), text.mid(equals + 1));
        }
        merged.insert("TERM", "xterm-256color");
        for (auto it = environment.begin(); it != environment.end(); ++it)
            merged.insert(it.key().toUtf8(), it.value().toUtf8());
        QList<QByteArray> envp;
        for (auto it = merged.begin(); it != merged.end(); ++it)
            envp.append(it.key() + '=' + it.value());
        // Built before the fork: another thread may hold the heap's lock at that moment, and a
        // child that allocated memory could then hang forever.
        CString args(argv);
        CString env(envp);
        const QByteArray folder = cwd.toUtf8();
        struct winsize size {};
        size.ws_col = 80;
        size.ws_row = 24;
        int master = -1;
        // The child comes up as leader of a new session, with the pseudo-terminal as its
        // controlling terminal and its three standard streams.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return false;
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            // The signal mask survives exec. If the calling thread had SIGHUP blocked, the program
            // would inherit that and not react to its terminal being closed.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // _exit leaves without running the exit handlers and stream buffers copied from the
            // test process.
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
                _exit(126);
            // execvp looks up PATH in this environment and hands it on, so a PATH given for the
            // pane also decides which program is found.
            environ = env.pointers.data();
            ::execvp(args.pointers[0], args.pointers.data());
            _exit(127);
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        RealPane pane;
        pane.paneID = paneID;
        pane.master = master;
        pane.pid = pid;
        // libvterm takes the rows first, then the columns.
        pane.screen = vterm_new(size.ws_row, size.ws_col);
        vterm_set_utf8(pane.screen, 1);
        vterm_screen_reset(vterm_obtain_screen(pane.screen), 1);
        realPanes.push_back(std::move(pane));
        return true;
    }

    // Terminal and emulated screen must change together, or the program would draw for one size
    // and the screen would wrap at another. The kernel tells the foreground programs of a new size
    // with SIGWINCH.
    static void resizePane(RealPane& pane, int cols, int rows)
    {
        // The numbers come from the client. The limits rule out an empty screen and fit the
        // unsigned short fields: 0 becomes 1 and 20000 becomes 9999.
        pane.cols = std::clamp(cols, 1, 9999);
        pane.rows = std::clamp(rows, 1, 9999);
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(pane.cols);
        size.ws_row = static_cast<unsigned short>(pane.rows);
        ::ioctl(pane.master, TIOCSWINSZ, &size);
        vterm_set_size(pane.screen, pane.rows, pane.cols);
    }

    // The screen's rows, blanks at their ends and blank rows at the end left out.
    static QString screenText(const RealPane& pane)
    {
        VTermScreen* screen = vterm_obtain_screen(pane.screen);
        QStringList rows;
        // Room for one code point per cell, at most four bytes each in UTF-8. Combining marks can
        // need more, and libvterm then returns a length beyond the buffer, which the min below
        // cuts back.
        std::vector<char> buffer(size_t(pane.cols) * 4 + 4);
        for (int row = 0; row < pane.rows; ++row) {
            // The ends are exclusive: start row, end row, start column, end column. Row 2 of 80
            // columns is {2, 3, 0, 80}.
            const VTermRect rect{row, row + 1, 0, pane.cols};
            const size_t length = vterm_screen_get_text(screen, buffer.data(), buffer.size(), rect);
            QString text = QString::fromUtf8(buffer.data(), qsizetype(std::min(length, buffer.size())));
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
            rows.append(text);
        }
        // Only trailing rows go; blank rows between lines of text stay, so the row positions
        // remain right.
        while (!rows.isEmpty() && rows.last().isEmpty())
            rows.removeLast();
        return rows.join(QLatin1Char('\n'));
    }

    // Empty when the file cannot be read, which is normal here: a process may end between the
    // listing of /proc and this call.
    static QByteArray procFile(qint64 pid, const char* name)
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The terminal's foreground group, as /proc shows its processes.
    static QJsonObject processRecord(const RealPane& pane)
    {
        // Asked of the master, this gives the foreground group of the program's side. On failure
        // it is not positive, and the record then lists no processes.
        const pid_t group = ::tcgetpgrp(pane.master);
        QJsonArray foreground;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric || group <= 0)
                continue;
            const QByteArray stat = procFile(pid, "stat");
            // The fields after the name (which may hold blanks and parentheses): state, ppid, pgrp.
            const qsizetype close = stat.lastIndexOf(')');
            // For "812 (my (odd) sh) S 700 812 ..." the last parenthesis ends the name and two
            // characters further on the split begins: S, 700, 812, with the group at index 2.
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            if (close < 0 || fields.size() < 3 || fields[2].toLongLong() != group)
                continue;
            QJsonArray argv;
            // The arguments are separated by zero bytes and the last one is followed by one too,
            // which leaves an empty piece at the end.
            for (const QByteArray& word : procFile(pid, "cmdline").split('\0'))
                if (!word.isEmpty())
                    argv.append(QString::fromUtf8(word));
            QJsonObject process{{QStringLiteral("pid"), pid},
                                {QStringLiteral("name"), QString::fromUtf8(procFile(pid, "comm").trimmed())},
                                {QStringLiteral("argv"), argv}};
            // Empty when the link cannot be read, for instance for another user's process; the key
            // is then left out.
            const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
            if (!cwd.isEmpty())
                process.insert(QStringLiteral("cwd"), cwd);
            foreground.append(process);
        }
        return QJsonObject{{QStringLiteral("pane_id"), pane.paneID},
                           {QStringLiteral("shell_pid"), qint64(pane.pid)},
                           {QStringLiteral("foreground_processes"), foreground}};
    }

    // Only queues the line; the connections are polled for writing in the next pass.
    void announce(const char* event, const QString& paneID)
    {
        const QByteArray line =
            compact(QJsonObject{{QStringLiteral("event"), QString::fromLatin1(event)},
                                {QStringLiteral("data"), QJsonObject{{QStringLiteral("pane_id"), paneID}}}})
            + '\n';
        for (Connection& connection : connections)
            if (connection.subscribed && connection.fd >= 0)
                connection.output += line;
    }

    // Ends a real pane: its terminal is hung up (the program gets SIGHUP), its attached
    // terminal program told and let go, the pane and its record removed.
    void hangUp(const QString& paneID, const QString& reason = QStringLiteral("pane closed"))
    {
        const auto found = std::find_if(realPanes.begin(), realPanes.end(),
                                        [&](const RealPane& pane) { return pane.paneID == paneID; });
        if (found == realPanes.end())
            return;
        // The last message must be queued while the pane still knows its connection, since the
        // record is erased further down.
        if (Connection* reader = found->attached >= 0 ? find(found->attached) : nullptr) {
            reader->output += compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("terminal.closed")},
                                                  {QStringLiteral("reason"), reason}})
                              + '\n';
            reader->closeWhenWritten = true;
            writeTo(*reader);
        }
        ::close(found->master);
        ::kill(-found->pid, SIGHUP);
        // The program may take a while to end after SIGHUP. It is collected later, so the loop
        // does not stand still for it.
        exitedChildren.push_back(found->pid);
        vterm_free(found->screen);
        realPanes.erase(found);
        removePanes(QStringLiteral("pane_id"), paneID);
        announce("pane_exited", paneID);
        announce("pane_closed", paneID);
    }

    void reap()
    {
        // waitpid gives 0 while the program still runs, and the pid is kept. Its own pid means
        // collected and -1 means there is no such child; both are dropped from the list.
        std::erase_if(exitedChildren, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    }

    // Writes waiting input first, then reads at most one chunk. One read per pass lets the other
    // descriptors have their turn and the backlog limit be checked again in between.
    void serviceMaster(int fd, short revents)
    {
        const auto found =
            std::find_if(realPanes.begin(), realPanes.end(), [fd](const RealPane& pane) { return pane.master == fd; });
        if (found == realPanes.end())
            return;
        RealPane& pane = *found;
        if ((revents & POLLOUT) && !pane.input.isEmpty()) {
            const ssize_t written = ::write(pane.master, pane.input.constData(), size_t(pane.input.size()));
            // What the terminal did not take, or all of it after a failed write, stays queued for
            // the next pass.
            if (written > 0)
                pane.input.remove(0, written);
        }
        if (!(revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char chunk[65536];
        const ssize_t count = ::read(pane.master, chunk, sizeof chunk);
        if (count > 0) {
            // Fed whether or not anyone is attached, so pane.read shows the current screen at any
            // time.
            vterm_input_write(pane.screen, chunk, size_t(count));
            if (Connection* reader = pane.attached >= 0 ? find(pane.attached) : nullptr) {
                // The bytes go as Base64 because terminal output can be cut in the middle of a
                // UTF-8 character, which a JSON string could not carry unharmed. The first frame
                // has sequence number 1.
                reader->output += compact(QJsonObject{
                                      {QStringLiteral("type"), QStringLiteral("terminal.frame")},
                                      {QStringLiteral("seq"), qint64(++pane.frames)},
                                      {QStringLiteral("bytes"),
                                       QString::fromLatin1(QByteArray(chunk, count).toBase64())},
                                      {QStringLiteral("width"), pane.cols},
                                      {QStringLiteral("height"), pane.rows},
                                      {QStringLiteral("full"), false}})
                                  + '\n';
                writeTo(*reader);
            }
            return;
        }
        // Nothing to read just now is no end. Linux reports EIO on a master whose other side
        // nobody holds open any more, and that goes on to the hangup.
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Every holder of the terminal is gone: the program ended, and the server closes its pane.
        hangUp(pane.paneID, QStringLiteral("pane exited"));
    }

    void attachTerminal(Connection& connection, const QJsonObject& params)
    {
        const QString paneID = params.value(QStringLiteral("pane_id")).toString();
        RealPane* pane = realPane(paneID);
        // The refusal takes the form of a terminal.closed line, so the terminal program sees the
        // same kind of end as for a pane that closes.
        if (!pane) {
            connection.output += compact(QJsonObject{{QStringLiteral("type"), QStringLiteral("terminal.closed")},
                                                     {QStringLiteral("reason"), QString(QStringLiteral("no pane ") + paneID)}})
                                 + '\n';
            connection.closeWhenWritten = true;
            return;
        }
        // A taking-over or first controller replaces the one before it.
        const bool observing = params.value(QStringLiteral("mode")).toString() == u"observe";
        if (!observing) {
            if (Connection* previous = pane->attached >= 0 ? find(pane->attached) : nullptr)
                previous->closeWhenWritten = true;
            // Kept as a descriptor and not as a pointer, because the connection records move when
            // the vector changes.
            pane->attached = connection.fd;
            pane->observing = false;
            // Only a controller sets the size; an observer's cols and rows are ignored. Missing
            // values fall back to 80 by 24.
            resizePane(*pane, params.value(QStringLiteral("cols")).toInt(80), params.value(QStringLiteral("rows")).toInt(24));
        } else if (pane->attached < 0) {
            // An observer takes only a free place and does not push out the one already there.
            pane->attached = connection.fd;
            pane->observing = true;
        }
        // From here on readFrom passes this connection's lines to control and no longer to answer.
        connection.attachedPane = paneID;
    }

    // One control line of an attached terminal program.
    void control(Connection& connection, const QByteArray& line)
    {
        RealPane* pane = realPane(connection.attachedPane);
        // Lines are dropped without a reply when the pane is gone, when another connection has
        // taken it over, or when this one only observes.
        if (!pane || pane->attached != connection.fd || pane->observing)
            return;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString type = object.value(QStringLiteral("type")).toString();
        if (type == u"terminal.input") {
            // `bytes` is Base64 and can carry any key sequence; plain `text` counts only when
            // `bytes` is absent.
            if (object.contains(QStringLiteral("bytes")))
                pane->input += QByteArray::fromBase64(object.value(QStringLiteral("bytes")).toString().toLatin1());
            else
                pane->input += object.value(QStringLiteral("text")).toString().toUtf8();
        } else if (type == u"terminal.resize") {
            resizePane(*pane, object.value(QStringLiteral("cols")).toInt(1), object.value(QStringLiteral("rows")).toInt(1));
        }
    }

    // Runs in the destructor after the thread has been joined. The blocking waits do not depend on
    // the programs' cooperation, because SIGKILL cannot be caught or ignored.
    void endPanes()
    {
        for (RealPane& pane : realPanes) {
            ::close(pane.master);
            ::kill(-pane.pid, SIGHUP);
            ::kill(-pane.pid, SIGKILL);
            ::kill(pane.pid, SIGKILL);
            ::waitpid(pane.pid, nullptr, 0);
            vterm_free(pane.screen);
        }
        realPanes.clear();
        // Programs of closed panes that outlived their SIGHUP. An uncollected child keeps its pid,
        // so these signals cannot hit an unrelated process.
        for (const pid_t pid : exitedChildren) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        exitedChildren.clear();
    }

    // The condition is called with the lock held and must read the fields directly. False means it
    // still did not hold when the limit ran out.
    bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& condition) const
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }
};

// Does not throw on a failed step: it returns early with the listener at -1, which isListening
// reports. A pipe opened before the failure is closed by the destructor.
FakeCorrandelServer::FakeCorrandelServer(const QString& socketPath) : m_state(std::make_shared<State>(socketPath))
{
    QDir().mkpath(QFileInfo(socketPath).path());
    // A socket file left by an earlier run would make bind fail, even with no server behind it.
    QFile::remove(socketPath);
    const QByteArray bytes = socketPath.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves a byte for the terminating zero. On Linux the field has 108 bytes, so a path of 107
    // is accepted and one of 108 refused.
    if (size_t(bytes.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (::pipe2(m_state->wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    // Must be set before the thread starts, which polls it without any further check.
    m_state->listener = fd;
    // The plain pointer is enough because the destructor joins the thread before it lets go of the
    // state.
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

FakeCorrandelServer::~FakeCorrandelServer()
{
    // Not joinable when the constructor gave up early; the cleanup below still runs.
    if (m_state->thread.joinable()) {
        {
            // Released before the join: the thread needs the mutex to see `stopping`, and holding
            // it here would block both sides.
            const std::lock_guard lock(m_state->mutex);
            m_state->stopping = true;
        }
        // Without it the thread could sleep up to a second before it looked at the flag.
        m_state->poke();
        m_state->thread.join();
    }
    for (Connection& connection : m_state->connections)
        State::drop(connection);
    m_state->endPanes();
    // The file is removed only if this server bound it.
    if (m_state->listener >= 0) {
        ::close(m_state->listener);
        QFile::remove(m_state->path);
    }
    for (const int fd : m_state->wake)
        if (fd >= 0)
            ::close(fd);
}

bool FakeCorrandelServer::isListening() const
{
    return m_state->listener >= 0;
}

const QString& FakeCorrandelServer::path() const
{
    return m_state->path;
}

void FakeCorrandelServer::setProtocolVersion(qint64 version)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->protocolVersion = version;
}

// Applies to every later request until it is changed, including those on connections already open.
void FakeCorrandelServer::setFault(Fault fault)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->fault = fault;
}

// Lines are given without their newline, which answer adds. They go out on each later
// subscription; connections already subscribed do not get them.
void FakeCorrandelServer::setSubscriptionEvents(QList<QByteArray> lines, bool closeAfter)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->subscriptionEvents = std::move(lines);
    m_state->closeAfterEvents = closeAfter;
}

// The text is sent exactly as given, so unlike setSubscriptionEvents the caller must supply the
// newlines.
void FakeCorrandelServer::pushEvents(const QByteArray& lines)
{
    {
        const std::lock_guard lock(m_state->mutex);
        for (Connection& connection : m_state->connections)
            if (connection.subscribed)
                connection.output += lines;
    }
    // A poll already under way does not ask for POLLOUT on these connections; waking the loop
    // makes it build a new set that does.
    m_state->poke();
}

// Replaces the records only; running programs and process records set earlier stay.
void FakeCorrandelServer::setPanes(QList<QJsonObject> panes)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->panes = std::move(panes);
}

void FakeCorrandelServer::setWorkspaces(QList<QJsonObject> workspaces)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->workspaces = std::move(workspaces);
}

QList<QJsonObject> FakeCorrandelServer::panes() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->panes;
}

// Has no effect while a real program runs under this id, since its live record is asked first.
void FakeCorrandelServer::setProcessInfo(const QString& paneID, QJsonObject info)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->processInfos[paneID] = std::move(info);
}

// Returned whole as the `read` object of pane.read, so it must carry the fields a client expects
// there, not only the text.
void FakeCorrandelServer::setPaneText(const QString& paneID, QJsonObject text)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->paneTexts[paneID] = std::move(text);
}

// Erasing the error first matters for the reader of the state, who finds one entry per method. The
// result stays in force for all later requests.
void FakeCorrandelServer::setResult(const QString& method, QJsonObject result)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->errors.erase(method);
    m_state->results[method] = std::move(result);
}

void FakeCorrandelServer::setError(const QString& method, const QString& code, const QString& message)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->results.erase(method);
    m_state->errors[method] = {code, message};
}

// A new call for the same method starts the count afresh. Answers already held keep the time they
// were given.
void FakeCorrandelServer::setSlowAnswers(const QString& method, std::chrono::milliseconds delay, int answered)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->slowAnswers[method] = {delay, answered};
}

// Decides how later layout.apply requests make their panes; existing panes stay as they are.
void FakeCorrandelServer::setRealPanes(bool real)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->real = real;
}

// Starts the program whatever setRealPanes says and lists `record` unchanged, without announcing
// an event. The id is read from the record's pane_id.
bool FakeCorrandelServer::addRealPane(QJsonObject record, const QStringList& command,
                                      const QMap<QString, QString>& environment, const QString& cwd)
{
    {
        const std::lock_guard lock(m_state->mutex);
        const QString paneID = record.value(QStringLiteral("pane_id")).toString();
        if (!m_state->startPane(paneID, command, environment, cwd))
            return false;
        m_state->panes.append(record);
    }
    // The new master is not in the poll set of a poll already under way, so its output would wait
    // until that one ended.
    m_state->poke();
    return true;
}

// Gives 0 for a pane without a program of its own, recorded ones included.
qint64 FakeCorrandelServer::panePid(const QString& paneID) const
{
    const std::lock_guard lock(m_state->mutex);
    const RealPane* pane = m_state->realPane(paneID);
    return pane ? pane->pid : 0;
}

// Counts connections and not panes: an observer beside a controller makes two.
int FakeCorrandelServer::attachedTerminals() const
{
    const std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->connections.begin(), m_state->connections.end(),
                             [](const Connection& connection) { return !connection.attachedPane.isEmpty(); }));
}

// Puts a Python script under `home` that takes the place of the terminal program and talks to this
// server's socket. Returns its path, or an empty string if the file cannot be opened.
QString FakeCorrandelServer::installTerminalProgram(const QString& home) const
{
    const QString path = home + QStringLiteral("/.local/bin/corrandel");
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The script takes the mode and the pane from its fifth and sixth arguments and needs --cols
    // and --rows with a value each. The end of its standard input stops only that direction;
    // frames are relayed until the server closes the link.
    QByteArray script = QByteArrayLiteral(R"py(#!/usr/bin/env python3
# The terminal program of the fake server: attaches to a pane through its socket and relays
# frames to standard output and control lines from standard input.
import json, os, select, socket, sys
SOCKET = @SOCKET@
args = sys.argv[1:]
mode, pane = args[4], args[5]
cols = int(args[args.index("--cols") + 1])
rows = int(args[args.index("--rows") + 1])
link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
link.connect(SOCKET)
request = {"id": "attach", "method": "terminal.attach",
           "params": {"pane_id": pane, "mode": mode, "cols": cols, "rows": rows, "takeover": "--takeover" in args}}
link.sendall(json.dumps(request).encode() + b"\n")
reading = True
while True:
    ready, _, _ = select.select([link] + ([0] if reading else []), [], [])
    if link in ready:
        data = link.recv(1 << 16)
        if not data:
            break
        view = memoryview(data)
        while view:
            view = view[os.write(1, view):]
    if 0 in ready:
        data = os.read(0, 1 << 16)
        if data:
            link.sendall(data)
        else:
            reading = False
)py");
    // JSON quoting doubles as Python quoting here. A document holds an array or an object, so the
    // path goes in as ["/tmp/a.sock"], and cutting the first and last character leaves the quoted,
    // escaped string.
    script.replace("@SOCKET@", QJsonDocument(QJsonArray{m_state->path}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    file.write(script);
    file.close();
    // A newly created file is not executable, and the program could not be started by its path
    // without this.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QList<QByteArray> FakeCorrandelServer::requests() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int FakeCorrandelServer::acceptedConnections() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->accepted;
}

int FakeCorrandelServer::openConnections() const
{
    // The loop removes dropped connections before it releases the lock, so none of them is counted
    // here.
    const std::lock_guard lock(m_state->mutex);
    return int(m_state->connections.size());
}

int FakeCorrandelServer::subscribedConnections() const
{
    const std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->connections.begin(), m_state->connections.end(),
                             [](const Connection& connection) { return connection.subscribed; }));
}

// Satisfied by more requests than asked for, since the list only grows.
bool FakeCorrandelServer::waitForRequests(int count, std::chrono::milliseconds limit) const
{
    // Reads the field directly: waitFor holds the mutex, and calling requests() here would lock it
    // a second time.
    return m_state->waitFor(limit, [this, count] { return m_state->requests.size() >= count; });
}

// Needs the exact number, so it can also wait for connections to close, with a count of 0 for all
// of them.
bool FakeCorrandelServer::waitForOpenConnections(int count, std::chrono::milliseconds limit) const
{
    return m_state->waitFor(limit, [this, count] { return int(m_state->connections.size()) == count; });
}

// Looks at open connections only: a subscriber that has gone no longer counts towards the number.
bool FakeCorrandelServer::waitForSubscriptions(int count, std::chrono::milliseconds limit) const
{
    return m_state->waitFor(limit, [this, count] {
        return std::count_if(m_state->connections.begin(), m_state->connections.end(),
                             [](const Connection& connection) { return connection.subscribed; })
               >= count;
    });
}

} // namespace quillmar::corrandel::tests
