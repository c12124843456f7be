#pragma once
// What the window tests share: the environment a window probe runs in, and the probe started
// under xvfb-run on a free display of its own.

#include "CompanionProgram.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QStringList>

namespace quillmar::companion::tests {

// The home's environment with the variables of `beside` (its PATH, HOME and XDG folders
// aside), the folder `programs` (when given) first on a plain path, no login shell read, and X11.
inline QProcessEnvironment windowProbeEnvironment(const ProgramHome& home, const QProcessEnvironment& beside = {},
                                                  const QString& programs = {})
{
    QProcessEnvironment environment = home.environment();
    for (const QString& name : beside.keys()) {
        if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
            environment.insert(name, beside.value(name));
    }
    const QString path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    environment.insert(QStringLiteral("PATH"), programs.isEmpty() ? path : programs + u':' + path);
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// The same with the agent run's variables, the pinned agents first on the path.
inline QProcessEnvironment windowProbeEnvironment(const ProgramHome& home, const quillmar::testing::AgentRun& agents)
{
    return windowProbeEnvironment(
        home, agents.environment(),
        QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath());
}

// `probe` with its arguments under `xvfb`; -a takes a free display, so parallel runs never
// share one.
inline QStringList xvfbProbeArguments(const QString& probe, const QStringList& arguments)
{
    return QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"), probe}
           + arguments;
}

// Reads the probe's lines while the test's own event loop runs (the phone's link lives in
// it) until one matches `pattern` or the probe ends; the line, or none.
inline std::optional<QString> lineWhileRunning(Program& probe, const QRegularExpression& pattern, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs) {
        if (std::optional<QString> line = probe.waitForLine(pattern, milliseconds(0)))
            return line;
        if (probe.waitForExit(milliseconds(20)) != -1) {
            // Ended: its last lines are read with its end.
            const QStringList matching = probe.lines().filter(pattern);
            return matching.isEmpty() ? std::nullopt : std::optional(matching.back());
        }
        QEventLoop pause;
        QTimer::singleShot(30, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return std::nullopt;
}

} // namespace quillmar::companion::tests
