#pragma once
// For the terminal panel's tests: an owner of worker terminals bound in place of the runtime's
// stand-in. The owner of terminal-hosted workers (local pseudo-terminals and terminal-server
// panes) is a later part of the program, so these tests bring their own: each worker's
// terminals are real shells in real pseudo-terminals, its folder a real folder, listed as it
// is on disk (unsorted, "." and ".." included) so the hub's own listing rules are what the
// tests see. Each shell runs in the companion's own terminal worker handle. A further shell that exits is forgotten, as the real owner forgets it.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "adapters/Terminal/PTYWorkerHandle.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <map>

namespace quillmar::terminalviews::tests {

// One terminal: the companion's own terminal worker handle running a real shell, with what
// the panel typed and the sizes it asked for recorded on the way.
class ShellDriver final : public QObject, public terminal::TerminalDriver {
    Q_OBJECT

public:
    ShellDriver(WorkerID workerID, QString sessionID, std::optional<QString> folder, QString home)
        : m_folder(std::move(folder)),
          m_handle(SystemClock::shared(), workerID, std::move(sessionID), AgentProvider::external,
                   QStringLiteral("Shell"),
                   // /bin/sh in the folder (or the temporary folder) with a plain prompt.
                   terminal::PTYWorkerHandle::Launch{QStringLiteral("/bin/sh"),
                                                     {},
                                                     QStringList{QStringLiteral("PS1=$ "), QStringLiteral("HOME=") + home,
                                                                 QStringLiteral("PATH=/usr/bin:/bin")},
                                                     m_folder.value_or(QDir::tempPath())},
                   std::nullopt, m_folder)
    {
        m_handle.setOnOutput([this](const TerminalChunk& chunk) {
            if (m_onOutput)
                m_onOutput(chunk);
            Q_EMIT output(chunk);
        });
        // The shell's end is the end of the handle's event stream, which the runtime would
        // read; here it is only looked at.
        m_endWatch.callOnTimeout(this, [this] {
            if (!m_handle.events()->isFinished())
                return;
            m_endWatch.stop();
            Q_EMIT ended();
        });
    }

    void start()
    {
        m_handle.startTerminal();
        if (!m_endWatch.isActive())
            m_endWatch.start(20);
    }
    // Ends the shell and everything it started.
    void stop() { [[maybe_unused]] auto stopping = m_handle.stop(); }

    [[nodiscard]] const QList<QPair<qint64, qint64>>& resizes() const { return m_resizes; }
    [[nodiscard]] const QByteArray& typed() const { return m_typed; }
    [[nodiscard]] int replays() const { return m_replays; }

    void setOnOutput(OutputHandler handler) override { m_onOutput = std::move(handler); }
    void startTerminal() override { start(); }
    void writeInput(QByteArray bytes) override
    {
        if (bytes.isEmpty())
            return;
        m_typed += bytes;
        m_handle.writeInput(bytes);
    }
    void resize(qint64 cols, qint64 rows) override
    {
        m_resizes.append({cols, rows});
        m_handle.resize(cols, rows);
    }
    QCoro::Task<QList<TerminalChunk>> replay() override
    {
        ++m_replays;
        co_return co_await m_handle.replay();
    }
    std::optional<QString> rootDirectory() const override { return m_handle.rootDirectory(); }
    QString backendLabel() const override { return m_handle.backendLabel(); }
    // The panel never brakes a shell's output.
    void pauseOutput() override {}
    void resumeOutput() override {}

Q_SIGNALS:
    void output(const quillmar::TerminalChunk& chunk);
    void ended();

private:
    std::optional<QString> m_folder;
    OutputHandler m_onOutput;
    terminal::PTYWorkerHandle m_handle;
    QTimer m_endWatch;
    QList<QPair<qint64, qint64>> m_resizes;
    QByteArray m_typed;
    int m_replays = 0;
};

class ShellTerminalOwner final : public QObject, public runtime::IWorkerTerminals {
    Q_OBJECT

public:
    explicit ShellTerminalOwner(QString home) : m_home(std::move(home)) {}
    ~ShellTerminalOwner() override
    {
        for (const Worker& worker : std::as_const(m_workers))
            for (const auto& [name, driver] : worker.drivers)
                driver->stop();
    }

    // A terminal worker whose own terminal is a real shell in `folder` (none: inside a box).
    // Without `start` the driver runs nothing.
    ShellDriver* addWorker(WorkerID worker, std::optional<QString> folder, bool start = true)
    {
        m_order.append(worker);
        m_workers[worker].folder = folder;
        ShellDriver* driver = addDriver(worker, QStringLiteral("main"), folder, start);
        changed();
        return driver;
    }
    void removeWorker(WorkerID worker)
    {
        m_order.removeAll(worker);
        if (auto found = m_workers.find(worker); found != m_workers.end()) {
            for (const auto& [name, driver] : found->drivers) {
                driver->stop();
                m_retired.append(driver);
            }
            m_workers.erase(found);
        }
        changed();
    }
    // The driver goes while its session stays recorded.
    void dropDriver(WorkerID worker, const QString& name)
    {
        if (auto found = m_workers.find(worker); found != m_workers.end() && found->drivers.contains(name)) {
            m_retired.append(found->drivers[name]);
            found->drivers.erase(name);
        }
        changed();
    }
    [[nodiscard]] ShellDriver* driver(WorkerID worker, const QString& name)
    {
        auto found = m_workers.find(worker);
        if (found == m_workers.end())
            return nullptr;
        auto driver = found->drivers.find(name);
        return driver == found->drivers.end() ? nullptr : driver->second.get();
    }
    // Names a box program might print, added to every listing.
    QList<TerminalTreeEntry> extraEntries;
    QStringList calls;

