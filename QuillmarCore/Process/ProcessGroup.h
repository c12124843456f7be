#pragma once
// Child processes that can be stopped whole: a child started as the leader of a process group
// of its own takes its descendants with it when the group is signalled, and a stop in stages
// (terminate signal to the group, then, after a grace period, the kill signal) ends even a
// child that ignores the terminate signal. Used by the command runner and by every owner of
// a long-lived child (agent programs, git).
//
// Signals go out only while the `QProcess` still reports the child running: once it has
// ended (and may have been reaped) its id may belong to another process, so nothing is sent.
//
// Thread: a `StagedStop` lives on the thread of its process.

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <chrono>

namespace quillmar::process {

// Makes the calling process the leader of a new process group. Only async-signal-safe calls:
// meant for a child between fork and exec (a `QProcess` child-process modifier).
void becomeGroupLeader() noexcept;

// Sets `process` to start as the leader of a process group of its own. Replaces any
// child-process modifier it had.
void startInOwnGroup(QProcess& process);

// Sends `signal` to the process group led by `process` (to the child alone when it has left
// that group). False, sending nothing, when the child is not running.
bool signalGroup(const QProcess& process, int signal);

// Stops one child in stages. `begin` sends the terminate signal to the child's group and,
// when the child is still running `grace` later, the kill signal. A child still starting is
// signalled as soon as it has started. Dropping the object drops the pending kill.
class StagedStop {
public:
    static constexpr std::chrono::milliseconds kDefaultGrace{5000};

    explicit StagedStop(QProcess& process, std::chrono::milliseconds grace = kDefaultGrace);
    StagedStop(const StagedStop&) = delete;
    StagedStop& operator=(const StagedStop&) = delete;

    // Starts the stop; later calls do nothing.
    void begin();
    [[nodiscard]] bool hasBegun() const { return m_begun; }

private:
    void terminate();

    QProcess& m_process;
    std::chrono::milliseconds m_grace;
    QTimer m_killTimer;
    QMetaObject::Connection m_whenStarted;
    bool m_begun = false;
};

} // namespace quillmar::process
