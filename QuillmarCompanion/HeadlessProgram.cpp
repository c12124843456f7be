/*
 * Sets up the application's name, log rules and open-file limit, then runs the companion without
 * windows on the Qt event loop. The run takes the per-user lock, then the data folder's, before it
 * creates the defaults; when either is refused, it prints one line on standard error and returns
 * 1. Lock, defaults and host are locals in that order, so the host is destroyed first and the
 * locks go last.
 */
#include "QuillmarCompanion/HeadlessProgram.h"

#include "QuillmarCompanion/DataPrivacy.h"
#include "QuillmarCompanion/HeadlessHost.h"
#include "QuillmarCompanion/InstanceLock.h"

#include "QuillmarCore/Http/ConnectionBudget.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

QUILLMAR_LOGGING_CATEGORY(lcProgram, QUILLMAR_LOG_COMPANION, "program")

namespace quillmar::companion {

namespace {

void printError(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

} // namespace

void setUpProgram(const QString& version)
{
    // HeldLockFile writes this name into its lock files, so it is set before a lock is taken.
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarCompanion"));
    QCoreApplication::setApplicationVersion(version);
    logging::installMessagePattern();
    // Standard error shows warnings and errors; QT_LOGGING_RULES still turns the rest on.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Each gateway may hold a thousand requests, each an open connection: more than the
    // usual soft limit of open files allows.
    const http::OpenFileLimits files = http::raiseOpenFileLimit();
    // Hidden by the filter above unless QT_LOGGING_RULES turns info lines on.
    qCInfo(lcProgram).nospace() << "files: open-file limit " << files.softBefore << ", now " << files.soft << " (hard "
                                << files.hard << ")";
}

int runHeadlessHost(int stopSignals, bool printPairingLinks, const std::function<void(HeadlessHost&)>& prepare)
{
    privacy::secureAtStart();
    InstanceLock lock(true);
    if (!lock.acquire()) {
        printError(QStringLiteral("another companion is running"));
        return 1;
    }
    if (const std::optional<QString> refusal = lock.lockDataFolder(privacy::dataFolder())) {
        printError(*refusal);
        return 1;
    }
    UserDefaults defaults(UserDefaults::standardFilePath());
    HeadlessHost host(SystemClock::shared(), defaults, stopSignals);
    host.setPrintPairingLinks(printPairingLinks);
    if (prepare)
        prepare(host);
    // Runs `begin` from inside `exec`: an exit code given before the loop runs would be lost.
    QTimer::singleShot(0, &host, [&host] { host.begin(); });
    return QCoreApplication::exec();
}

} // namespace quillmar::companion
