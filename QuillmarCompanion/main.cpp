// The companion program. With --headless it runs the runtime hub without any window (see
// HeadlessHost); the window is not part of this build yet.

#include "QuillmarCompanion/HeadlessHost.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only writes one byte: everything else happens on the event loop.
void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool installSignalPipe()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

void printError(const char* line)
{
    std::fputs(line, stderr);
    std::fputc('\n', stderr);
}

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarCompanion"));
    quillmar::logging::installMessagePattern();

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments != QStringList{QStringLiteral("--headless")}) {
        printError("usage: QuillmarCompanion --headless");
        return 2;
    }

    quillmar::UserDefaults defaults(quillmar::UserDefaults::standardFilePath());
    quillmar::companion::HeadlessHost host(quillmar::SystemClock::shared(), defaults, signalPipe[0]);
    QTimer::singleShot(0, &host, [&host] { host.begin(); });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (!installSignalPipe()) {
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
