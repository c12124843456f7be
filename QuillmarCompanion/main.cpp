// The companion program. Without options it runs the window mode: the runtime hub with its
// tray item and windows, from the module only the window mode loads (see WindowMode.h); with
// --headless the hub alone (see HeadlessHost). Both take the one-instance lock and run the same
// start and clean stop.

#include "QuillmarCompanion/HeadlessProgram.h"
#include "QuillmarCompanion/StopSignals.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/Policy/AgentsPolicyLoader.h"
#include "QuillmarCore/Policy/PolicyTemplates.h"
#include "QuillmarNetworking/Discovery/AvahiModule.h"
#include "protocol/Crypto/Ed25519.h"

#include "models/Foundation/Allocator.h"

#ifdef QUILLMAR_COMPANION_WINDOW
#include "QuillmarCompanion/WindowMode.h"

#include "models/Foundation/LoadedModule.h"
#endif

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <pthread.h>
#include <sched.h>

namespace {

// The read end of the stop signals' pipe.
int stopSignals = -1;

void printError(const char* line)
{
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

[[maybe_unused]] void printError(const QString& line) { printError(line.toLocal8Bit().constData()); }

enum class Mode { window, headless, headlessPairing, help, version, usage };

constexpr const char* kUsage = "usage: QuillmarCompanion [--headless [--pair] | --help | --version]";

constexpr const char* kHelp =
    "usage: QuillmarCompanion [--headless [--pair] | --help | --version]\n"
    "\n"
    "Starts the Quillmar companion: with its window and tray item, or with --headless the\n"
    "runtime hub alone, printing its status lines. Ctrl-C or SIGTERM stops it cleanly.\n"
    "\n"
    "  --headless  run without any window\n"
    "  --pair      with --headless: print a pairing link once ready, and a fresh one every\n"
    "              110 s until a phone has paired\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n";

struct Parsed {
    Mode mode = Mode::window;
    // Why the command line was refused, naming the option at fault; empty when it was not.
    std::string fault;
};

// The options in any order, each at most once; a refusal names the first option at fault so
// the user sees what to change rather than the usage line alone.
Parsed parseOptions(int argc, char** argv)
{
    bool headless = false;
    bool pair = false;
    const char* question = nullptr; // --help, -h or --version: answered alone
    Mode questionMode = Mode::help;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        bool* flag = nullptr;
        if (option == "--headless") {
            flag = &headless;
        } else if (option == "--pair") {
            flag = &pair;
        } else if (option == "--help" || option == "-h" || option == "--version") {
            if (question != nullptr)
                return {Mode::usage, option + " cannot be given with " + question};
            question = argv[i];
            questionMode = option == "--version" ? Mode::version : Mode::help;
            continue;
        } else {
            return {Mode::usage, "unknown option " + option};
        }
        if (*flag)
            return {Mode::usage, option + " is given twice"};
        *flag = true;
    }
    if (question != nullptr) {
        if (headless || pair)
            return {Mode::usage, std::string(question) + " takes no other option, but " +
                                     (headless ? "--headless" : "--pair") + " was given"};
        return {questionMode, {}};
    }
    if (pair && !headless)
        return {Mode::usage, "--pair works only with --headless"};
    if (headless)
        return {pair ? Mode::headlessPairing : Mode::headless, {}};
    return {Mode::window, {}};
}

#ifdef QUILLMAR_COMPANION_WINDOW
bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}
#endif

void setUp() { quillmar::companion::setUpProgram(QStringLiteral(QUILLMAR_VERSION)); }

