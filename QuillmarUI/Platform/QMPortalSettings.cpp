/*
 * Reads settings from the desktop portal over D-Bus without blocking, and passes on its live
 * changes. read sends a call and later answers with valueRead or readFailed; onSettingChanged
 * turns the portal's signal into valueChanged. Both strip variant wrappers through unwrapped, and
 * receivers then hand the value to the typed readers, which check its type.
 */
#include "QuillmarUI/Platform/QMPortalSettings.h"

#include "QuillmarUI/Platform/PlatformLogging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quillmar::ui {

namespace {

constexpr int kMostWrappers = 8;

} // namespace

QMPortalSettings::QMPortalSettings(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Only the portal's owner is listened to, not any sender of a signal of that name.
    m_bus.connect(kService.toString(), kPath.toString(), kInterface.toString(), QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
}

void QMPortalSettings::read(const QString& nameSpace, const QString& key)
{
    if (!m_bus.isConnected()) {
        // The failure is queued so that it is emitted from the event loop and not inside read, as
        // a reply would be; a caller may still connect after calling.
        QMetaObject::invokeMethod(
            this, [this, nameSpace, key] { Q_EMIT readFailed(nameSpace, key); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService.toString(), kPath.toString(), kInterface.toString(),
                                                       QStringLiteral("Read"));
    call << nameSpace << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher* done) {
        // Deleted later because the watcher is still emitting `finished` here.
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(lcPlatform) << "portal: no answer for" << nameSpace << key << reply.errorName();
            Q_EMIT readFailed(nameSpace, key);
            return;
        }
        Q_EMIT valueRead(nameSpace, key, unwrapped(reply.arguments().first()));
    });
}

// D-Bus values can hold a variant inside a variant: one holding another that holds the number 1
// takes two passes. Past kMostWrappers levels the value is returned still wrapped, and typed then
// refuses it.
QVariant QMPortalSettings::unwrapped(QVariant value)
{
    for (int level = 0; level < kMostWrappers && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++level)
        value = value.value<QDBusVariant>().variant();
    return value;
}

template <typename T>
std::optional<T> QMPortalSettings::typed(const QString& setting, const QVariant& value, int typeId)
{
    // The type must match exactly, with no conversion: a signed 1 is refused by uint32Value.
    // `typeId` has to be the id of T.
    if (value.metaType().id() == typeId)
        return value.value<T>();
    // Each setting warns once per object, however often a wrong type arrives.
    if (!m_loggedTypes.contains(setting)) {
        m_loggedTypes.insert(setting);
        qCWarning(lcPlatform) << "portal: ignored a value of type" << value.metaType().name() << "for" << setting;
    }
    return std::nullopt;
}

std::optional<quint32> QMPortalSettings::uint32Value(const QString& setting, const QVariant& value)
{
    return typed<quint32>(setting, value, QMetaType::UInt);
}

std::optional<bool> QMPortalSettings::boolValue(const QString& setting, const QVariant& value)
{
    return typed<bool>(setting, value, QMetaType::Bool);
}

std::optional<double> QMPortalSettings::doubleValue(const QString& setting, const QVariant& value)
{
    return typed<double>(setting, value, QMetaType::Double);
}

std::optional<QString> QMPortalSettings::stringValue(const QString& setting, const QVariant& value)
{
    return typed<QString>(setting, value, QMetaType::QString);
}

void QMPortalSettings::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // The value may be of any type; only the argument count and the two names are checked.
    if (arguments.size() != 3 || arguments[0].metaType().id() != QMetaType::QString
        || arguments[1].metaType().id() != QMetaType::QString)
        return;
    Q_EMIT valueChanged(arguments[0].toString(), arguments[1].toString(), unwrapped(arguments[2]));
}

} // namespace quillmar::ui

#include "moc_QMPortalSettings.cpp"
