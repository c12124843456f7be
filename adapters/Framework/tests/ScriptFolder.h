#pragma once
// Test helpers for adapters that run programs: a temporary folder of small shell scripts,
// environment variables set for one test and put back after it, and looking for processes
// that are still alive.

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar::tests {

// How long a test waits for one awaited step that runs programs.
inline constexpr std::chrono::seconds kTaskLimit{60};

class ScriptFolder {
public:
    ScriptFolder() : m_dir(QDir::tempPath() + QStringLiteral("/scripts-XXXXXX")) {}

    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Writes an executable "/bin/sh" script at `name` (folders created); its absolute path.
    QString write(const QString& name, const QByteArray& body) const
    {
        const QString file = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write("#!/bin/sh\n" + body);
        out.close();
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }

private:
    QTemporaryDir m_dir;
};

// Sets (or, with none, removes) variables of this process; puts every one back when it goes.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    ~EnvironmentOverride()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

    void set(const char* name, const std::optional<QString>& value)
    {
        const QByteArray key(name);
        if (!m_saved.contains(key))
            m_saved.insert(key, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Calls `visit(pid, fields)` for every live (not zombie) process, with the fields of its
// "/proc/<pid>/stat" after the command name: state, parent id, group id, ...
inline void forEachLiveProcess(const std::function<void(qint64, const QList<QByteArray>&)>& visit)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 3 || fields.at(0) == "Z")
            continue;
        visit(pid, fields);
    }
}

// Ids of live processes whose environment holds `marker` as a whole entry.
inline QList<qint64> processesMarkedWith(const QByteArray& marker)
{
    QList<qint64> found;
    forEachLiveProcess([&](qint64 pid, const QList<QByteArray>&) {
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(marker))
            found.append(pid);
    });
    return found;
}

// Ids of live processes in process group `group`.
inline QList<qint64> liveGroupMembers(qint64 group)
{
    QList<qint64> found;
    forEachLiveProcess([&](qint64 pid, const QList<QByteArray>& fields) {
        if (fields.at(2).toLongLong() == group)
            found.append(pid);
    });
    return found;
}

// A fresh "NAME=value" entry for `processesMarkedWith`, set in this process's environment
// so that every child started from now on inherits it.
inline QByteArray markChildren(EnvironmentOverride& environment)
{
    const QString value = QUuid::createUuid().toString(QUuid::WithoutBraces);
    environment.set("QUILLMAR_TEST_MARK", value);
    return "QUILLMAR_TEST_MARK=" + value.toUtf8();
}

// A test whose programs are found on a PATH of the scripts folder's "path" and the system's
// own folders, with a HOME of its own and no npm prefix.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment.set("PATH", scripts.filePath(QStringLiteral("path")) + QStringLiteral(":/usr/bin:/bin"));
        environment.set("HOME", scripts.filePath(QStringLiteral("home")));
        environment.set("NPM_CONFIG_PREFIX", std::nullopt);
        environment.set("QUILLMAR_AGENT_PROGRAMS", std::nullopt);
    }

    ScriptFolder scripts;
    EnvironmentOverride environment;
};

} // namespace quillmar::tests
