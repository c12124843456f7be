#pragma once
// The desktop portal's settings ("org.freedesktop.portal.Settings" of
// "org.freedesktop.portal.Desktop") on an injected session bus: reads that never block the
// caller, and the "SettingChanged" signal of the portal's owner followed live. Values arrive
// with nested variants unwrapped; their types are outside input and the readers check them.
// Main thread only.

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusMessage;

namespace quillmar::ui {

class QMPortalSettings final : public QObject {
    Q_OBJECT
public:
    static constexpr QStringView kService = u"org.freedesktop.portal.Desktop";
    static constexpr QStringView kPath = u"/org/freedesktop/portal/desktop";
    static constexpr QStringView kInterface = u"org.freedesktop.portal.Settings";

    // Follows "SettingChanged" from construction when the bus is connected.
    explicit QMPortalSettings(QDBusConnection bus, QObject* parent = nullptr);

    [[nodiscard]] bool isConnected() const { return m_bus.isConnected(); }
    // Asks for one setting; the answer comes as `valueRead` or `readFailed`, never at once.
    void read(const QString& nameSpace, const QString& key);

    // The value inside any number of variant wrappers (at most a few levels).
    [[nodiscard]] static QVariant unwrapped(QVariant value);
    // The value when it has exactly the wanted type; otherwise none, and the first time for
    // this setting a log line naming the type that came.
    [[nodiscard]] std::optional<quint32> uint32Value(const QString& setting, const QVariant& value);
    [[nodiscard]] std::optional<bool> boolValue(const QString& setting, const QVariant& value);
    [[nodiscard]] std::optional<double> doubleValue(const QString& setting, const QVariant& value);
    [[nodiscard]] std::optional<QString> stringValue(const QString& setting, const QVariant& value);

Q_SIGNALS:
    void valueRead(const QString& nameSpace, const QString& key, const QVariant& value);
    void readFailed(const QString& nameSpace, const QString& key);
    void valueChanged(const QString& nameSpace, const QString& key, const QVariant& value);

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage& message);

private:
    template <typename T>
    std::optional<T> typed(const QString& setting, const QVariant& value, int typeId);

    QDBusConnection m_bus;
    QSet<QString> m_loggedTypes;
};

} // namespace quillmar::ui
