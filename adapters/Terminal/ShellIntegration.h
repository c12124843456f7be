#pragma once
// The zsh integration of worker terminals: the launcher points the shell's ZDOTDIR at a
// folder of generated stub files, which read the user's own start-up files in zsh's usual
// order, then the companion's marks script ("quillmar.zsh", beside the stub folder) last of
// the interactive ones, and hand ZDOTDIR back to the user's value. Nothing in the user's
// home is written.
//
// Pure functions and fixed texts; any thread.

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::terminal {

class ShellIntegration {
public:
    ShellIntegration() = delete;

    // The shell-integration folder.
    static constexpr QStringView directoryKey = u"QUILLMAR_SHELL_INTEGRATION_DIR";
    // The user's own ZDOTDIR, when there was one.
    static constexpr QStringView userZdotdirKey = u"QUILLMAR_ZDOTDIR_ORIG";
    // The stub folder inside the shell-integration folder.
    static constexpr QStringView zdotdirName = u"zdotdir";

    // True exactly when the last path component is "zsh".
    [[nodiscard]] static bool isZsh(QStringView shellPath);
    // Whether the integration applies to a shell: the same test.
    [[nodiscard]] static bool appliesToShell(QStringView shellPath) { return isZsh(shellPath); }

    // The entries to add to a zsh's environment: the folder, ZDOTDIR at its stub folder and,
    // when the user had a non-empty ZDOTDIR, that value. The caller reads `userZdotdir` from
    // the environment it starts the shell with and merges these only for a zsh.
    [[nodiscard]] static QMap<QString, QString> environment(const QString& directory,
                                                            const std::optional<QString>& userZdotdir);

    // File name → text of the five stub files (no line feed after the last line), written
    // into the stub folder by the launcher.
    [[nodiscard]] static const QMap<QString, QString>& stubFiles();
};

} // namespace quillmar::terminal
