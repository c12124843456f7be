#pragma once
// Observable state of the runtime's services. A tracked value announces a change through the
// owner's callback (the owner emits its change signal there):
//
// - `Tracked<T>`, for values with equality: a write of an equal value is stored silently, a
//   different one is stored and announced once.
// - `TrackedRef<T>`, for references and values without equality (stores, servers, engines):
//   every write is announced, the same object assigned again included.
// - `edit` on either changes the value in place (insert into a map, append to a list) and
//   announces once around the whole edit, with no comparison.
//
// Main thread only, like the services that hold them.

#include <functional>
#include <utility>

namespace quillmar::runtime {

template <typename T>
class TrackedBase {
public:
    using Announce = std::function<void()>;

    explicit TrackedBase(Announce announce, T initial = T{})
        : m_value(std::move(initial)), m_announce(std::move(announce))
    {
    }
    TrackedBase(const TrackedBase&) = delete;
    TrackedBase& operator=(const TrackedBase&) = delete;

    [[nodiscard]] const T& get() const { return m_value; }
    [[nodiscard]] const T& operator*() const { return m_value; }
    [[nodiscard]] const T* operator->() const { return &m_value; }

    template <typename Edit>
    void edit(Edit&& change)
    {
        std::forward<Edit>(change)(m_value);
        announce();
    }

protected:
    void store(T value) { m_value = std::move(value); }
    void announce()
    {
        if (m_announce)
            m_announce();
    }
    T m_value;

private:
    Announce m_announce;
};

template <typename T>
class Tracked : public TrackedBase<T> {
public:
    using TrackedBase<T>::TrackedBase;

    // True when the value changed (and was announced).
    bool set(T value)
    {
        if (value == this->m_value)
            return false;
        this->store(std::move(value));
        this->announce();
        return true;
    }
};

template <typename T>
class TrackedRef : public TrackedBase<T> {
public:
    using TrackedBase<T>::TrackedBase;

    void set(T value)
    {
        this->store(std::move(value));
        this->announce();
    }
};

} // namespace quillmar::runtime
