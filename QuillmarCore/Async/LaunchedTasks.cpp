#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"

#include <QPointer>

#include <algorithm>

namespace quillmar::async {

namespace {

// The runtime's own category: these lines read as they did when the runtime held the tasks.
QUILLMAR_LOGGING_CATEGORY(lcLaunchedTasks, QUILLMAR_LOG_COMPANION, "runtime")

void logEscaped(const QString& name, const QString& reason)
{
    qCWarning(lcLaunchedTasks).noquote() << QStringLiteral("startup: task %1 ended with an error: %2").arg(name, reason);
}

} // namespace

LaunchedTasks::LaunchedTasks(QObject* parent) : QObject(parent) {}

void LaunchedTasks::launch(QString name, QCoro::Task<void> task) { start(std::move(name), false, std::move(task)); }

void LaunchedTasks::launchAction(QString action, QCoro::Task<void> task)
{
    start(std::move(action), true, std::move(task));
}

void LaunchedTasks::start(QString name, bool reported, QCoro::Task<void> task)
{
    ++m_running;
    // The watcher finds this object gone when the runtime went first.
    m_watchers.push_back(watch(QPointer<LaunchedTasks>(this), std::move(name), reported, std::move(task)));
}

QCoro::Task<void> LaunchedTasks::watch(QPointer<LaunchedTasks> self, QString name, bool reported,
                                       QCoro::Task<void> task)
{
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (const AsyncError& error) {
        // A cancelled task ends as asked.
        if (error.code() != AsyncErrorCode::cancelled)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString reason = describeFailure(failure);
        logEscaped(name, reason);
        if (reported && self && self->m_failureReport)
            self->m_failureReport(name + u" failed: " + reason);
    }
    if (self)
        self->ended();
}

void LaunchedTasks::ended()
{
    --m_running;
    // A watcher kept after its end would hold its frame for the owner's whole life: a runtime
    // launching a task per broadcast grew without bound. It cannot be let go inside its own end.
    if (m_dropQueued)
        return;
    m_dropQueued = true;
    QMetaObject::invokeMethod(this, &LaunchedTasks::dropEnded, Qt::QueuedConnection);
}

void LaunchedTasks::dropEnded()
{
    m_dropQueued = false;
    std::erase_if(m_watchers, [](const QCoro::Task<void>& watcher) { return watcher.isReady(); });
}

QCoro::Task<void> LaunchedTasks::settled()
{
    QPointer<LaunchedTasks> self(this);
    // Watchers launched meanwhile are awaited too; the list is searched again after each wait,
    // since ended watchers leave it meanwhile.
    while (self) {
        const auto open = std::find_if(m_watchers.begin(), m_watchers.end(),
                                       [](const QCoro::Task<void>& watcher) { return !watcher.isReady(); });
        if (open == m_watchers.end())
            co_return;
        co_await *open;
    }
}

} // namespace quillmar::async

#include "moc_LaunchedTasks.cpp"
