#pragma once
// Values the views of one window publish for that window's menus. On this desktop each window
// carries its own menu bar, so a value published in a window is exactly what its menus see
// while it has focus. The store is a child object of the top-level window (`of`); each value
// is kept by type, with the object that published it, and is withdrawn when that object is
// destroyed. `changed` tells the menus to read again.

#include <QObject>
#include <QPointer>

#include <any>
#include <functional>
#include <optional>
#include <typeindex>
#include <unordered_map>

class QWidget;

namespace quillmar::ui {

// The open state of the focused panel's inspector, read and written through.
struct InspectorToggle {
    std::function<bool()> read;
    std::function<void(bool)> write;

    [[nodiscard]] bool isOpen() const { return read && read(); }
    void setOpen(bool open) const
    {
        if (write)
            write(open);
    }
};

class FocusedValues final : public QObject {
    Q_OBJECT
public:
    // The store of `widget`'s top-level window, made on first use.
    [[nodiscard]] static FocusedValues* of(QWidget* widget);

    template <typename T>
    void publish(QObject* owner, T value)
    {
        publishAny(std::type_index(typeid(T)), owner, std::any(std::move(value)));
    }
    // Withdraws the value of type T when `owner` published it.
    template <typename T>
    void withdraw(const QObject* owner)
    {
        withdrawAny(std::type_index(typeid(T)), owner);
    }
    template <typename T>
    [[nodiscard]] std::optional<T> value() const
    {
        const auto found = m_values.find(std::type_index(typeid(T)));
        if (found == m_values.end() || !found->second.owner)
            return std::nullopt;
        return std::any_cast<T>(found->second.value);
    }
    template <typename T>
    [[nodiscard]] bool has() const
    {
        return value<T>().has_value();
    }

    // Asks the menus to read again (a published value's state changed).
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    explicit FocusedValues(QObject* window);
    void publishAny(std::type_index type, QObject* owner, std::any value);
    void withdrawAny(std::type_index type, const QObject* owner);

    struct Entry {
        QPointer<QObject> owner;
        std::any value;
        QMetaObject::Connection ownerGone;
    };
    std::unordered_map<std::type_index, Entry> m_values;
};

} // namespace quillmar::ui
