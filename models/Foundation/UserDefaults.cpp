/*
 * Keeps typed settings in one QSettings object in INI format, with booleans and numbers stored as
 * text and parsed again when read. The typed getters go through `raw` and the setters through
 * `write`, and each call takes the mutex for itself, so a read followed by a write is not one step
 * for other threads. The mutex is not recursive: code that holds it must use m_settings directly
 * and not call another locking method. While saves are held, an event filter keeps the settings
 * from writing by themselves.
 */
#include "models/Foundation/UserDefaults.h"

#include "models/Foundation/Paths.h"

#include <QEvent>
#include <QObject>
#include <QSettings>
#include <QStandardPaths>

namespace quillmar {

namespace {

// Swallows the save requests the settings post to themselves when a value changes; the
// settings keep their changes marked, and the next sync writes them all.
class SaveRequestFilter final : public QObject {
public:
    // A true answer ends the delivery, so the settings never see the request; events of other
    // types pass through.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Q_UNUSED(watched);
        return event->type() == QEvent::UpdateRequest;
    }
};

} // namespace

UserDefaults::UserDefaults(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

// m_heldSaves is declared after m_settings and is therefore destroyed first, so the filter is
// taken off before either goes.
UserDefaults::~UserDefaults()
{
    // The settings write what is still marked changed as they go.
    if (m_heldSaves)
        m_settings->removeEventFilter(m_heldSaves.get());
}

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/'
           + paths::kCompanionFolder + u"/defaults.ini";
}

QString UserDefaults::appGroupFilePath()
{
    return paths::appGroupContainer() + u"/defaults.ini";
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QVariant UserDefaults::raw(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->value(key);
}

void UserDefaults::write(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    // A value the store holds already changes nothing: setting it again would mark the file
    // changed and rewrite the same bytes (lock file, copy and flush) at the next save.
    const QVariant held = m_settings->value(key);
    // A missing key reads as invalid and is set whatever the value. A value of another type counts
    // as a change too.
    if (held.isValid() && held.typeId() == value.typeId() && held == value)
        return;
    m_settings->setValue(key, value);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const
{
    const QVariant value = raw(key);
    if (!value.isValid())
        return fallback;
    // " YES " reads as true. Text in neither list, such as "on" or "2", gives the fallback and not
    // false.
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1" || text == u"yes")
        return true;
    if (text == u"false" || text == u"0" || text == u"no")
        return false;
    return fallback;
}

qint64 UserDefaults::intValue(const QString& key, qint64 fallback) const
{
    const QVariant value = raw(key);
    bool ok = false;
    // A missing key turns into empty text, which fails to parse like "12.5" or a number beyond 64
    // bits, so all of them end in the fallback.
    const qint64 result = value.toString().trimmed().toLongLong(&ok);
    return ok ? result : fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const
{
    const QVariant value = raw(key);
    bool ok = false;
    // QString parses in the C locale whatever the user's own, so the decimal sign is a point, as
    // setDouble writes it.
    const double result = value.toString().trimmed().toDouble(&ok);
    return ok ? result : fallback;
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const
{
    return string(key).value_or(fallback);
}

std::optional<QString> UserDefaults::string(const QString& key) const
{
    const QVariant value = raw(key);
    // A stored empty text is still a valid value and comes back as an empty string, so stringValue
    // does not replace it with its fallback.
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

QStringList UserDefaults::stringList(const QString& key) const
{
    const QVariant value = raw(key);
    if (!value.isValid())
        return {};
    // A lone string becomes a list of one. This matters because the INI format writes a list of
    // one entry like a plain string.
    return value.toStringList();
}

QByteArray UserDefaults::data(const QString& key) const
{
    const QVariant value = raw(key);
    return value.isValid() ? value.toByteArray() : QByteArray();
}

void UserDefaults::setBool(const QString& key, bool value) { write(key, value ? QStringLiteral("true") : QStringLiteral("false")); }
void UserDefaults::setInt(const QString& key, qint64 value) { write(key, QString::number(value)); }
// 17 significant digits are enough to give back every finite double exactly; 0.1 is stored as
// 0.10000000000000001.
void UserDefaults::setDouble(const QString& key, double value) { write(key, QString::number(value, 'g', 17)); }
void UserDefaults::setString(const QString& key, const QString& value) { write(key, value); }
void UserDefaults::setStringList(const QString& key, const QStringList& value) { write(key, value); }
void UserDefaults::setData(const QString& key, const QByteArray& value) { write(key, value); }

void UserDefaults::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    // QSettings also removes the keys below this one, those that begin with it and a "/"; an empty
    // key removes everything in the current group.
    m_settings->remove(key);
}

void UserDefaults::sync()
{
    std::lock_guard lock(m_mutex);
    // Besides writing, this takes in what other processes have changed in the file since.
    m_settings->sync();
}

void UserDefaults::holdSaves()
{
    std::lock_guard lock(m_mutex);
    // Holds do not nest: a second one changes nothing, and a single release ends them.
    if (m_heldSaves)
        return;
    m_heldSaves = std::make_unique<SaveRequestFilter>();
    m_settings->installEventFilter(m_heldSaves.get());
}

void UserDefaults::releaseSaves()
{
    std::lock_guard lock(m_mutex);
    if (!m_heldSaves)
        return;
    // The filter comes off before it is destroyed, and before the sync, so later changes are saved
    // automatically again.
    m_settings->removeEventFilter(m_heldSaves.get());
    m_heldSaves.reset();
    // A request swallowed while held is not posted again: the changes it stood for go now.
    m_settings->sync();
}

} // namespace quillmar