// A thread of the start's own, joined when it goes. It begins on another core than the one the
// start runs on, where it may: the kernel often queues a new thread behind its creator on the
// creator's core, and the start keeps that core busy for milliseconds before it first waits.
// Once running, it may run on every core it could before.
class StartThread {
public:
    explicit StartThread(void (*work)()) : m_work(work)
    {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        if (::sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0) {
            cpu_set_t elsewhere = m_allowed;
            if (const int here = ::sched_getcpu(); here >= 0 && here < CPU_SETSIZE)
                CPU_CLR(here, &elsewhere);
            m_widen = CPU_COUNT(&elsewhere) > 0
                      && ::pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere) == 0;
        }
        m_started = ::pthread_create(&m_thread, &attributes, &StartThread::run, this) == 0;
        ::pthread_attr_destroy(&attributes);
        // Without a thread the work is done here, before the start goes on.
        if (!m_started)
            m_work();
    }
    StartThread(const StartThread&) = delete;
    StartThread& operator=(const StartThread&) = delete;
    ~StartThread()
    {
        if (m_started)
            ::pthread_join(m_thread, nullptr);
    }

private:
    static void* run(void* started)
    {
        const auto* self = static_cast<const StartThread*>(started);
        if (self->m_widen)
            (void)::sched_setaffinity(0, sizeof self->m_allowed, &self->m_allowed);
        self->m_work();
        return nullptr;
    }

    void (*m_work)();
    cpu_set_t m_allowed{};
    bool m_widen = false;
    bool m_started = false;
    pthread_t m_thread{};
};

int runHeadless(int argc, char** argv, bool printPairingLinks)
{
    // The crypto library sets itself up beside the program's own start, before the identity
    // makes its first key; then the starter policy, which a first start writes and every
    // start that finds it unchanged reads, is parsed for the start's policy step.
    const StartThread preparing([] {
        quillmar::crypto::prepareKeyTypes();
        quillmar::policy::AgentsPolicyLoader::prepareParse(quillmar::policy::PolicyTemplates::conservative.toString());
    });
    QCoreApplication app(argc, argv);
    // The modules the start uses load beside it as well: the listener advertises through the
    // Avahi module, and the identity is read through the keychain module when a session bus
    // may be there. Neither is mapped before `main`. After the application: loading makes Qt
    // objects, and Qt's main thread is the one that makes the first.
    const StartThread loading([] {
        (void)quillmar::discovery::avahiCalls();
        quillmar::keychain::preloadModule();
    });
    setUp();
    return quillmar::companion::runHeadlessHost(stopSignals, printPairingLinks);
}

#ifdef QUILLMAR_COMPANION_WINDOW
// The window mode, from the module only it loads.
int runWindow(int argc, char** argv)
{
    using namespace quillmar;
    const modules::ModuleEntry found = modules::moduleEntry(QString::fromLatin1(companion::kWindowModuleFile),
                                                            companion::kWindowModuleEntry, "the window");
    if (!found.entry) {
        printError(found.error);
        return 1;
    }
    return reinterpret_cast<companion::RunWindow>(found.entry)(argc, argv, stopSignals);
}
#endif

int run(int argc, char** argv)
{
    const Parsed parsed = parseOptions(argc, argv);
    switch (parsed.mode) {
    case Mode::headless:
        return runHeadless(argc, argv, false);
    case Mode::headlessPairing:
        return runHeadless(argc, argv, true);
    case Mode::window:
#ifdef QUILLMAR_COMPANION_WINDOW
        if (!hasDisplay()) {
            printError("no display \u2014 use --headless");
            return 2;
        }
        return runWindow(argc, argv);
#else
        printError("QuillmarCompanion: this build has no window \u2014 use --headless");
        return 2;
#endif
    case Mode::help:
        std::fputs(kHelp, stdout);
        return 0;
    case Mode::version:
        std::printf("QuillmarCompanion %s\n", QUILLMAR_VERSION);
        return 0;
    case Mode::usage:
        printError(("QuillmarCompanion: " + parsed.fault).c_str());
        break;
    }
    printError(kUsage);
    printError("Run QuillmarCompanion --help for what each option does.");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    (void)quillmar::memory::tuneAllocator();
    stopSignals = quillmar::companion::installStopSignals();
    if (stopSignals < 0) {
        printError("QuillmarCompanion: the stop signals could not be installed");
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        printError(failure.what());
        return 1;
    } catch (...) {
        printError("QuillmarCompanion: stopped by an unexpected error");
        return 1;
    }
}
