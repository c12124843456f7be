#pragma once
// The memory notebooks' page store on a thread of its own ("memory-notebooks"), so that no
// notebook is opened, read or written on the caller's thread. The thread starts with the
// first call; the store is opened there on the first call and kept (a store that cannot be
// opened is tried again at the next call). Calls run one after another in the order they
// were made, so a compare-and-write (`writeIfUnchanged`) is not interleaved with another
// call of this process. Results and errors come back to the awaiting coroutine on its own
// thread. Destruction runs the calls already made, then ends the thread.

#include "QuillmarCore/Knowledge/QKFMemoryStore.h"

#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThread;

namespace quillmar::knowledge {

class NotebookStoreOwner {
public:
    static constexpr QStringView kThreadName = u"memory-notebooks";

    // Called on the notebooks' thread with the error of an opening that failed.
    using OpenFailed = std::function<void(const std::exception_ptr&)>;

    // Over the store opened on `storeParent` (`QKFStore::open`); without `openFailed` the
    // failure is logged here.
    explicit NotebookStoreOwner(QString storeParent, OpenFailed openFailed = {});
    ~NotebookStoreOwner();
    NotebookStoreOwner(const NotebookStoreOwner&) = delete;
    NotebookStoreOwner& operator=(const NotebookStoreOwner&) = delete;

    // The store's handle, opened when it is not yet; none when it cannot be opened.
    [[nodiscard]] QCoro::Task<std::optional<QKFMemoryStore>> store();
    // Each notebook's text (`QKFMemoryStore::read`), in the keys' order; none without a store.
    [[nodiscard]] QCoro::Task<std::optional<QStringList>> read(QStringList storageKeys);
    // None without a store.
    [[nodiscard]] QCoro::Task<std::optional<QKFMemoryStore::Head>> readWithRevision(QString storageKey);
    // `QKFMemoryStore::writeIfUnchanged`: false without a store; throws what it throws.
    [[nodiscard]] QCoro::Task<bool> writeIfUnchanged(QString storageKey, QString text, QString expectedRevision,
                                                     Date now);

    // Whether the thread has started.
    [[nodiscard]] bool started() const { return m_thread != nullptr; }

private:
    struct State;
    template <typename Result, typename Job>
    QCoro::Task<Result> onThread(Job job);

    std::shared_ptr<State> m_state;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr;
};

} // namespace quillmar::knowledge
