#pragma once
// The companion without windows: awaits the companion identity, composes and starts the
// runtime hub, and prints its status on standard output, one line per change:
//
//   status: <status text or status message>
//   warning: <storage warning>
//   ready: <status text>          once the start-up has run its last step
//   stopped                       after a clean stop
//
// Standard output carries these texts only; logs go to standard error. The stop comes from
// the signal pipe `main` installs (SIGTERM, SIGINT, SIGHUP): it ends the start-up after its current
// step, cancels and awaits the launched tasks, stops the listener, flushes the registry's and
// the session manager's unsaved changes, syncs the defaults and closes the stores. The exit
// code is 0 after a clean stop, 1 after a fatal start-up step, an unsaved change or an
// escaped error; a second signal exits 1 at once. The window mode runs the same host and
// stops through `requestStop`, where a second request is ignored. Main thread only.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::companion {

class HeadlessHost final : public QObject {
    Q_OBJECT
public:
    // `signalFd` is the read end of the signal pipe; each byte is one signal.
    HeadlessHost(const Clock& clock, UserDefaults& defaults, int signalFd, QObject* parent = nullptr);
    ~HeadlessHost() override;

    // Begins the run; the exit code reaches the application's event loop.
    void begin();
    // The same clean stop as the first signal; ignored while a stop runs.
    void requestStop();
    // The hub once composed and started; none before.
    [[nodiscard]] runtime::CompanionRuntime* runtime() const { return m_runtime.get(); }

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

    const Clock& m_clock;
    UserDefaults& m_defaults;
    QSocketNotifier m_signals;
    int m_signalFd;
    std::unique_ptr<runtime::CompanionRuntime> m_runtime;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_defaultsWarned = false;
    QString m_lastText;
    QString m_lastMessage;
    qsizetype m_warningsPrinted = 0;
};

} // namespace quillmar::companion
