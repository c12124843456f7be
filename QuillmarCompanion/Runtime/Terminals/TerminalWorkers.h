#pragma once
// The opening of a terminal worker in a folder on this computer: a worker whose whole
// interface is a terminal running an agent's command-line program, or a plain login shell,
// started by the companion and attached like any other worker. What the opening reaches
// outside the terminals (the launch environment, the stored credentials, the attach step, the
// tagged-folder maps and flags, the status line) comes through `TerminalWorkerStarts`; the
// rules of the launch are the pure `terminalworkers::plan`.
//
// Where it is stricter than the plain recipe:
// - the caller's environment entries pass the launch environment's filter of outside entries,
//   and no value reaches a log line;
// - the command stays one argument after "exec "; a command holding a control character is
//   refused (status line and log line), so it cannot type into the shell;
// - the Claude Code tag flag is written atomically and never through a link, and a failed
//   attach removes only the flag this opening wrote;
// - status lines lose their control characters and are cut to 200 characters.
//
// Main thread only.

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {
class AgentAdapter;
}

namespace quillmar::runtime {

// What the opening asks of the attach step besides the adapter.
struct TerminalAttachRequest {
    QString name;
    QString role;
    QString folder;
    std::optional<QString> backend;
    // The new worker's id, minted by the opening.
    WorkerID workerID;
    StringMap metadata;
};

struct TerminalWorkerStarts {
    using Environment = QMap<QString, QString>;

    // The launch environment: the companion's own, the stored keys, then the caller's admitted
    // entries.
    std::function<QCoro::Task<Environment>(Environment)> launchEnvironment;
    // The credential variables of the agent id for the model provider, over the base.
    std::function<Environment(const QString& agent, const std::optional<QString>& modelProvider,
                              const Environment& base)>
        credentials;
    // The attach step: the registered worker's id, or none (it said why on the status line).
    std::function<QCoro::Task<std::optional<WorkerID>>(std::shared_ptr<adapters::AgentAdapter>, TerminalAttachRequest)>
        attach;
    // The tagged-folder maps: the folder's worker and the name its session is to get; and the
    // worker's folders forgotten.
    std::function<void(const QString& folder, const WorkerID& worker)> tagLaunched;
    std::function<void(const QString& folder, const QString& name)> tagPreferredName;
    std::function<void(const WorkerID& worker)> forgetTagLaunched;
    // The tag flag of a folder (symbolic links resolved): its path, written, and removed
    // (throws when it cannot be).
    std::function<QString(const QString& folder)> tagFlagPath;
    std::function<void(const QString& folder)> writeTagFlag;
    std::function<void(const QString& folder)> removeTagFlag;
    std::function<void(const QString& line)> status;
    // The absolute path of the provider's program as the program's discovery finds it; empty
    // or none: the command's program is looked for on the launch environment's PATH.
    std::function<QCoro::Task<std::optional<QString>>(AgentProvider provider)> agentProgram;
    // The workspace of a worker without a folder; none: the system's temporary folder.
    std::function<QString()> temporaryFolder;
};

namespace terminalworkers {

inline constexpr QStringView kRole = u"Terminal";
inline constexpr QStringView kShellTitle = u"Shell";
inline constexpr QStringView kFallbackShell = u"/bin/zsh";
inline constexpr QStringView kTerminalType = u"xterm-256color";
inline constexpr QStringView kInboxFolder = u"quillmar-inbox";
inline constexpr QStringView kDefaultAgent = u"claude-code";
inline constexpr qsizetype kStatusCharacters = 200;

// A terminal worker's launch on this computer.
struct Plan {
    QString title;
    // What the worker's runtime column names: its agent (`runtimeName`), not the worker.
    QString runtimeName;
    QString executable;
    QStringList args;
    // The base environment with the credentials over it and TERM set when missing.
    QMap<QString, QString> environment;
    // The folder with its symbolic links resolved (as given when it does not exist).
    QString folder;
    // The first word of the command; for a shell the shell's file name.
    QString processMarker;
    // A Claude Code agent command: its folder is tagged.
    bool claudeCode = false;
    // The pseudo-terminal's metadata ("terminal" is "pty").
    StringMap metadata;

    friend bool operator==(const Plan&, const Plan&) = default;
};

// The launch of `command` (empty: a login shell) titled `name` in `folder`; the command and
// name are trimmed here.
[[nodiscard]] Plan plan(AgentProvider provider, const QString& command, const QString& name, const QString& folder,
                        const QString& shell, const QMap<QString, QString>& base,
                        const QMap<QString, QString>& credentials);

// The runtime a terminal worker names: "Shell" without a command, the program of a command
// no known agent runs, else the agent's name ("Claude Code").
[[nodiscard]] QString runtimeName(AgentProvider provider, const QString& command);

// Why the command cannot run; none when it can.
[[nodiscard]] std::optional<QString> commandRefusal(const QString& command);

// `command` with its program named by its absolute path, since a login shell's profile may
// set PATH anew: a path as given when it is an executable file; the discovered program when
// its name is the command's; else the first executable of that name on `searchPath`. None
// when there is no such program.
[[nodiscard]] std::optional<QString> withProgramPath(const QString& command, const std::optional<QString>& discovered,
                                                     const QString& searchPath);

// `command` with its program named by its absolute path, since a login shell's profile may
// set PATH anew: a path as given when it is an executable file; the discovered program when
// its name is the command's; else the first executable of that name on `searchPath`. None
// when there is no such program.
[[nodiscard]] std::optional<QString> withProgramPath(const QString& command, const std::optional<QString>& discovered,
                                                     const QString& searchPath);

// A status line as shown: no control characters, at most `kStatusCharacters`.
[[nodiscard]] QString statusLine(const QString& line);

} // namespace terminalworkers

} // namespace quillmar::runtime
