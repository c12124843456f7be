#pragma once
// The environment of a companion a bench starts: a fresh home in `root` (the user's folders
// each made private), and without `sessionBus` no session bus, with a runtime folder of its
// own. Under scripts/with-keyring the bus and the keyring's runtime folder are kept.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace quillmar::bench {

inline QProcessEnvironment companionEnvironment(const QTemporaryDir& root, bool sessionBus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!sessionBus)
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const auto folder = [&root](const char* name) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    };
    environment.insert(QStringLiteral("HOME"), folder("home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder("data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder("state"));
    if (!sessionBus)
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder("runtime"));
    return environment;
}

} // namespace quillmar::bench
