// The supervisor program: a headless holder of workers, run in a container on a server (or by
// hand for tests). It takes its settings from three environment variables, reads the identity
// once and removes it from its environment, makes its runtime over the workspace root and
// starts it; SIGTERM, SIGINT or SIGHUP stops it cleanly. With --pairing-blob it prints, once
// it has started, a pairing blob for a phone on standard error, beside the log and never in
// it. A refused configuration exits 2 with its one line, a root or store that cannot be made
// exits 1 with the reason.

#include "QuillmarSupervisorKit/Runtime/SupervisorConfiguration.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorRuntime.h"

#include "QuillmarCore/Process/StopSignals.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using quillmar::supervisor::SupervisorConfiguration;
using quillmar::supervisor::SupervisorRuntime;

constexpr const char* kUsage =
    "usage: quillmar-supervisor [--pairing-blob | --help | --version]\n"
    "\n"
    "Runs a headless Quillmar supervisor: it holds workers over relay worker channels and reaches\n"
    "the phone through the relay, dialling out only. Its settings come from the environment:\n"
    "\n"
    "  QUILLMAR_RELAY_URL            the relay's absolute URL\n"
    "  QUILLMAR_SUPERVISOR_IDENTITY  the identity blob the companion minted\n"
    "  QUILLMAR_WORKSPACE_ROOT       the absolute folder it keeps its files in\n"
    "\n"
    "With --pairing-blob it prints, once started, a pairing blob a phone pairs with (its token\n"
    "is good for 120 seconds and one phone) on lines of their own on standard error.\n"
    "\n"
    "SIGTERM, SIGINT or SIGHUP stops it cleanly.\n";

void log(const QString& line) { SupervisorRuntime::standardErrorLog(line); }

// The blob holds a one-time token: it goes to standard error on lines of its own, never
// through the log.
void printPairingBlob(const QString& blob)
{
    QByteArray line = blob.toUtf8();
    if (!line.endsWith('\n'))
        line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The program's life on the event loop: the runtime made and started, then stopped once.
class Program {
public:
    Program(int stopSignals, bool pairingBlob)
        : m_signals(stopSignals, QSocketNotifier::Read), m_signalFd(stopSignals), m_pairingBlob(pairingBlob)
    {
        QObject::connect(&m_signals, &QSocketNotifier::activated, [this] { onSignal(); });
    }

    QCoro::Task<void> run(SupervisorConfiguration configuration)
    {
        try {
            QCoro::Task<std::unique_ptr<SupervisorRuntime>> creating =
                SupervisorRuntime::create(std::move(configuration), &SupervisorRuntime::standardErrorLog);
            std::unique_ptr<SupervisorRuntime> made = co_await creating;
            m_runtime = std::move(made);
        } catch (const SupervisorConfiguration::ConfigError& error) {
            log(error.description());
            QCoreApplication::exit(2);
            co_return;
        } catch (const std::exception& error) {
            log(quillmar::messageOf(error));
            QCoreApplication::exit(1);
            co_return;
        }
        co_await m_runtime->start();
        m_started = true;
        if (m_pairingBlob && !m_stopRequested) {
            try {
                printPairingBlob(m_runtime->pairingBlob());
            } catch (const std::exception& error) {
                log(u"no pairing blob: " + quillmar::messageOf(error));
            }
        }
        if (m_stopRequested)
            m_stopping = stop();
    }

private:
    void onSignal()
    {
        char byte = 0;
        if (::read(m_signalFd, &byte, 1) != 1)
            return;
        if (m_stopRequested) {
            // A second signal: nothing of ours outlives the program.
            quillmar::process::killProcessGroups(quillmar::process::childProcessGroups());
            ::_exit(1);
        }
        m_stopRequested = true;
        // Before the start has run, `run` stops the runtime once it has.
        if (m_started)
            m_stopping = stop();
    }

    QCoro::Task<void> stop()
    {
        co_await m_runtime->stop();
        const qsizetype unsaved = co_await m_runtime->closeStores();
        if (unsaved > 0)
            log(QStringLiteral("%1 change(s) of the session store could not be saved").arg(unsaved));
        QCoreApplication::exit(unsaved > 0 ? 1 : 0);
    }

    QSocketNotifier m_signals;
    int m_signalFd;
    bool m_pairingBlob;
    std::unique_ptr<SupervisorRuntime> m_runtime;
    bool m_started = false;
    bool m_stopRequested = false;
    std::optional<QCoro::Task<void>> m_stopping;
};

} // namespace

int main(int argc, char** argv)
{
    const int stopSignals = quillmar::process::installStopSignals();
    if (stopSignals < 0) {
        std::fputs("[supervisor] the stop signals could not be installed\n", stderr);
        return 1;
    }
    bool pairingBlob = false;
    if (argc == 2 && std::strcmp(argv[1], "--pairing-blob") == 0) {
        pairingBlob = true;
    } else if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("quillmar-supervisor %s\n", QUILLMAR_VERSION);
            return 0;
        }
        if (help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "quillmar-supervisor: %s %s\n%s", argc == 2 ? "unknown option" : "too many arguments:",
                     argv[1], "usage: quillmar-supervisor [--pairing-blob | --help | --version]\n");
        return 2;
    }

    // Read once; from here no child process can inherit the identity's private keys.
    SupervisorConfiguration::Environment environment = SupervisorConfiguration::takeProcessEnvironment();
    SupervisorConfiguration configuration;
    try {
        configuration = SupervisorConfiguration::fromEnvironment(environment);
    } catch (const SupervisorConfiguration::ConfigError& error) {
        log(error.description());
        return 2;
    } catch (const std::exception& error) {
        log(quillmar::messageOf(error));
        return 1;
    }
    environment.clear();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillmar-supervisor"));
    // Standard error shows the supervisor's lines, warnings and errors; QT_LOGGING_RULES still
    // turns the rest on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    Program program(stopSignals, pairingBlob);
    std::optional<QCoro::Task<void>> running;
    QTimer::singleShot(0, &app, [&] { running = program.run(std::move(configuration)); });
    try {
        return QCoreApplication::exec();
    } catch (const std::exception& failure) {
        log(quillmar::messageOf(failure));
        return 1;
    }
}
