#pragma once

// The processes a test started and everything they started in turn, ended by id: a program
// killed alone leaves its children (a podman, an sshd, an agent) to init, running on after the
// test and its folders are gone.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QtGlobal>

namespace quillmar::tests {

// The descendants of `pid` now, children before their own children.
[[nodiscard]] QList<qint64> descendantsOf(qint64 pid);

// Waits until `pid` has ended (a zombie counts as ended) or `deadline` passes, woken by the
// process's end itself (a pidfd), not by polling; true when it ended, or was never there.
[[nodiscard]] bool waitForProcessEnd(qint64 pid, const QDeadlineTimer& deadline);

// Kills `pid` and every descendant it has now, each by id, and waits up to `waitMs` for them to
// be gone. The descendants are found before anything is killed: once their parent is gone,
// init holds them and nothing leads back to the test.
void killProcessTree(qint64 pid, int waitMs = 5000);

// `process` and its descendants ended when it is still running: the tree killed, then the
// process reaped.
void endProcessTree(QProcess& process, int waitMs = 5000);

// The processes other than this one whose command line or environment holds `text` (a store's
// folder, a run's own setting).
[[nodiscard]] QList<qint64> processesNaming(const QByteArray& text);

// Ends the processes by id: TERM, then KILL for those still there after `graceMs`.
void endProcesses(const QList<qint64>& pids, int graceMs = 5000);

} // namespace quillmar::tests
