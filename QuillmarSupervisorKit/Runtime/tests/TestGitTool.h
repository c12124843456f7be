#pragma once
// Git as the supervisor's tests run it: a home folder of the test's own (no user settings
// read) and a fixed identity, so commits work on any machine.

#include "QuillmarSupervisorKit/Runtime/SupervisorHostProbe.h"

#include <QDir>
#include <QString>

namespace quillmar::tests {

// The tool with its home folder made at `home`.
[[nodiscard]] inline supervisor::SupervisorHostProbe::GitTool testGitTool(const QString& home)
{
    QDir().mkpath(home);
    supervisor::SupervisorHostProbe::GitTool git;
    git.homeFolder = home;
    git.identity = supervisor::SupervisorHostProbe::gitIdentityEnvironment(
        {{QStringLiteral("QUILLMAR_GIT_USER_NAME"), QStringLiteral("Quill")},
         {QStringLiteral("QUILLMAR_GIT_USER_EMAIL"), QStringLiteral("q@example.com")}});
    return git;
}

} // namespace quillmar::tests
