#pragma once
// Carries one request line to a Corrandel server and brings back its decoded reply: on this
// machine through the session's Unix socket, or on a remote host through ssh running nc
// there. No connection is kept: every send connects (or starts ssh) once, writes one line,
// reads one answer and closes.
//
// A client is an immutable value, copied and used from any thread with an event loop. A local
// exchange runs on the awaiting thread without blocking it (the socket's notifications in its
// event loop carry the exchange on); one whose connect would wait for room in the server's
// queue runs on the thread "quillmar.corrandel.client" that the copies of one local client
// share. Each is bounded by the client's time-out.
// Request lines carry pane environments: they are never logged, and a remote line reaches
// ssh on its standard input, never on its command line.

#include "adapters/Corrandel/CorrandelCompatibility.h"
#include "adapters/Corrandel/CorrandelWire.h"

#include "models/Foundation/Error.h"
#include "models/Runtime/RemoteHost.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include <QByteArray>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace quillmar::corrandel {

struct CorrandelTopologyReport;
struct HostSurfaceReport;
struct HostWorkerSubject;

enum class CorrandelClientErrorCode { serverNotRunning, transportFailed, protocolMismatch, serverError, unexpectedResult };

class CorrandelClientError : public ErrorWithCode<CorrandelClientErrorCode> {
public:
    // Nothing listens at the server's socket.
    [[nodiscard]] static CorrandelClientError serverNotRunning(const QString& detail);
    // The line or its answer did not get through, or the answer is not a reply.
    [[nodiscard]] static CorrandelClientError transportFailed(const QString& detail);
    [[nodiscard]] static CorrandelClientError protocolMismatch(const CorrandelCompatibility::Verdict& verdict,
                                                               const QString& explanation);
    [[nodiscard]] static CorrandelClientError serverError(const QString& code, const QString& message);
    [[nodiscard]] static CorrandelClientError unexpectedResult(const QString& detail);

    // The detail, the explanation or the server's message, by case; the server's text where
    // it came from the server (log it through `text::loggable`).
    [[nodiscard]] const QString& detail() const noexcept { return m_detail; }
    // The server's error code (`serverError` only).
    [[nodiscard]] const QString& serverCode() const noexcept { return m_serverCode; }
    [[nodiscard]] const std::optional<CorrandelCompatibility::Verdict>& verdict() const noexcept { return m_verdict; }

    friend bool operator==(const CorrandelClientError& a, const CorrandelClientError& b)
    {
        return a.code() == b.code() && a.m_detail == b.m_detail && a.m_serverCode == b.m_serverCode
               && a.m_verdict == b.m_verdict;
    }

private:
    CorrandelClientError(CorrandelClientErrorCode code, QString message, QString detail, QString serverCode = {},
                         std::optional<CorrandelCompatibility::Verdict> verdict = std::nullopt);
    QString m_detail;
    QString m_serverCode;
    std::optional<CorrandelCompatibility::Verdict> m_verdict;
};

// The detail of a failed command for an error text: its standard error, else its standard
// output, trimmed, the last 300 characters from a whole word ("…" before them when cut, so a
// word is never shown cut off).
[[nodiscard]] QString commandFailureDetail(const QString& stdout, const QString& stderr);

class CorrandelClient {
public:
    struct Local {
        QString socketPath;
        friend bool operator==(const Local&, const Local&) = default;
    };
    struct Remote {
        RemoteHost host;
        // Text for the remote shell (see `remoteSocketPath`).
        QString socketPath;
        QString ncPath;
        friend bool operator==(const Remote&, const Remote&) = default;
    };
    using Endpoint = std::variant<Local, Remote>;

    // What the application gives its clients.
    static constexpr double defaultTimeout = 30;
    // What a whole host report may take (seconds), all its requests together.
    static constexpr double defaultReportDeadline = 90;

    // A client of the server at this socket on this machine; `timeout` (seconds) bounds the
    // connect, the write and the read of each exchange together.
    explicit CorrandelClient(const QString& socketPath, double timeout = defaultTimeout);
    // A client of a server on `host`, reached by running `sshPath` through `runner`.
    CorrandelClient(RemoteHost host, const QString& socketPath, const QString& ncPath, process::CommandRunner runner,
                    const QString& sshPath, double timeout = defaultTimeout);

    // The socket of a session on a remote host as remote-shell text: "\"$HOME\"/.config/
    // corrandel/sessions/<session>/corrandel.sock", "$HOME" left for that shell. Only names of
    // ASCII letters, digits, "_" and "-" are put there; any other throws `transportFailed`.
    [[nodiscard]] static QString remoteSocketPath(const QString& session);

