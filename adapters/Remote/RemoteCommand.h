#pragma once
// What every step on another machine shares: the quoting of each variable piece of a remote
// shell line, the two fixed ssh option sets, the ssh (and scp) argument vectors, the remote
// command run and the time limit of each remote step.
//
// A remote command run checks the host first (nothing starts with a refused field), then
// starts ssh directly through the command runner, never a local shell. Each run opens its own
// connection; runs are independent and may overlap. The result comes back as the runner gave
// it: a non-zero exit status, or a run ended at its limit, is a result, not a failure.

#include "QuillmarCore/Process/CommandResult.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/RemoteHost.h"

#include <QString>
#include <QStringList>
#include <qcorotask.h>

namespace quillmar::remote {

// The text in single quotes, each quote inside written '\'' : a remote shell reads it back
// as the one word it was, whatever it holds ("$(…)", spaces, globs). The empty text is ''.
[[nodiscard]] QString shellQuote(const QString& text);

// A text's lines as they stand: split at every line break, empty ones left out.
[[nodiscard]] QStringList nonEmptyLines(const QString& text);
// A remote command's output as lines: split at every line break, empty ones left out, each
// trimmed of spaces and tabs.
[[nodiscard]] QStringList outputLines(const QString& output);

enum class SshOptionSet {
    // Keep-alive probes every 20 s, dropped after 3 unanswered: for ssh commands and tunnels.
    standard,
    // Without keep-alive: for scp copies and short queries.
    brief,
};

// The "-o" pairs of a set, in order.
[[nodiscard]] QStringList sshOptions(SshOptionSet set);

// "-i" key, "-p" port, the set's pairs (and, for a host with a known-hosts file of its own,
// "UserKnownHostsFile" and "HashKnownHosts=no"), `extra` unchanged, "--", the destination, then
// each command word as its own argument. The host is not checked here.
[[nodiscard]] QStringList sshArguments(const RemoteHost& host, SshOptionSet set, const QStringList& extra,
                                       const QStringList& words);

// A copy of one local file to `remotePath` on the host (relative to the login's home), with
// the brief set: "-i" key, "-P" port, the pairs, "--", the local path, destination:path.
[[nodiscard]] QStringList scpArguments(const RemoteHost& host, const QString& localPath, const QString& remotePath);

// Checks the host (throws `VPSProviderError::invalidHost`, starting nothing), then runs ssh at
// `sshPath` with the arguments above and the limit in seconds. A runner failure passes on.
[[nodiscard]] QCoro::Task<process::CommandResult> runRemote(RemoteHost host, QString sshPath,
                                                            process::CommandRunner runner, SshOptionSet set,
                                                            QStringList extra, QStringList words, double timeout);

// Outside text (ssh's or a host program's standard error) as a status line may show it:
// control characters removed, cut to 300 characters. Errors keep the text whole.
inline constexpr qsizetype kShownDetailLength = 300;
[[nodiscard]] QString shownDetail(const QString& outsideText);

// The limit of each remote step, in seconds.
namespace limits {
inline constexpr double dockerProbe = 30;
// Waiting out a new box's cloud-init (its packages, Docker among them) before probing again.
inline constexpr double cloudInitWait = 600;
inline constexpr double dockerInstall = 300;
inline constexpr double dockerGroupGrant = 60;
inline constexpr double workspaceCheck = 30;
inline constexpr double tunnelStart = 30;
inline constexpr double containerStart = 180;
inline constexpr double tunnelClose = 15;
inline constexpr double containerStop = 30;
inline constexpr double containerRemoval = 30;
inline constexpr double containerHealth = 20;
// The env file's copy to the host and its removal beside a start.
inline constexpr double envFileCopy = 30;
} // namespace limits

} // namespace quillmar::remote
