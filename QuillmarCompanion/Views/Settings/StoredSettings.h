#pragma once
// The settings panel's stored settings: the user-defaults keys it reads and writes, each with
// its default, and one process-wide notice of a write made through here, so every view bound
// to a key shows the new value at once. A write made to the file by another program is seen
// at once too, through `DefaultsFileWatch`. Main thread only.

#include <QObject>
#include <QString>
#include <QStringView>

#include <memory>

class QFileSystemWatcher;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::settingsviews {

namespace SettingsKeys {
inline const QString keepInDock = QStringLiteral("companion.keepInDock");
inline const QString appearance = QStringLiteral("companion.appearance");
inline const QString workspaceReclamation = QStringLiteral("companion.workspaceReclamation");
inline const QString workspaceReclamationDays = QStringLiteral("companion.workspaceReclamationTTLDays");
inline const QString corrandelTerminals = QStringLiteral("companion.corrandelTerminals");
inline const QString relayWorkers = QStringLiteral("companion.relayWorkers");
inline const QString repairCloudFirewall = QStringLiteral("companion.repairCloudFirewall");
inline const QString doorlessCloudBoxes = QStringLiteral("companion.doorlessCloudBoxes");
inline const QString superviseNextWorker = QStringLiteral("companion.superviseNextWorker");
inline const QString superviseOnBox = QStringLiteral("companion.superviseOnBox");
} // namespace SettingsKeys

// The days the grace-period picker offers, in order.
inline constexpr int kReclamationDayChoices[] = {7, 30, 90, 180, 365};
inline constexpr int kDefaultReclamationDays = 30;

class StoredSettings final : public QObject {
    Q_OBJECT
public:
    // The one notice of the process.
    [[nodiscard]] static StoredSettings& notice();

    [[nodiscard]] static bool boolValue(const UserDefaults& defaults, const QString& key, bool fallback);
    [[nodiscard]] static QString stringValue(const UserDefaults& defaults, const QString& key, const QString& fallback);
    // The stored number of days as written (a text that is not a whole number reads as the
    // default); the sweep itself reads the key on its own terms.
    [[nodiscard]] static int reclamationDays(const UserDefaults& defaults);

    static void setBool(UserDefaults& defaults, const QString& key, bool value);
    static void setString(UserDefaults& defaults, const QString& key, const QString& value);
    static void setInt(UserDefaults& defaults, const QString& key, qint64 value);

Q_SIGNALS:
    void changed(const QString& key);

private:
    StoredSettings() = default;
};

// The Application card's line while the defaults file does not read as whole.
inline constexpr QStringView kDefaultsUnreadable =
    u"Couldn't read defaults.ini just now (another program may still be writing it): the settings shown are the "
    u"ones read last.";

// Watches the defaults file for another program's writes: a whole file is read again at once
// and each key of `SettingsKeys` whose value it changed is announced on the notice; a file
// that does not read as whole (a write still under way) keeps the values read last, and
// `unreadable` says so until a whole one comes. The watch follows the file when a program
// replaces it (a new file moved into place). `defaults` outlives the watch.
class DefaultsFileWatch final : public QObject {
    Q_OBJECT
public:
    explicit DefaultsFileWatch(UserDefaults& defaults, QObject* parent = nullptr);
    ~DefaultsFileWatch() override;

    [[nodiscard]] bool unreadable() const { return m_unreadable; }

Q_SIGNALS:
    // The file was looked at after a change: read again, or left unread.
    void looked();

private:
    void watch();
    void queueRead();
    void read();

    UserDefaults& m_defaults;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    bool m_queued = false;
    bool m_unreadable = false;
};

} // namespace quillmar::settingsviews