    // Sends one complete request line (ending in a line feed) and returns the reply. Throws
    // `CorrandelClientError`; remotely also the host check's `VPSProviderError` and the
    // runner's own failures, unchanged.
    [[nodiscard]] QCoro::Task<CorrandelReply> send(QByteArray line) const;
    [[nodiscard]] QCoro::Task<CorrandelReply> sendQuery(const CorrandelQuery& query, const QString& id) const;

    // The read operations. Each sends one query under its fixed id ("quillmar:probe",
    // "quillmar:panes", "quillmar:process-info", "quillmar:read") and takes only the answer
    // of the expected kind: an error reply throws `serverError`, any other result
    // `unexpectedResult`; the transport's errors pass through as `send` throws them.

    // The server's identity, once its protocol is exactly this build's (else
    // `protocolMismatch` with the verdict and its sentence).
    [[nodiscard]] QCoro::Task<CorrandelServerIdentity> probe() const;
    // The panes of one workspace, or of all without one, in the server's order.
    [[nodiscard]] QCoro::Task<QList<CorrandelPane>> panes(std::optional<QString> workspaceID = std::nullopt) const;
    [[nodiscard]] QCoro::Task<CorrandelPaneProcessInfo> processInfo(QString paneID) const;
    // The pane's visible text; without a line count the server's own amount.
    [[nodiscard]] QCoro::Task<CorrandelPaneText> read(QString paneID, std::optional<qint64> lines = std::nullopt) const;
    // Probes, lists every pane and sorts them against the surfaces (workers: their "main"
    // surfaces). Ends at the first failure.
    [[nodiscard]] QCoro::Task<CorrandelTopologyReport> topology(QList<CorrandelSurfaceID> surfaces) const;
    [[nodiscard]] QCoro::Task<CorrandelTopologyReport> topology(QList<WorkerID> workers) const;
    // The topology of the subjects' surfaces with a liveness verdict for each matched pane
    // whose subject has a marker, asked one pane at a time. A failed process query only makes
    // that pane `unknown`. The whole report is bounded by `deadline` (seconds): no request
    // outlasts it, and panes not yet asked when it passes are `unknown` without a query. A
    // failed probe or listing (the deadline passing in them included) ends the report.
    [[nodiscard]] QCoro::Task<HostSurfaceReport> hostReport(QList<HostWorkerSubject> subjects,
                                                            double deadline = defaultReportDeadline) const;

    // The names the runtime's side calls these by.
    [[nodiscard]] QCoro::Task<QList<CorrandelPane>> paneList(std::optional<QString> workspaceID = std::nullopt) const
    {
        return panes(std::move(workspaceID));
    }
    [[nodiscard]] QCoro::Task<CorrandelPaneText> paneRead(QString paneID, std::optional<qint64> lines = std::nullopt) const
    {
        return read(std::move(paneID), lines);
    }
    [[nodiscard]] QCoro::Task<CorrandelPaneProcessInfo> paneProcessInfo(QString paneID) const
    {
        return processInfo(std::move(paneID));
    }
    [[nodiscard]] QCoro::Task<HostSurfaceReport> surfaceReport(QList<HostWorkerSubject> subjects,
                                                               double deadline = defaultReportDeadline) const;

    // What runs on the remote host: nc on the socket, fed by ssh's standard input.
    [[nodiscard]] QString remoteCommand() const;
    // Whether a failed run's detail says the socket is missing or the connection was refused.
    [[nodiscard]] static bool indicatesServerNotRunning(const QString& text);

    [[nodiscard]] const Endpoint& endpoint() const noexcept { return m_endpoint; }
    [[nodiscard]] const RemoteHost& host() const noexcept { return m_host; }
    [[nodiscard]] const QString& socketPath() const noexcept { return m_socketPath; }
    [[nodiscard]] const QString& ncPath() const noexcept { return m_ncPath; }
    [[nodiscard]] const QString& sshPath() const noexcept { return m_sshPath; }
    [[nodiscard]] double timeout() const noexcept { return m_timeout; }

    class ExchangeThread;

private:
    [[nodiscard]] QCoro::Task<CorrandelReply> sendRemotely(QByteArray line) const;
    // A copy whose requests end by `seconds` from now at the latest.
    [[nodiscard]] CorrandelClient boundedTo(double seconds) const;

    Endpoint m_endpoint;
    RemoteHost m_host;
    QString m_socketPath;
    QString m_ncPath;
    process::CommandRunner m_runner;
    QString m_sshPath;
    double m_timeout;
    std::shared_ptr<ExchangeThread> m_exchanges;
};

namespace Internal {

// A result for an error's detail: its case, then what it carries (the server's texts).
[[nodiscard]] QString resultRendering(const CorrandelResult& result);

} // namespace Internal

} // namespace quillmar::corrandel
