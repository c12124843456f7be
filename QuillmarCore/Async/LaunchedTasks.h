#pragma once
// The one owner of tasks nobody awaits (the runtime's loops, the event intake, the schedule
// loop, broadcasts, janitor passes, and whatever a view starts): each is watched until it
// ends, an error that escapes one is logged, and the stop cancels them all through one token
// and awaits them. Main thread only.

#include "QuillmarCore/Async/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <list>
#include <memory>

namespace quillmar::async {

class LaunchedTasks final : public QObject {
    Q_OBJECT
public:
    explicit LaunchedTasks(QObject* parent = nullptr);

    // Cancelled by `cancelAll`; launched tasks watch it.
    [[nodiscard]] CancellationToken token() const { return m_cancel.token(); }
    // Where the failure of an action the user started goes besides the log: one line for the
    // status line ("Deleting the worker failed: …"). Set once by the composition.
    using FailureReport = std::function<void(const QString& line)>;
    void setFailureReport(FailureReport report) { m_failureReport = std::move(report); }

    // Watches the (already running) task until it ends; a failure is logged.
    void launch(QString name, QCoro::Task<void> task);
    // The same for an action the user started, named for the user ("Deleting the worker"): a
    // failure is logged and also reported, so it never vanishes. A cancellation is no failure.
    void launchAction(QString action, QCoro::Task<void> task);
    [[nodiscard]] int running() const { return m_running; }
    // How many watchers are kept: the running ones, and ended ones not yet let go.
    [[nodiscard]] std::size_t kept() const { return m_watchers.size(); }
    void cancelAll() { m_cancel.cancel(); }
    // Returns once no launched task is running.
    [[nodiscard]] QCoro::Task<void> settled();

private:
    static QCoro::Task<void> watch(QPointer<LaunchedTasks> self, QString name, bool reported, QCoro::Task<void> task);
    void start(QString name, bool reported, QCoro::Task<void> task);
    void ended();
    void dropEnded();

    CancellationSource m_cancel;
    FailureReport m_failureReport;
    int m_running = 0;
    bool m_dropQueued = false;
    // One watcher per launch, awaited by `settled`; dropping one left running detaches it.
    // Ended ones are let go from the event loop, never inside their own end.
    std::list<QCoro::Task<void>> m_watchers;
};

} // namespace quillmar::async
