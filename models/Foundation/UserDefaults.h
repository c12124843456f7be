#pragma once
// The user-defaults store: settings under keys that begin "companion.", kept in an INI file
// under the XDG config home. Readers take the caller's default and never fail; a value of
// the wrong form reads as that default. One mutex guards the store, so one instance may be
// shared between threads.
//
// `appGroup()` is the second store, the defaults suite shared with the browser-capture
// handler, kept inside the app-group container.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QSettings;

namespace quillmar {

class UserDefaults {
public:
    explicit UserDefaults(const QString& filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // "<config home>/QuillmarCompanion/defaults.ini".
    [[nodiscard]] static QString standardFilePath();
    // "<app-group container>/defaults.ini".
    [[nodiscard]] static QString appGroupFilePath();

    [[nodiscard]] QString filePath() const;
    [[nodiscard]] bool contains(const QString& key) const;
    [[nodiscard]] bool boolValue(const QString& key, bool fallback) const;
    [[nodiscard]] qint64 intValue(const QString& key, qint64 fallback) const;
    [[nodiscard]] double doubleValue(const QString& key, double fallback) const;
    [[nodiscard]] QString stringValue(const QString& key, const QString& fallback = {}) const;
    [[nodiscard]] std::optional<QString> string(const QString& key) const;
    [[nodiscard]] QStringList stringList(const QString& key) const;
    [[nodiscard]] QByteArray data(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInt(const QString& key, qint64 value);
    void setDouble(const QString& key, double value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setData(const QString& key, const QByteArray& value);
    void remove(const QString& key);
    // Writes pending changes to the file now (they are written on destruction anyway).
    void sync();
    // Holds the automatic saves, each otherwise made once in every turn of the event loop that
    // changed a value, until `releaseSaves`, which writes what changed in one save (as does
    // `sync` in between). Main thread only.
    void holdSaves();
    void releaseSaves();

private:
    [[nodiscard]] QVariant raw(const QString& key) const;
    void write(const QString& key, const QVariant& value);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    // Takes the settings' own save requests while saves are held; none while they are not.
    std::unique_ptr<QObject> m_heldSaves;
};

} // namespace quillmar
