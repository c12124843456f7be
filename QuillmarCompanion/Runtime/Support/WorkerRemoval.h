#pragma once
// The pure pieces of worker removal: the supervisor's sentence of the status line, the
// clean-up of a note that came from a cloud provider, and the quoting of a container name in a
// command a remote shell reads.

#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"

#include <QString>

#include <optional>

namespace quillmar::runtime::removal {

// The sentence that follows the worker's own in the status line; none for `none`.
// `serverGone` matters only for `notLocal`.
[[nodiscard]] std::optional<QString> supervisorStopSentence(const SupervisorStopOutcome& outcome, bool serverGone);

// Longest note of a cloud provider shown in the status line.
inline constexpr qsizetype kMaximumNoteLength = 300;
// The note without control characters, cut to `kMaximumNoteLength` characters.
[[nodiscard]] QString cleanNote(const QString& note);

// The name in single quotes, each single quote inside written as '\''.
[[nodiscard]] QString singleQuoted(const QString& text);

// The sockets of the worker's tunnels among the control folder's file names: the container
// name's `tunnelSocketStem` (or, from earlier builds, the name with every "/" made "_"), then
// ".sock", or a dot, digits and ".sock".
[[nodiscard]] bool isTunnelSocketOf(const QString& fileName, const QString& containerName);

} // namespace quillmar::runtime::removal
