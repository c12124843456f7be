#pragma once
// Where a worker's extra terminals open besides a pseudo-terminal of this computer: a pane of
// the Corrandel terminal-session server, when the user switched that on and the server runs,
// and the container engine's program, for a worker in a box. With the pure rules of those
// launches: a pane's environment and process marker, and the engine's arguments.

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime {

// The terminal-session server extra terminals open in as panes.
struct CorrandelPanes {
    // The socket of the server's session.
    QString socketPath;
    // The terminal program that attaches to a pane.
    QString program;
};

struct ExtraTerminalPlaces {
    // The server's panes; none while "companion.corrandelTerminals" is off, the program is
    // not installed or the server of the session does not run. None: never.
    std::function<std::optional<CorrandelPanes>()> corrandel;
    // The container engine's program; none when no engine is recorded or it has no program.
    std::function<std::optional<QString>()> containerEngine;
};

namespace extraterminals {

// The one session of the terminal-session server the companion uses.
inline const QString kCorrandelSession = QStringLiteral("quillmar");
// Bounds each exchange of a pane's client, in seconds.
inline constexpr double kCorrandelTimeout = 30;
// The runtime label and home folder of a pane's control.
inline const QString kPaneRuntimeLabel = QStringLiteral("external");
inline const QString kPaneHome = QStringLiteral("~");

// This computer's server of the session, when `switchedOn`, its terminal program is installed
// and its socket exists.
[[nodiscard]] std::optional<CorrandelPanes> localCorrandelPanes(bool switchedOn);

// A pane's environment from "NAME=value" entries: split at the first "=", entries without one
// left out, a later entry of a name over an earlier one, and TERM set to "xterm-256color"
// when none is given.
[[nodiscard]] QMap<QString, QString> paneEnvironment(const std::optional<QStringList>& entries);

// The name of the process an extra terminal runs: the first word of the command, else the
// last path component of the shell.
[[nodiscard]] QString processMarker(const std::optional<QString>& command, const QString& shell);

// The engine's arguments of an extra terminal in the box: "exec", "-i", "-t", the box, then
// "bash", "-lc" and "exec " followed by the command (one argument), or "bash", "-l" for no
// command or an empty one.
[[nodiscard]] QStringList containerArguments(const QString& container, const std::optional<QString>& command);

} // namespace extraterminals

} // namespace quillmar::runtime
