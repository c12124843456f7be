#include "QuillmarCore/Sandbox/ImageBakeCoordinator.h"

#include "QuillmarCore/Sandbox/SandboxRulesLogging.h"
#include "models/Coding/Text.h"

#include <QCoreApplication>
#include <QPointer>

#include <coroutine>
#include <optional>
#include <utility>

namespace quillmar::sandboxrules {

namespace {

// Runs `work` from the application's event loop, never inside the caller: a waiter resumed
// there cannot re-enter the coordinator halfway through an operation, and a hop from a thread
// that cancelled a token lands on the main thread.
void later(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Suspends until the event loop's next turn, as a newly started task does.
struct NextTurn {
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { later([handle] { handle.resume(); }); }
    void await_resume() const noexcept {}
};

QCoro::Task<bool> runBuild(QPointer<ImageBakeCoordinator> coordinator, QString key,
                           ImageBakeCoordinator::Build build)
{
    // Started on the next turn, so the coordinator holds this task under its key before the
    // build can end (a build that does not suspend would otherwise finish before it is held).
    co_await NextTurn();
    bool imageBuilt = false;
    try {
        imageBuilt = co_await build();
    } catch (...) {
        // Nothing leaves the build into the event loop: a throwing build is a failed one.
        qCWarning(lcImageBake).noquote() << "image: bake of" << text::loggable(key)
                                         << "threw; counted as not built";
        imageBuilt = false;
    }
    if (coordinator)
        coordinator->finish(key, imageBuilt);
    co_return imageBuilt;
}

} // namespace

// One waiting launch: its suspended coroutine, and its outcome once decided.
struct ImageBakeCoordinator::Waiter {
    std::coroutine_handle<> handle;
    std::optional<Outcome> outcome;
    async::CancellationRegistration registration;

    // The first outcome wins; the coroutine is resumed from the event loop.
    void resume(Outcome decided)
    {
        if (outcome)
            return;
        outcome = decided;
        registration.reset();
        later([handle = handle] { handle.resume(); });
    }
};

class ImageBakeCoordinator::WaitForBuild {
public:
    WaitForBuild(ImageBakeCoordinator* coordinator, QString key, async::CancellationToken cancellation)
        : m_coordinator(coordinator),
          m_key(std::move(key)),
          m_cancellation(std::move(cancellation)),
          m_waiter(std::make_shared<Waiter>())
    {
    }

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    [[nodiscard]] bool await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter->handle = handle;
        return m_coordinator->registerWaiter(m_key, m_waiter, m_cancellation);
    }
    [[nodiscard]] Outcome await_resume() const { return m_waiter->outcome.value_or(Outcome::abandoned()); }

private:
    ImageBakeCoordinator* m_coordinator;
    QString m_key;
    async::CancellationToken m_cancellation;
    std::shared_ptr<Waiter> m_waiter;
};

ImageBakeCoordinator::ImageBakeCoordinator(QObject* parent) : QObject(parent) {}

ImageBakeCoordinator::~ImageBakeCoordinator()
{
    // The builds are let go, not stopped: each runs to its end and finds no coordinator.
    m_builds.clear();
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto& byID : waiters) {
        for (const auto& waiter : byID)
            waiter->resume(Outcome::abandoned());
    }
}

QCoro::Task<ImageBakeCoordinator::Outcome> ImageBakeCoordinator::bake(QString key, Build build,
                                                                      async::CancellationToken cancellation)
{
    BuildTask task = buildTask(key, std::move(build));
    co_return co_await join(std::move(key), std::move(task), std::move(cancellation));
}

bool ImageBakeCoordinator::isBaking(const QString& key) const { return m_builds.contains(key); }

qsizetype ImageBakeCoordinator::waiterCount(const QString& key) const
{
    const auto found = m_waiters.constFind(key);
    return found == m_waiters.cend() ? 0 : found->size();
}

ImageBakeCoordinator::BuildTask ImageBakeCoordinator::buildTask(const QString& key, Build build)
{
    if (const auto running = m_builds.constFind(key); running != m_builds.cend())
        return *running;
    BuildTask task(std::make_shared<QCoro::Task<bool>>(runBuild(QPointer(this), key, std::move(build))));
    m_builds.insert(key, task);
    return task;
}

QCoro::Task<ImageBakeCoordinator::Outcome> ImageBakeCoordinator::join(QString key, BuildTask build,
                                                                      async::CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        co_return Outcome::abandoned();
    if (!m_builds.contains(key)) {
        // The build has ended already: its value is all there is to wait for.
        const bool imageBuilt = co_await *build.m_task;
        co_return Outcome::built(imageBuilt);
    }
    // Nothing of `this` is touched after the wait: the coordinator may be gone by then.
    co_return co_await WaitForBuild(this, std::move(key), std::move(cancellation));
}

bool ImageBakeCoordinator::registerWaiter(const QString& key, const std::shared_ptr<Waiter>& waiter,
                                          const async::CancellationToken& cancellation)
{
    if (cancellation.isCancelled() || !m_builds.contains(key)) {
        waiter->outcome = Outcome::abandoned();
        return false;
    }
    const QUuid waiterID = QUuid::createUuid();
    m_waiters[key].insert(waiterID, waiter);
    // The token may be cancelled on any thread; the hop brings the abandonment to the main
    // thread, where a coordinator that is gone by then has resumed the waiter already.
    waiter->registration = cancellation.onCancelled([coordinator = QPointer(this), key, waiterID] {
        later([coordinator, key, waiterID] {
            if (coordinator)
                coordinator->abandonWaiter(key, waiterID);
        });
    });
    return true;
}

void ImageBakeCoordinator::finish(const QString& key, bool imageBuilt)
{
    m_builds.remove(key);
    const auto waiters = m_waiters.take(key);
    for (const auto& waiter : waiters)
        waiter->resume(Outcome::built(imageBuilt));
}

void ImageBakeCoordinator::abandonWaiter(const QString& key, const QUuid& waiterID)
{
    const auto byKey = m_waiters.find(key);
    if (byKey == m_waiters.end())
        return;
    const std::shared_ptr<Waiter> waiter = byKey->take(waiterID);
    if (!waiter)
        return;
    if (byKey->isEmpty())
        m_waiters.erase(byKey);
    waiter->resume(Outcome::abandoned());
}

} // namespace quillmar::sandboxrules

#include "moc_ImageBakeCoordinator.cpp"
