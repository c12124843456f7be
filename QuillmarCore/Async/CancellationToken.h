#pragma once
// Cancellation shared by every piece of async work: a `CancellationSource` is held by whoever
// may cancel (a caller, a time-out, a dropped stream), a `CancellationToken` by the work that
// should stop. Sources may be linked to a parent token, so a request made for a caller stops
// with the caller while its own time-out stops only the request.
//
// Thread safety: the state behind a source and its tokens is guarded by one mutex; any thread
// may cancel. Callbacks run once, on the thread that cancels (or at once on the registering
// thread when the token is already cancelled), outside the lock.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace quillmar::async {

class CancellationState;

// Keeps a callback registered with a token; dropping it removes the callback.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    ~CancellationRegistration();

    // Removes the callback now (nothing when it already ran or was removed).
    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<CancellationState> state, quint64 id);

    std::weak_ptr<CancellationState> m_state;
    quint64 m_id = 0;
};

// What a piece of work watches. A default token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] bool canBeCancelled() const { return m_state != nullptr; }

    // Calls `callback` once when the token is cancelled; at once when it already is.
    [[nodiscard]] CancellationRegistration onCancelled(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<CancellationState> state) : m_state(std::move(state)) {}

    std::shared_ptr<CancellationState> m_state;
};

// Who may cancel. Copies share one state.
class CancellationSource {
public:
    CancellationSource();
    // Also cancelled when `parent` is (at once when it already is).
    explicit CancellationSource(const CancellationToken& parent);

    [[nodiscard]] CancellationToken token() const { return CancellationToken(m_state); }
    [[nodiscard]] bool isCancelled() const;
    // Cancels once; later calls do nothing.
    void cancel() const;

private:
    std::shared_ptr<CancellationState> m_state;
};

} // namespace quillmar::async
