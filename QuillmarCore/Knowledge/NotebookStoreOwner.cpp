/*
 * Runs each store call as a job on one worker thread and brings the result back through a future
 * that the caller awaits. Public methods wrap their work in a lambda over `State` and hand it to
 * `onThread`, which starts the thread when needed and queues the job. Jobs reach the store only
 * through `opened()`, so the first of them opens it. The thread and context pointers have no lock,
 * so calls and destruction belong on one thread.
 */
#include "QuillmarCore/Knowledge/NotebookStoreOwner.h"

#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <type_traits>

QUILLMAR_LOGGING_CATEGORY(lcNotebookStore, QUILLMAR_LOG_CORE, "memory-notebooks")

namespace quillmar::knowledge {

// What only the notebooks' thread touches.
struct NotebookStoreOwner::State {
    QString parent;
    OpenFailed openFailed;
    // Empty until an opening succeeds, then kept for the life of the state.
    std::optional<QKFMemoryStore> store;

    // Gives the open store, or tries to open it. A failure is reported and leaves `store` empty,
    // so the caller must test the result and the next job tries again.
    const std::optional<QKFMemoryStore>& opened()
    {
        if (store)
            return store;
        try {
            store.emplace(QKFStore::open(parent));
        } catch (...) {
            if (openFailed)
                openFailed(std::current_exception());
            else
                qCCritical(lcNotebookStore).noquote()
                    << "memory store init failed:" << describeFailure(std::current_exception());
        }
        return store;
    }
};

NotebookStoreOwner::NotebookStoreOwner(QString storeParent, OpenFailed openFailed)
    : m_state(std::make_shared<State>())
{
    m_state->parent = std::move(storeParent);
    m_state->openFailed = std::move(openFailed);
}

NotebookStoreOwner::~NotebookStoreOwner()
{
    // No call was ever made, so there is neither a thread nor a context to end.
    if (!m_thread)
        return;
    // Queued behind the calls made, so each of them runs and its caller hears of it.
    QMetaObject::invokeMethod(m_context, [thread = m_thread] { thread->quit(); }, Qt::QueuedConnection);
    // The context may be deleted from here only once its thread has ended and can no longer
    // deliver events to it.
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

// The job is queued before the first suspension, so call order is queue order. After queuing, the
// coroutine uses only its own future, not the members.
template <typename Result, typename Job>
QCoro::Task<Result> NotebookStoreOwner::onThread(Job job)
{
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(kThreadName.toString());
        m_context = new QObject;
        // Queued calls run on the thread their context object lives in; without the move they
        // would run on the caller's.
        m_context->moveToThread(m_thread);
        m_thread->start();
    }
    // Shared because both this coroutine and the queued lambda need it, and `QPromise` cannot be
    // copied.
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    QFuture<Result> done = promise->future();
    QMetaObject::invokeMethod(
        m_context,
        [state = m_state, promise, job = std::move(job)] {
            // An exception must not leave the lambda into the thread's event loop; stored in the
            // promise, it is rethrown at the caller's `co_await`.
            try {
                promise->addResult(job(*state));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            // Needed on both paths: the awaiting coroutine resumes only when the future is
            // finished.
            promise->finish();
        },
        Qt::QueuedConnection);
    co_return co_await done;
}

QCoro::Task<std::optional<QKFMemoryStore>> NotebookStoreOwner::store()
{
    return onThread<std::optional<QKFMemoryStore>>([](State& state) { return state.opened(); });
}

QCoro::Task<std::optional<QStringList>> NotebookStoreOwner::read(QStringList storageKeys)
{
    // All keys are read in one job, so no other queued call can write between two of them.
    return onThread<std::optional<QStringList>>([keys = std::move(storageKeys)](State& state) {
        std::optional<QStringList> texts;
        if (const std::optional<QKFMemoryStore>& store = state.opened()) {
            texts.emplace();
            for (const QString& key : keys)
                texts->append(store->read(key));
        }
        return texts;
    });
}

QCoro::Task<std::optional<QKFMemoryStore::Head>> NotebookStoreOwner::readWithRevision(QString storageKey)
{
    return onThread<std::optional<QKFMemoryStore::Head>>([key = std::move(storageKey)](State& state) {
        std::optional<QKFMemoryStore::Head> head;
        if (const std::optional<QKFMemoryStore>& store = state.opened())
            head = store->readWithRevision(key);
        return head;
    });
}

QCoro::Task<bool> NotebookStoreOwner::writeIfUnchanged(QString storageKey, QString text, QString expectedRevision,
                                                       Date now)
{
    return onThread<bool>([key = std::move(storageKey), text = std::move(text),
                           expected = std::move(expectedRevision), now](State& state) {
        const std::optional<QKFMemoryStore>& store = state.opened();
        return store && store->writeIfUnchanged(key, text, expected, now);
    });
}

} // namespace quillmar::knowledge
