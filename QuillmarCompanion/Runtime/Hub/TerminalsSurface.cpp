/*
 * Joins the Terminal panel to the hub: reads pass straight through and hub signals are passed on
 * as the surface's own. Opening and closing start a task and return at once, so their outcome
 * shows only through `terminalsChanged` or the status line.
 */
#include "QuillmarCompanion/Runtime/Hub/TerminalsSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "adapters/Terminal/TerminalDriver.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// Every read and act goes to the hub; once the hub is gone there are no terminals and an act
// does nothing.
class RuntimeTerminalsSurface final : public TerminalsSurface {
public:
    RuntimeTerminalsSurface(CompanionRuntime& runtime, QObject* parent) : TerminalsSurface(parent), m_runtime(&runtime)
    {
        // Signal joined to signal, with no slot between; Qt drops the connection when either
        // object is destroyed.
        connect(&runtime, &CompanionRuntime::terminalsChanged, this, &TerminalsSurface::terminalsChanged);
        connect(&runtime, &CompanionRuntime::terminalOutput, this, &TerminalsSurface::terminalOutput);
    }

    QList<Worker> terminalWorkers() const override { return m_runtime ? m_runtime->terminalWorkers() : QList<Worker>{}; }
    QList<TerminalSession> terminalSessions(const WorkerID& worker) const override
    {
        return m_runtime ? m_runtime->terminalSessions(worker) : QList<TerminalSession>{};
    }
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(const WorkerID& worker, const QString& session) const override
    {
        return m_runtime ? m_runtime->terminalDriver(worker, session) : nullptr;
    }
    QList<TerminalTreeEntry> terminalTree(const WorkerID& worker, const QString& path) const override
    {
        return m_runtime ? m_runtime->terminalTree(worker, path) : QList<TerminalTreeEntry>{};
    }

    void openTerminal(WorkerID worker, QString session, std::optional<QString> command) override
    {
        // The action's name begins the failure text, as in "Opening the terminal failed:
        // <reason>".
        if (m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("Opening the terminal"),
                                            m_runtime->openWorkerTerminal(worker, std::move(session), std::move(command)));
    }
    void closeTerminal(WorkerID worker, QString session) override
    {
        if (m_runtime)
            m_runtime->tasks().launchAction(QStringLiteral("Closing the terminal"),
                                            m_runtime->closeWorkerTerminal(worker, std::move(session)));
    }

private:
    // Becomes null by itself when the hub is destroyed, which is what each check above relies on.
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

TerminalsSurface::~TerminalsSurface() = default;

TerminalsSurface* terminalsSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeTerminalsSurface(runtime, parent);
}

TerminalsSurface& TerminalsPort::open(QObject* owner) const
{
    // Each port constructor sets exactly one of the two pointers, so without a surface the hub
    // pointer is set. Over a hub, every call makes another forwarder: two calls with one owner
    // leave it two children.
    return m_surface ? *m_surface : *terminalsSurface(*m_runtime, owner);
}

} // namespace quillmar::runtime

#include "moc_TerminalsSurface.cpp"
