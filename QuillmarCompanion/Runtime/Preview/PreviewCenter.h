#pragma once
// The preview of a worker's web app on the phone: the port its development server announced
// in its terminal output, the container it runs in, the host its server is reached at, and
// the phone's HTTP requests replayed against that server with the answer streamed back as a
// head, numbered chunks and an end.
//
// Where a request goes is this computer's own choice, never the phone's:
// - the local model server for its reserved worker id, at 127.0.0.1:11434;
// - else the port sniffed from the worker's output this run, or the one kept on its record;
//   on this computer a port is reached only while the socket listening on it belongs to the
//   worker's own terminal or agent process or a descendant (checked through /proc, the
//   verdict kept `kOwnershipFor` per worker and port), so a worker that prints the port of
//   another local service does not get the phone's requests sent there;
// - for a worker in a local container that publishes the port on 127.0.0.1 (a box does, for
//   `sandbox::devServerPorts`), the published port the engine's "port" names, on 127.0.0.1;
//   the engine's forwarder holds that socket for the box, so no ownership check applies;
// - else the host is "localhost", or for a worker in a local container the address the
//   engine's "inspect" names (127.0.0.1, and with it the ownership check, when it names none);
// - the URL is put together from host, port, path and query as parts, so the phone's path
//   cannot change the authority; no redirect is followed and no cookie is kept.
//
// A body goes out in chunks of `kChunkBytes`; at most `kReadBufferBytes` more wait unread at
// the network layer (the dev server is held back beyond that), and a response of more than
// `kMaximumResponseBytes` ends with the refusal.
//
// The phone's web sockets are opened to the same target (the local model server aside) with
// only "Origin", "Cookie" and "Sec-WebSocket-Protocol" passed on. Each socket has one receive
// loop, a launched task, relaying whole messages of at most `kMaximumIncomingMessageBytes`
// (past it the socket closes with 1009, since a larger one could not be sent on); the phone's
// messages wait in a queue of at most `kMaximumQueuedSends` or `kMaximumQueuedSendBytes`
// (past it the socket closes with 1008) and go out in order, each once the one before left.
// A second open of an id closes the earlier socket first; a close that comes while the open
// still looks up the host ends that open unconnected.
//
// Main thread only. Held through a shared pointer; tasks it starts hold it weakly.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Async/Stream.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Foundation/Clock.h"

