#pragma once
// The runtime's side of terminal signals: one tap per pane reading its output, one gate per
// pane dropping floods and repeats, the last progress of every pane (kept by the device link,
// which replays it on catch-up), the terminal-signal endpoint with the worker each of its
// requests speaks for, and what a pane is given to reach the companion: the signal variables,
// the notify client on its search path, and for zsh the shell integration.
//
// A pane is a worker id with a terminal name ("main" for the worker's own terminal). A
// signal that passes its pane's gate goes to the paired phones and nowhere else.
//
// Main thread only. A tap's emit runs on the tap's thread and only queues work here.

#include "adapters/Terminal/TerminalSignalGate.h"
#include "adapters/Terminal/TerminalSignalIngressServer.h"
#include "adapters/Terminal/TerminalSignalTap.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "models/Coding/TypedID.h"
#include "protocol/Messages/TerminalMessages.h"
#include "protocol/Messages/TerminalSignal.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::http {
class ConnectionBudget;
}

namespace quillmar::runtime {

class IBroadcaster;

class TerminalSignals final : public std::enable_shared_from_this<TerminalSignals> {
public:
    using Progress = QHash<WorkerID, QHash<QString, TerminalSignal>>;
    using EnvironmentMap = QMap<QString, QString>;

    // The endpoint as panes are told of it; the token is a secret.
    struct Endpoint {
        quint16 port = 0;
        QString token;
    };

    struct Deps {
        const Clock& clock;
        UserDefaults& defaults;
        std::shared_ptr<IBroadcaster> broadcaster{};
        // The last progress of every pane, kept by the device link for its catch-up.
        std::function<Progress()> lastProgress{};
        std::function<void(Progress)> setLastProgress{};
        // Whether the worker has a terminal of that name: an extra terminal, or "main" when its
        // attached adapter drives a terminal.
        std::function<bool(const WorkerID&, const QString&)> hasTerminal{};
        // The workers with an extra terminal of that name.
        std::function<QList<WorkerID>(const QString&)> extraTerminalOwners{};
        // What the start-up set once the endpoint listened: its port and token, and the notify
        // client's folder.
        std::function<std::optional<Endpoint>()> endpoint{};
        std::function<std::optional<QString>()> notifyFolder{};
        // The user's Application Support folder.
        QString applicationSupport{};
        // Where the program's own files are: the notify client is "quillmar-notify" in it.
        std::function<QString()> programFolder{};
        // Where "quillmar.zsh" and "quillmar.bash" are; empty: no such folder.
        QString scriptFolder = QStringLiteral(":/QuillmarShell");
        // The endpoint's listener: the process's shared connection budget, and (for tests) its
        // ports and keychain service.
        std::shared_ptr<http::ConnectionBudget> budget{};
        std::optional<terminal::TerminalSignalIngressServer::Options> ingressOptions{};
        // This process's environment; the real one when unset.
        std::function<EnvironmentMap()> processEnvironment{};
    };

    explicit TerminalSignals(Deps deps);
    ~TerminalSignals();
    TerminalSignals(const TerminalSignals&) = delete;
    TerminalSignals& operator=(const TerminalSignals&) = delete;

    // Gates, records and sends one signal.
    QCoro::Task<void> handleTerminalSignal(TerminalSignal signal);
    // The worker an endpoint request speaks for, from the worker it named and its terminal name.
    [[nodiscard]] std::optional<WorkerID> resolveSignalWorker(const std::optional<WorkerID>& workerID,
                                                              const QString& terminal) const;
    // Hands a chunk's bytes to its pane's tap, making the tap on first use.
    void feedSignalTap(const TerminalChunk& chunk);
    // Drops the pane's (or, without a name, all the worker's) taps, gates and last progress.
    void forgetTerminalSignalState(const WorkerID& workerID, const std::optional<QString>& terminal);

    // The start-up's steps: makes and starts the endpoint (its port, none when it stays
    // closed), reads its token, installs the notify client (its folder, or none).
    QCoro::Task<std::optional<quint16>> startSignalIngress();
    QCoro::Task<std::optional<QString>> signalIngressToken();
    std::optional<QString> installNotifyClient();

    // What a pane is given.
    void addTerminalSignalEnvironment(EnvironmentMap& environment, const WorkerID& workerID,
                                      const QString& terminal) const;
    void applyNotifyEnvironment(std::optional<QStringList>& environment, const WorkerID& workerID,
                                const QString& terminal) const;
    void applyShellIntegration(std::optional<QStringList>& environment, const QString& shellPath);
    std::optional<QString> installShellIntegration();

    [[nodiscard]] const std::optional<QString>& shellIntegrationDir() const { return m_shellIntegrationDir; }
    [[nodiscard]] bool hasTap(const WorkerID& workerID, const QString& terminal) const;
    [[nodiscard]] std::optional<terminal::TerminalSignalGate> gate(const WorkerID& workerID,
                                                                   const QString& terminal) const;

    // A pane list as a map: split at the first "=", texts without one dropped, a later text
    // of a name winning; and the map back as a list.
    [[nodiscard]] static EnvironmentMap environmentMap(const QStringList& list);
    [[nodiscard]] static QStringList environmentList(const EnvironmentMap& map);

private:
    [[nodiscard]] EnvironmentMap processEnvironment() const;
    static QCoro::Task<void> emitSignal(std::weak_ptr<TerminalSignals> self, WorkerID workerID, QString terminal,
                                        TerminalSignal::Kind kind);

    Deps m_deps;
    // A pane's tap, with the bytes that arrived while a hand-over to the taps' thread was
    // already queued: a burst of output reaches the tap in a few large pieces.
    struct PaneTap {
        std::shared_ptr<terminal::TerminalSignalTap> tap;
        QByteArray pending;
    };
    void flushTaps();

    QHash<WorkerID, QHash<QString, PaneTap>> m_taps;
    bool m_flushQueued = false;
    QHash<WorkerID, QHash<QString, terminal::TerminalSignalGate>> m_gates;
    std::unique_ptr<terminal::TerminalSignalIngressServer> m_ingress;
    std::optional<QString> m_shellIntegrationDir;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