    // The port.
    QList<WorkerID> terminalWorkers() const override { return m_order; }
    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID workerID, QString name) override
    {
        auto found = m_workers.find(workerID);
        if (found == m_workers.end())
            return nullptr;
        auto driver = found->drivers.find(name);
        return driver == found->drivers.end() ? nullptr : driver->second;
    }
    std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const override
    {
        auto found = m_workers.find(workerID);
        if (found == m_workers.end())
            return std::nullopt;
        return found->sessions;
    }
    QCoro::Task<void> openWorkerTerminal(WorkerID workerID, QString name, std::optional<QString> command) override
    {
        calls.append(QStringLiteral("open ") + name);
        auto found = m_workers.find(workerID);
        if (found == m_workers.end() || !found->folder || command)
            co_return;
        Worker& worker = *found;
        if (!worker.sessions)
            worker.sessions = QList<TerminalSession>{{QStringLiteral("main"), QStringLiteral("Terminal"), false}};
        for (const TerminalSession& session : *worker.sessions)
            if (session.id == name)
                co_return;
        ++worker.shells;
        addDriver(workerID, name, worker.folder, true);
        worker.sessions->append(TerminalSession{
            name, worker.shells == 1 ? QStringLiteral("Shell") : QStringLiteral("Shell %1").arg(worker.shells), false});
        changed();
    }
    QCoro::Task<void> closeWorkerTerminal(WorkerID workerID, QString name) override
    {
        calls.append(QStringLiteral("close ") + name);
        if (name != u"main")
            forget(workerID, name);
        co_return;
    }
    QCoro::Task<void> closeContainerTerminals(WorkerID) override { co_return; }
    QCoro::Task<void> publishTerminalSessions(WorkerID) override { co_return; }
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider, QString, QString, runtime::TerminalHost,
                                                            std::optional<QString>, std::optional<QString>,
                                                            StringMap) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString, QString) override { co_return {}; }
    QList<TerminalTreeEntry> terminalTree(WorkerID workerID, QString path) override
    {
        calls.append(QStringLiteral("tree ") + path);
        auto found = m_workers.find(workerID);
        if (found == m_workers.end() || !found->folder)
            return {};
        QList<TerminalTreeEntry> entries;
        const QDir folder(*found->folder + u'/' + path);
        for (const QFileInfo& info : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Unsorted))
            entries.append(TerminalTreeEntry{info.fileName(), info.isDir(), info.size()});
        if (folder.exists())
            entries += extraEntries;
        return entries;
    }
    void observeTerminals(runtime::TerminalObserver observer) override { m_observer = std::move(observer); }

private:
    struct Worker {
        std::optional<QString> folder;
        std::map<QString, std::shared_ptr<ShellDriver>> drivers;
        std::optional<QList<TerminalSession>> sessions;
        int shells = 0;
    };

    ShellDriver* addDriver(WorkerID worker, const QString& name, const std::optional<QString>& folder, bool start)
    {
        auto driver = std::make_shared<ShellDriver>(worker, name, folder, m_home);
        connect(driver.get(), &ShellDriver::output, this, [this](const TerminalChunk& chunk) {
            if (m_observer.output)
                m_observer.output(chunk);
        });
        if (name != u"main")
            connect(driver.get(), &ShellDriver::ended, this, [this, worker, name] { forget(worker, name); });
        if (start)
            driver->start();
        m_workers[worker].drivers[name] = driver;
        return driver.get();
    }
    void forget(WorkerID workerID, const QString& name)
    {
        auto found = m_workers.find(workerID);
        if (found == m_workers.end() || !found->drivers.contains(name))
            return;
        // It may be ending from its own signal: it goes with the owner.
        m_retired.append(found->drivers[name]);
        found->drivers[name]->stop();
        found->drivers.erase(name);
        if (found->sessions)
            found->sessions->removeIf([&name](const TerminalSession& session) { return session.id == name; });
        changed();
    }
    void changed()
    {
        if (m_observer.changed)
            m_observer.changed();
    }

    QString m_home;
    QList<WorkerID> m_order;
    QHash<WorkerID, Worker> m_workers;
    QList<std::shared_ptr<ShellDriver>> m_retired;
    runtime::TerminalObserver m_observer;
};

} // namespace quillmar::terminalviews::tests
