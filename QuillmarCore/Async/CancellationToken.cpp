#include "QuillmarCore/Async/CancellationToken.h"

#include <QMutex>

#include <map>
#include <vector>

namespace quillmar::async {

class CancellationState {
public:
    [[nodiscard]] bool isCancelled() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_cancelled;
    }

    // The id of the registered callback, or 0 when the state is already cancelled (the
    // caller then runs the callback itself).
    quint64 add(std::function<void()>& callback)
    {
        const QMutexLocker lock(&m_mutex);
        if (m_cancelled)
            return 0;
        const quint64 id = ++m_nextID;
        m_callbacks.emplace(id, std::move(callback));
        return id;
    }

    void remove(quint64 id)
    {
        std::function<void()> dropped;
        const QMutexLocker lock(&m_mutex);
        auto it = m_callbacks.find(id);
        if (it == m_callbacks.end())
            return;
        // The callback's captures are released outside the lock.
        dropped = std::move(it->second);
        m_callbacks.erase(it);
    }

    void cancel()
    {
        std::vector<std::function<void()>> callbacks;
        {
            const QMutexLocker lock(&m_mutex);
            if (m_cancelled)
                return;
            m_cancelled = true;
            callbacks.reserve(m_callbacks.size());
            for (auto& [id, callback] : m_callbacks)
                callbacks.push_back(std::move(callback));
            m_callbacks.clear();
        }
        for (auto& callback : callbacks)
            callback();
    }

    // Held by a linked state: its callback on the parent.
    CancellationRegistration parentLink;

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    quint64 m_nextID = 0;
    // Ordered by id, so callbacks run in the order they were registered.
    std::map<quint64, std::function<void()>> m_callbacks;
};

CancellationRegistration::CancellationRegistration(std::weak_ptr<CancellationState> state, quint64 id)
    : m_state(std::move(state)), m_id(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0))
{
}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset()
{
    if (m_id != 0) {
        if (auto state = m_state.lock())
            state->remove(m_id);
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const { return m_state && m_state->isCancelled(); }

CancellationRegistration CancellationToken::onCancelled(std::function<void()> callback) const
{
    if (!m_state || !callback)
        return {};
    const quint64 id = m_state->add(callback);
    if (id == 0) {
        callback();
        return {};
    }
    return CancellationRegistration(m_state, id);
}

CancellationSource::CancellationSource() : m_state(std::make_shared<CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent) : CancellationSource()
{
    // The parent holds only a weak reference, so a linked source that is dropped is freed
    // (and its registration removed) even while the parent lives on.
    std::weak_ptr<CancellationState> weak = m_state;
    m_state->parentLink = parent.onCancelled([weak] {
        if (auto state = weak.lock())
            state->cancel();
    });
}

bool CancellationSource::isCancelled() const { return m_state->isCancelled(); }

void CancellationSource::cancel() const { m_state->cancel(); }

} // namespace quillmar::async
