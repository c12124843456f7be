/*
 * Reads and writes settings in the user defaults and announces changes by key through one shared
 * notice object. The setters store a value and then emit its key. Changes made to the defaults
 * file itself come through the file watch, which queues a read, reloads the defaults and emits
 * each watched key whose value differs.
 */
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "models/Foundation/DefaultsFileRead.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMap>
#include <QTimer>

#include <limits>
#include <optional>

namespace quillmar::settingsviews {

StoredSettings& StoredSettings::notice()
{
    // Never deleted, so the reference stays valid until the process ends, even while other statics
    // are being destroyed.
    static StoredSettings* const shared = new StoredSettings;
    return *shared;
}

bool StoredSettings::boolValue(const UserDefaults& defaults, const QString& key, bool fallback)
{
    return defaults.boolValue(key, fallback);
}

QString StoredSettings::stringValue(const UserDefaults& defaults, const QString& key, const QString& fallback)
{
    return defaults.stringValue(key, fallback);
}

int StoredSettings::reclamationDays(const UserDefaults& defaults)
{
    const qint64 days = defaults.intValue(SettingsKeys::workspaceReclamationDays, kDefaultReclamationDays);
    // Checked before the cast, which could otherwise turn a huge stored number into a plausible
    // one: 4294967297 would become 1. Zero and negative values within int's range are returned as
    // they are.
    if (days < std::numeric_limits<int>::min() || days > std::numeric_limits<int>::max())
        return kDefaultReclamationDays;
    return int(days);
}

void StoredSettings::setBool(UserDefaults& defaults, const QString& key, bool value)
{
    // Stored before the signal, so a slot called directly by it already reads the new value. The
    // signal goes out even when the value is the same as before.
    defaults.setBool(key, value);
    Q_EMIT notice().changed(key);
}

void StoredSettings::setString(UserDefaults& defaults, const QString& key, const QString& value)
{
    defaults.setString(key, value);
    Q_EMIT notice().changed(key);
}

void StoredSettings::setInt(UserDefaults& defaults, const QString& key, qint64 value)
{
    defaults.setInt(key, value);
    Q_EMIT notice().changed(key);
}

namespace {

// Only these keys are compared after a reload; a change in the file to any other key is loaded but
// not announced.
const QStringList& watchedKeys()
{
    static const QStringList keys{SettingsKeys::keepInDock,          SettingsKeys::appearance,
                                  SettingsKeys::workspaceReclamation, SettingsKeys::workspaceReclamationDays,
                                  SettingsKeys::corrandelTerminals,  SettingsKeys::relayWorkers,
                                  SettingsKeys::repairCloudFirewall, SettingsKeys::doorlessCloudBoxes,
                                  SettingsKeys::superviseNextWorker, SettingsKeys::superviseOnBox};
    return keys;
}

QMap<QString, std::optional<QString>> snapshot(const UserDefaults& defaults)
{
    QMap<QString, std::optional<QString>> values;
    for (const QString& key : watchedKeys())
        values.insert(key, defaults.string(key));
    return values;
}

} // namespace

DefaultsFileWatch::DefaultsFileWatch(UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_watcher(std::make_unique<QFileSystemWatcher>())
{
    connect(m_watcher.get(), &QFileSystemWatcher::fileChanged, this, &DefaultsFileWatch::queueRead);
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &DefaultsFileWatch::queueRead);
    watch();
}

DefaultsFileWatch::~DefaultsFileWatch() = default;

// Runs again at each read because QFileSystemWatcher drops a file that was removed or replaced.
// Paths that are missing or already watched are skipped.
void DefaultsFileWatch::watch()
{
    const QFileInfo file(m_defaults.filePath());
    // The folder tells of a file made, replaced or removed; the file of a write in place.
    if (file.absoluteDir().exists() && !m_watcher->directories().contains(file.absolutePath()))
        m_watcher->addPath(file.absolutePath());
    if (file.exists() && !m_watcher->files().contains(file.absoluteFilePath()))
        m_watcher->addPath(file.absoluteFilePath());
}

void DefaultsFileWatch::queueRead()
{
    // One read for the burst of notices a single write gives.
    if (m_queued)
        return;
    m_queued = true;
    // Runs once control is back in the event loop, and not at all if this object is destroyed
    // first.
    QTimer::singleShot(0, this, &DefaultsFileWatch::read);
}

void DefaultsFileWatch::read()
{
    // Cleared before the work, so a notice queued from here on gets a read of its own.
    m_queued = false;
    watch();
    // Taken before the reload, which changes m_defaults in place and would leave nothing to
    // compare with.
    const QMap<QString, std::optional<QString>> before = snapshot(m_defaults);
    m_unreadable = !reloadDefaultsFile(m_defaults);
    if (!m_unreadable) {
        const QMap<QString, std::optional<QString>> after = snapshot(m_defaults);
        for (const QString& key : watchedKeys()) {
            if (before.value(key) != after.value(key))
                Q_EMIT StoredSettings::notice().changed(key);
        }
    }
    // Emitted after every read, whether or not the file could be read or a value changed.
    Q_EMIT looked();
}

} // namespace quillmar::settingsviews

#include "moc_StoredSettings.cpp"
