#pragma once
// What the window tests share: the environment a window probe runs in, and the probe started
// under xvfb-run on a free display of its own.

#include "CompanionProgram.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QProcessEnvironment>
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

} // namespace quillmar::companion::tests
