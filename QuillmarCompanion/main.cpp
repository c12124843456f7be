// The companion program. With --headless it builds the runtime hub without any window and
// reports its status lines and its mirror of the worker registry; the window is not part of
// this build yet.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void printLine(FILE* stream, const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

int runHeadless()
{
    using namespace quillmar;
    UserDefaults defaults(UserDefaults::standardFilePath());
    try {
        const auto runtime = runtime::composeRuntime({.basics = {SystemClock::shared(), defaults}});
        const runtime::StatusService& status = runtime->status();
        const runtime::FleetService& fleet = runtime->fleet();
        printLine(stdout, u"status: " + runtime->statusText());
        printLine(stdout, u"schedules: " + status.scheduleTickHealth());
        // The registry mirror, by count: its records carry tokens and texts not shown here.
        printLine(stdout, u"workers: " + QString::number(fleet.directory().workers().size()));
        printLine(stdout, u"active tasks: " + QString::number(fleet.activeTasks().size()));
        printLine(stdout, u"pending approvals: " + QString::number(fleet.pendingApprovals().size()));
        printLine(stdout, u"recent events: " + QString::number(fleet.recentEvents().size()));
        for (const QString& warning : runtime->status().storageWarnings())
            printLine(stdout, u"warning: " + warning);
    } catch (const Error& error) {
        printLine(stderr, error.message());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarCompanion"));
    quillmar::logging::installMessagePattern();

    if (QCoreApplication::arguments().contains(QStringLiteral("--headless")))
        return runHeadless();
    printLine(stderr, QStringLiteral("QuillmarCompanion: the window is not built yet; run with --headless."));
    return 2;
}
