#pragma once
// What the window tests share: the environment a window probe runs in, and the probe started
// under xvfb-run on a free display of its own.

#include "CompanionProgram.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QProcessEnvironment>
#include <QStringList>

namespace quillmar::companion::tests {

// The home's environment with the agent run's variables (its own PATH, HOME and XDG folders
// aside), the pinned agents first on a plain path, no login shell read, and X11.
inline QProcessEnvironment windowProbeEnvironment(const ProgramHome& home, const quillmar::testing::AgentRun& agents)
{
    QProcessEnvironment environment = home.environment();
    const QProcessEnvironment run = agents.environment();
    for (const QString& name : run.keys()) {
        if (name != u"PATH" && name != u"HOME" && !name.startsWith(u"XDG_"))
            environment.insert(name, run.value(name));
    }
    const QString programs =
        QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath();
    environment.insert(QStringLiteral("PATH"), programs + QStringLiteral(":/usr/local/bin:/usr/bin:/bin"));
    environment.remove(QStringLiteral("SHELL"));
    environment.insert(QStringLiteral("IS_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// `probe` with its arguments under `xvfb`; -a takes a free display, so parallel runs never
// share one.
inline QStringList xvfbProbeArguments(const QString& probe, const QStringList& arguments)
{
    return QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1600x1000x24"), probe}
           + arguments;
}

} // namespace quillmar::companion::tests
