#pragma once
// What the Terminal panel and its files column read and ask for, and nothing else: the
// terminal-hosted workers in tab order and each one's sessions, announced when they change; a
// session's driver (its input, size, replay, folder and host) and the output of every terminal;
// one folder of a worker's terminal; a further terminal opened, one closed. An action returns
// nothing: the forwarder hands it to the hub's one owner of unawaited tasks, which logs a
// failure and puts "<action> failed: <reason>" on the status line. `terminalsSurface` is the
// hub's forwarder. Main thread only.

#include "protocol/Messages/TerminalMessages.h"

#include "models/Workers/Worker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quillmar::terminal {
class TerminalDriver;
} // namespace quillmar::terminal

namespace quillmar::runtime {

class CompanionRuntime;

class TerminalsSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TerminalsSurface() override;

    [[nodiscard]] virtual QList<Worker> terminalWorkers() const = 0;
    [[nodiscard]] virtual QList<TerminalSession> terminalSessions(const WorkerID& worker) const = 0;
    // None for a session that has no terminal now.
    [[nodiscard]] virtual std::shared_ptr<terminal::TerminalDriver> terminalDriver(const WorkerID& worker,
                                                                                   const QString& session) const = 0;
    // `path` relative to the worker's folder; none for a path that leaves it or cannot be read.
    [[nodiscard]] virtual QList<TerminalTreeEntry> terminalTree(const WorkerID& worker, const QString& path) const = 0;

    // `command` none: the user's shell.
    virtual void openTerminal(WorkerID worker, QString session, std::optional<QString> command) = 0;
    // The worker's own terminal is never closed this way.
    virtual void closeTerminal(WorkerID worker, QString session) = 0;

Q_SIGNALS:
    void terminalsChanged();
    void terminalOutput(const quillmar::TerminalChunk& chunk);
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly.
[[nodiscard]] TerminalsSurface* terminalsSurface(CompanionRuntime& runtime, QObject* parent);

// What a Terminal view is handed: a surface (the panel's own, handed on to its files column, or
// a test's recording one), or the hub itself, over which the view makes its own forwarder.
class TerminalsPort {
public:
    TerminalsPort(TerminalsSurface& surface) : m_surface(&surface) {}
    TerminalsPort(CompanionRuntime& runtime) : m_runtime(&runtime) {}

    // The surface handed in; else the hub's forwarder, made now as a child of `owner`.
    [[nodiscard]] TerminalsSurface& open(QObject* owner) const;

private:
    TerminalsSurface* m_surface = nullptr;
    CompanionRuntime* m_runtime = nullptr;
};

} // namespace quillmar::runtime
