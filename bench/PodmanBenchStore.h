#pragma once
// A Podman store of a benchmark's own (vfs on a short path, the tests' low ulimits), made the
// current one through CONTAINERS_CONF and CONTAINERS_STORAGE_CONF, and a busybox image
// imported into it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

namespace quillmar::bench {

// The program's exit code, or -1 when it did not finish normally within two minutes.
inline int runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class PodmanBenchStore {
public:
    PodmanBenchStore() : m_program(QStandardPaths::findExecutable(QStringLiteral("podman")))
    {
        if (!available())
            return;
        const QString conf = m_work.filePath(QStringLiteral("containers.conf"));
        const QString storage = m_work.filePath(QStringLiteral("storage.conf"));
        writeFile(conf, "[containers]\ndefault_ulimits = [\"nofile=1024:1024\", \"nproc=1024:1024\"]\n"
                        "[engine]\nruntime = \"runc\"\n");
        writeFile(storage, "[storage]\ndriver = \"vfs\"\ngraphroot = \"" + m_store.filePath(QStringLiteral("graph")).toUtf8()
                               + "\"\nrunroot = \"" + m_store.filePath(QStringLiteral("run")).toUtf8() + "\"\n");
        qputenv("CONTAINERS_CONF", conf.toLocal8Bit());
        qputenv("CONTAINERS_STORAGE_CONF", storage.toLocal8Bit());
    }

    // Whether podman and busybox are installed.
    [[nodiscard]] bool available() const
    {
        return !m_program.isEmpty() && QFile::exists(QStringLiteral("/bin/busybox"));
    }
    [[nodiscard]] const QString& program() const { return m_program; }
    // A folder for the benchmark's own files, removed with the store.
    [[nodiscard]] QString path() const { return m_work.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return m_work.filePath(name); }

    // Imports a root holding busybox and links to it named `tools` as `image`, with the
    // `podman import --change` instructions given; whether it worked.
    bool importBusybox(const QString& image, std::initializer_list<const char*> tools, const QStringList& changes = {})
    {
        const QString root = m_work.filePath(QStringLiteral("root"));
        QDir().mkpath(root + QStringLiteral("/bin"));
        QFile::copy(QStringLiteral("/bin/busybox"), root + QStringLiteral("/bin/busybox"));
        for (const char* tool : tools)
            QFile::link(QStringLiteral("busybox"), root + QStringLiteral("/bin/") + QLatin1String(tool));
        const QString tarball = m_work.filePath(QStringLiteral("root.tar"));
        QStringList arguments{QStringLiteral("import")};
        for (const QString& change : changes)
            arguments << QStringLiteral("--change") << change;
        arguments << tarball << image;
        return runProgram(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")}) == 0
               && runProgram(m_program, arguments) == 0;
    }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    QString m_program;
    QTemporaryDir m_work;
    QTemporaryDir m_store{QStringLiteral("/tmp/qmbench-XXXXXX")};
};

} // namespace quillmar::bench
