#pragma once
// The companion without windows: awaits the companion identity, composes and starts the
// runtime hub, and prints its status on standard output, one line per change:
//
//   status: <status text or status message>
//   warning: <storage warning>
//   ready: <status text>          once the start-up has run its last step
//   pairing: <pairing link>       with pairing links on: after "ready:" and then a fresh
//                                 link every 110 s until a phone has paired
//   stopped                       after a clean stop
//
// The pairing link holds a one-time token and the relay token: it goes to standard output
// only, when asked for, and never into the log.
//
// Standard output carries these texts only; logs go to standard error. The stop comes from
// the signal pipe `main` installs (SIGTERM, SIGINT, SIGHUP): it ends the start-up after its current
// step, cancels and awaits the launched tasks, stops the listener, flushes the registry's and
// the session manager's unsaved changes, syncs the defaults and closes the stores. The exit
// code is 0 after a clean stop, 1 after a fatal start-up step, an unsaved change or an
// escaped error; a second signal exits 1 at once, killing the process groups of the agents
// it started first. The window mode runs the same host and
// stops through `requestStop`, where a second request is ignored. Main thread only.

// moc's predefined macros come from the compiler's GNU mode, in which `linux` is a macro that
// the records' host kinds do not survive; moc needs none of the runtime's declarations.
#ifndef Q_MOC_RUN
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#endif

#include "QuillmarCore/Async/ClockTimer.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class PairingCenter;
struct Environment;
} // namespace quillmar::runtime

namespace quillmar::companion {

class HeadlessHost final : public QObject {
    Q_OBJECT
public:
    // How often a fresh pairing link is printed while no phone has paired.
    static constexpr std::chrono::seconds kPairingLinkInterval{110};

    // `signalFd` is the read end of the signal pipe; each byte is one signal.
    HeadlessHost(const Clock& clock, UserDefaults& defaults, int signalFd, QObject* parent = nullptr);
    ~HeadlessHost() override;

    // Begins the run; the exit code reaches the application's event loop.
    void begin();
    // The same clean stop as the first signal; ignored while a stop runs.
    void requestStop();
    // The hub once composed and started; none before.
    [[nodiscard]] runtime::CompanionRuntime* runtime() const { return m_runtime.get(); }
    // The pairing centre once composed; none before.
    [[nodiscard]] runtime::PairingCenter* pairing() const { return m_pairing.get(); }
    // Prints pairing links once ready (the --pair option); set before `begin`.
    void setPrintPairingLinks(bool print) { m_printPairingLinks = print; }
    // Called with the environment the hub is composed from, just before it is: the test hosts
    // hand their own owners in here (the shipped program sets none). Set before `begin`.
    void setComposition(std::function<void(runtime::Environment&)> adjust) { m_composition = std::move(adjust); }

Q_SIGNALS:
    // The hub was composed and its start-up begun.
    void runtimeStarted(quillmar::runtime::CompanionRuntime& runtime);

private:
    void beginStop();
    [[nodiscard]] QCoro::Task<void> run();
    [[nodiscard]] QCoro::Task<void> stop();
    void onSignal();
    void onStartupEnded();
    void watch(runtime::CompanionRuntime& hub);
    void printStatus();
    void printWarnings();
    void checkDefaultsWritten();
    void finish(int code);
    [[nodiscard]] QCoro::Task<void> printPairingLink();
    void schedulePairingLink();

    const Clock& m_clock;
    UserDefaults& m_defaults;
    QSocketNotifier m_signals;
    int m_signalFd;
    std::shared_ptr<runtime::PairingCenter> m_pairing;
    std::unique_ptr<runtime::CompanionRuntime> m_runtime;
    std::function<void(runtime::Environment&)> m_composition;
    async::ClockTimer m_pairingLinkTimer;
    std::optional<QCoro::Task<void>> m_pairingLinkTask;
    bool m_printPairingLinks = false;
    bool m_paired = false;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_defaultsWarned = false;
    // The process groups of the children when the stop began.
    QList<int> m_childGroups;
    QString m_lastText;
    QString m_lastMessage;
    qsizetype m_warningsPrinted = 0;
};

} // namespace quillmar::companion