#include <QHash>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class PreviewCenter final : public IPreviewCentre, public std::enable_shared_from_this<PreviewCenter> {
public:
    static constexpr qsizetype kTailCharacters = 4096;
    static constexpr qsizetype kChunkBytes = 1024 * 1024;
    static constexpr qint64 kMaximumResponseBytes = qint64(64) * 1024 * 1024;
    static constexpr std::chrono::seconds kOwnershipFor{10};
    static constexpr double kInspectTimeout = 8.0;
    static constexpr qint64 kMaximumIncomingMessageBytes = qint64(2) * 1024 * 1024;
    static constexpr int kMaximumQueuedSends = 64;
    static constexpr qint64 kMaximumQueuedSendBytes = qint64(16) * 1024 * 1024;

    // How the requests of one kind of target are sent: the transfer's inactivity limit.
    struct Session {
        std::chrono::seconds timeout;
    };
    [[nodiscard]] static Session makeSession(std::chrono::seconds timeout) { return Session{timeout}; }

    struct Deps {
        const Clock& clock;
        // The port kept on the worker's record; none when it has none.
        std::function<std::optional<qint64>(const WorkerID&)> stampedPreviewPort = {};
        // The container engine's program; none when no engine is known.
        std::function<std::optional<QString>()> containerCLIPath = {};
        // This computer's address as containers see it.
        std::function<QString()> sandboxHostAddress = {};
        // Told of each newly sniffed port, in a task of its own.
        std::function<QCoro::Task<void>(std::optional<qint64>, WorkerID)> onPortSniffed = {};
        // The worker's processes on this computer (its agent, its terminals); their
        // descendants count as the worker's too.
        std::function<QList<qint64>(const WorkerID&)> workerProcesses = {};
        // Runs the engine's "inspect".
        process::CommandRunner runner = process::CommandRunner::live();
        // The owner of the report tasks; the stop ends requests under way.
        QPointer<async::LaunchedTasks> tasks = {};
        async::CancellationToken stop = {};
    };

    explicit PreviewCenter(Deps deps);
    ~PreviewCenter() override;
    PreviewCenter(const PreviewCenter&) = delete;
    PreviewCenter& operator=(const PreviewCenter&) = delete;

    // IPreviewCentre.
    QCoro::Task<void> openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                 DeviceReply reply) override;
    QCoro::Task<void> sendSocketData(QUuid socketID, bool isText, QByteArray data) override;
    QCoro::Task<void> closeSocket(QUuid socketID) override;
    [[nodiscard]] std::optional<QString> containerName(WorkerID workerID) const override;
    QCoro::Task<void> handle(PreviewRequest request, DeviceReply reply) override;
    void forget(const WorkerID& workerID, bool closeSockets) override;
    void sniffPort(const WorkerID& workerID, const QByteArray& output) override;
    void setContainerName(const WorkerID& workerID, std::optional<QString> containerName) override;

    // The host of the worker's dev server, resolved once per worker.
    [[nodiscard]] QCoro::Task<QString> previewHost(WorkerID workerID);
    // The address "inspect" names for the container, with the given prefix; none when the
    // engine cannot be asked or names none.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> containerAddress(process::CommandRunner runner,
                                                                            QString containerName,
                                                                            QString toolPath, QString prefix);
    // The port of this computer's 127.0.0.1 at which the engine publishes the container's
    // TCP port; none when the engine cannot be asked or the port is not published there.
    [[nodiscard]] static QCoro::Task<std::optional<int>> publishedPort(process::CommandRunner runner,
                                                                     QString containerName, QString toolPath,
                                                                     int port);
    // The first three parts of the address and a dot: "192.168.64.1" gives "192.168.64.".
    [[nodiscard]] static QString addressPrefix(const QString& hostAddress);

    // The port sniffed for the worker this run.
    [[nodiscard]] std::optional<int> sniffedPort(const WorkerID& workerID) const;
    // The sockets open now (connected or connecting).
    [[nodiscard]] int openSockets() const { return int(m_previewSockets.size()); }

private:
    struct Target {
        QString host;
        int port = 0;
        Session session;
    };
    struct Verdict {
        bool owned = false;
        std::chrono::nanoseconds until{0};
    };

    struct SocketMessage {
        bool isText = false;
        QByteArray data;
    };
    struct PreviewSocket;
    enum class Purpose { request, socket };

    // The target of a request or socket for the worker; none when no dev server can be
    // reached (the reason is logged).
    [[nodiscard]] QCoro::Task<std::optional<Target>> target(WorkerID workerID, Purpose purpose);
    static QCoro::Task<void> receiveLoop(std::weak_ptr<PreviewCenter> self, QUuid socketID,
                                         std::shared_ptr<PreviewSocket> socket, async::Stream<SocketMessage> inbox,
                                         DeviceReply reply);
    static void sendQueued(const std::shared_ptr<PreviewSocket>& socket);
    static void closeEntry(const std::shared_ptr<PreviewSocket>& socket, int code);
    [[nodiscard]] bool ownsPort(const WorkerID& workerID, int port);
    // The published loopback port for the worker's container port, asked once per port.
    [[nodiscard]] QCoro::Task<std::optional<int>> loopbackPort(WorkerID workerID, int port);
    QCoro::Task<void> exchange(PreviewRequest request, DeviceReply reply);
    static QCoro::Task<void> report(std::weak_ptr<PreviewCenter> self, int port, WorkerID workerID);

    Deps m_deps;
    QHash<WorkerID, int> m_previewPorts;
    QHash<WorkerID, QString> m_previewSniffTails;
    QHash<WorkerID, QString> m_previewContainerNames;
    QHash<WorkerID, QString> m_previewHosts;
    QHash<std::pair<WorkerID, int>, Verdict> m_ownership;
    QHash<std::pair<WorkerID, int>, std::optional<int>> m_publishedPorts;
    // Each open socket with its worker and its queue of the phone's messages.
    QHash<QUuid, std::shared_ptr<PreviewSocket>> m_previewSockets;
    const Session m_previewSession = makeSession(std::chrono::seconds(30));
    const Session m_localModelSession = makeSession(std::chrono::seconds(300));
};

} // namespace quillmar::runtime
