#pragma once
// A port a service calls, bound once by the composition root after every service exists and
// before `start`: this is how services that need each other are built without a cycle. A
// second bind, or a use before the bind, throws `WiringError` naming the port.

#include "QuillmarCompanion/Runtime/Support/WiringError.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace quillmar::runtime {

template <typename Port>
class LateBound {
public:
    explicit LateBound(QString name) : m_name(std::move(name)) {}
    LateBound(LateBound&&) noexcept = default;
    LateBound(const LateBound&) = delete;
    LateBound& operator=(const LateBound&) = delete;
    LateBound& operator=(LateBound&&) = delete;

    // Binds a port the composition root owns elsewhere (a service); it must outlive this.
    void bind(Port& port) { bind(std::shared_ptr<Port>(std::shared_ptr<Port>{}, &port)); }
    // Binds a port this holds a share of (a stand-in, a fake).
    void bind(std::shared_ptr<Port> port)
    {
        if (m_port)
            throw WiringError::boundTwice(m_name);
        if (!port)
            throw WiringError::unbound(m_name);
        m_port = std::move(port);
    }

    [[nodiscard]] bool isBound() const { return m_port != nullptr; }
    [[nodiscard]] const QString& name() const { return m_name; }

    [[nodiscard]] Port& get() const
    {
        if (!m_port)
            throw WiringError::unbound(m_name);
        return *m_port;
    }
    [[nodiscard]] Port* operator->() const { return &get(); }
    // A share of the bound port, for a caller that may outlive this (a hook's answer).
    [[nodiscard]] std::shared_ptr<Port> shared() const
    {
        if (!m_port)
            throw WiringError::unbound(m_name);
        return m_port;
    }
    [[nodiscard]] Port& operator*() const { return get(); }

private:
    QString m_name;
    std::shared_ptr<Port> m_port;
};

// The names of the given ports that are not bound yet, in argument order.
template <typename... Ports>
[[nodiscard]] QStringList unboundNames(const LateBound<Ports>&... ports)
{
    QStringList names;
    ((ports.isBound() ? void() : names.append(ports.name())), ...);
    return names;
}

} // namespace quillmar::runtime
