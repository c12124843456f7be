#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "models/Foundation/UserDefaults.h"

#include <limits>

namespace quillmar::settingsviews {

StoredSettings& StoredSettings::notice()
{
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
    if (days < std::numeric_limits<int>::min() || days > std::numeric_limits<int>::max())
        return kDefaultReclamationDays;
    return int(days);
}

void StoredSettings::setBool(UserDefaults& defaults, const QString& key, bool value)
{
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

} // namespace quillmar::settingsviews

#include "moc_StoredSettings.cpp"
