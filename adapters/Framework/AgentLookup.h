#pragma once
// Finding agent programs and asking their versions, through the command runner (never a
// shell; standard input from the null device).
//
// - `which`: "/usr/bin/env" "which" <name>, given the version probe's 2.0 s: a lookup that
//   hangs must not hold up a launch. Exit 0 and a non-blank answer give its trimmed text.
// - `candidates`: the PATH answer first, then the standard folders (`standardFolders`: the
//   folder of the agent programs the set-up installed, "/usr/local/bin", "$HOME/.local/bin"),
//   the adapter's own folders, and last npm's global bin ("$NPM_CONFIG_PREFIX/bin", else the
//   "prefix=" of "~/.npmrc"). npm itself is never run.
// - `locate`: the first candidate that is an executable file.
// - `probeVersion`: the program run with "--version"; the trimmed output, or none when it is
//   blank, the program cannot start, or it has not ended within the probe's ceiling (it is
//   then stopped, group and all): 30 s for a program that answers and ends, which only ends
//   a hung one (a Node CLI may take 6 s on two busy cores); 2.0 s for one that may serve its
//   protocol in place of answering (an Agent Client Protocol agent). With a version cache
//   installed (`setVersionCache`), a program whose key still matches is not run, and what a
//   run that ended with exit 0 answered is remembered, a version or none; so is none from a
//   program that was still running at the ceiling. One that could not be started is not.
// Output is decoded as UTF-8 with ill-formed bytes replaced.

#include "QuillmarCore/Process/CommandRunner.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <memory>
#include <optional>

namespace quillmar::adapters {

class AgentVersionCache;

class AgentLookup {
public:
    static constexpr double kProbeSeconds = 2.0;
    // The version probe's ceiling for a program that answers "--version" and ends.
    static constexpr double kHungProgramSeconds = 30.0;

    AgentLookup() = delete;

    [[nodiscard]] static QCoro::Task<std::optional<QString>>
    which(QString name, process::CommandRunner runner = process::CommandRunner::live());

    // The variable naming the folder of the agent programs the set-up installs beside the
    // checkout ("tools/agents/node_modules/.bin"); `scripts/companion` sets it.
    static constexpr const char* kInstalledAgentsVariable = "QUILLMAR_AGENT_PROGRAMS";
    // That folder when the variable names an absolute one.
    [[nodiscard]] static std::optional<QString> installedAgentsFolder();
    // The installed agents' folder, "/usr/local/bin", then "$HOME/.local/bin" with HOME set.
    [[nodiscard]] static QStringList standardFolders();

    // The fixed folders, each followed by "/" + name, in search order (the PATH answer is not
    // among them).
    [[nodiscard]] static QStringList fixedCandidates(const QString& name, const QStringList& extraFolders = {});
    // npm's global bin folder, when one is configured.
    [[nodiscard]] static std::optional<QString> npmGlobalBin();

    [[nodiscard]] static QCoro::Task<std::optional<QString>>
    locate(QString name, QStringList extraFolders = {}, process::CommandRunner runner = process::CommandRunner::live());

    // Where a program prints its version: standard output, or (pi) standard output else
    // standard error.
    enum class VersionOutput { standardOutput, eitherStream };

    struct VersionProbe {
        VersionOutput output = VersionOutput::standardOutput;
        // Laid over the inherited environment for this probe alone.
        QMap<QString, QString> environment;
        // How long the program may take to end.
        double seconds = kHungProgramSeconds;

        // The probe of a program that may serve its protocol in place of answering: the short
        // ceiling.
        [[nodiscard]] static VersionProbe mayServe();
        // The probe of a program that prints its version on either stream.
        [[nodiscard]] static VersionProbe eitherStream();
    };

    [[nodiscard]] static QCoro::Task<std::optional<QString>>
    probeVersion(QString path, process::CommandRunner runner = process::CommandRunner::live());
    [[nodiscard]] static QCoro::Task<std::optional<QString>> probeVersion(QString path, process::CommandRunner runner,
                                                                          VersionProbe probe);

    // The versions remembered across starts that `probeVersion` consults; none: every probe runs.
    static void setVersionCache(std::shared_ptr<AgentVersionCache> cache);
    [[nodiscard]] static std::shared_ptr<AgentVersionCache> versionCache();
};

} // namespace quillmar::adapters
