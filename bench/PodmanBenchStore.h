#pragma once
// A Podman store of a benchmark's own (vfs on a short path, the tests' low ulimits), made the
// current one through CONTAINERS_CONF and CONTAINERS_STORAGE_CONF, and a busybox image
// imported into it.
//
// The store is emptied whatever happens: its end removes every container and image in it, and
// while it lives a crash or a signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT,
// SIGTERM, SIGHUP) or an exit that skips its end first removes its containers with `podman rm
// --force --all` and deletes its folders, then takes its usual course. One store at a time.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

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

namespace podmanstore {

// A command ready to be run from a signal handler: fork, execve and waitpid only.
struct PreparedCommand {
    std::vector<std::string> words;
    std::vector<char*> argv;

    void set(std::vector<std::string> given)
    {
        words = std::move(given);
        argv.clear();
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    // Whether it printed anything on its standard output.
    bool run() const
    {
        if (argv.size() < 2)
            return false;
        int output[2];
        if (::pipe(output) != 0)
            return false;
        const pid_t child = ::fork();
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(output[1], STDOUT_FILENO);
            if (quiet >= 0)
                ::dup2(quiet, STDERR_FILENO);
            ::close(output[0]);
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(output[1]);
        bool printed = false;
        char buffer[256];
        ssize_t got = 0;
        while ((got = ::read(output[0], buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno != EINTR)
                break;
            printed = printed || got > 0;
        }
        ::close(output[0]);
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return printed;
    }
};

struct Cleanup {
    PreparedCommand removeContainers;
    PreparedCommand listContainers;
    PreparedCommand removeFolders;
    volatile std::sig_atomic_t armed = 0;
};

inline Cleanup& cleanup()
{
    static Cleanup instance;
    return instance;
}

inline constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGTERM, SIGHUP};

// Empties the store once, when it is still armed.
inline void emptyStore()
{
    Cleanup& state = cleanup();
    if (state.armed) {
        state.armed = 0;
        // A create or start under way when the signal came may add a box after the first
        // removal: removed again until the store lists none (for at most about ten seconds).
        for (int round = 0; round < 10; ++round) {
            state.removeContainers.run();
            if (!state.listContainers.run())
                break;
            const timespec pause{1, 0};
            ::nanosleep(&pause, nullptr);
        }
        state.removeFolders.run();
    }
}

inline void onSignal(int signal)
{
    emptyStore();
    // The handler was reset on entry: the signal, raised again, ends the program as usual once
    // this returns.
    ::raise(signal);
}

} // namespace podmanstore

class PodmanBenchStore {
public:
    PodmanBenchStore() : m_program(QStandardPaths::findExecutable(QStringLiteral("podman")))
    {
        if (!available())
            return;
        armCleanup();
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

    ~PodmanBenchStore()
    {
        if (!available())
            return;
        runProgram(m_program, {QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"),
                               QStringLiteral("0"), QStringLiteral("--all")});
        runProgram(m_program, {QStringLiteral("rmi"), QStringLiteral("--force"), QStringLiteral("--all")});
        podmanstore::cleanup().armed = 0;
        for (const int signal : podmanstore::kSignals)
            ::signal(signal, SIG_DFL);
    }
    PodmanBenchStore(const PodmanBenchStore&) = delete;
    PodmanBenchStore& operator=(const PodmanBenchStore&) = delete;

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    void armCleanup()
    {
        podmanstore::Cleanup& state = podmanstore::cleanup();
        state.removeContainers.set({m_program.toStdString(), "rm", "--force", "--time", "0", "--all"});
        state.listContainers.set({m_program.toStdString(), "ps", "--all", "--quiet"});
        state.removeFolders.set({"/bin/rm", "-rf", "--", m_store.path().toStdString(), m_work.path().toStdString()});
        state.armed = 1;
        // An exit that skips the store's end (std::exit from a benchmark) empties it too.
        static const bool atExit = std::atexit(&podmanstore::emptyStore) == 0;
        (void)atExit;
        struct sigaction action = {};
        action.sa_handler = &podmanstore::onSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (const int signal : podmanstore::kSignals)
            ::sigaction(signal, &action, nullptr);
    }

    QString m_program;
    QTemporaryDir m_work;
    QTemporaryDir m_store{QStringLiteral("/tmp/qmbench-XXXXXX")};
};

} // namespace quillmar::bench
