#pragma once
// A port held across a suspension: once the object behind it is deleted it reads as gone,
// as a QPointer to the owner would. A port whose owner is no QObject (a stand-in, a fake
// held by share) reads as there while it is set.

#include <QObject>
#include <QPointer>

namespace quillmar::runtime {

template <typename Port>
class GuardedPort {
public:
    // None when `port` is null.
    GuardedPort(Port* port = nullptr)
        : m_port(port), m_owner(dynamic_cast<QObject*>(port)), m_ownerIsObject(m_owner != nullptr)
    {
    }
    explicit GuardedPort(Port& port) : GuardedPort(&port) {}

    [[nodiscard]] explicit operator bool() const { return m_port && (!m_ownerIsObject || m_owner); }
    [[nodiscard]] Port* operator->() const { return m_port; }
    [[nodiscard]] Port& operator*() const { return *m_port; }

private:
    Port* m_port;
    QPointer<QObject> m_owner;
    bool m_ownerIsObject;
};

} // namespace quillmar::runtime
