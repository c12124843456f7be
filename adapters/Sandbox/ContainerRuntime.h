#pragma once
// Finding the local container engines' programs, asking an engine whether it runs, and
// starting or stopping Apple Container's system service. Stateless: every function takes
// the runner it runs programs with, and none throws.
//
// On this system the Docker family is the "docker" program, else "podman" (the
// docker-compatible engine); with both installed, the one whose "info" succeeds drives the
// engine, "docker" first, and the pass hands on the answers it got so that its caller need
// not ask again. Apple Container is never detected: a "container" program here is another
// program.

#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <optional>

namespace quillmar::sandbox::ContainerRuntime {

// One detection pass: Apple Container, and the Docker family (Docker or Colima).
struct LocalEngines {
    ContainerEngineStatus apple;
    ContainerEngineStatus docker;

    // Apple Container when it is available, else the Docker family.
    [[nodiscard]] const ContainerEngineStatus& preferred() const { return apple.isAvailable() ? apple : docker; }
    [[nodiscard]] bool bothAvailable() const { return apple.isAvailable() && docker.isAvailable(); }

    QUILLMAR_RECORD_FIELDS(LocalEngines, apple, docker)
};

// The answer to a start or stop request: whether it worked, and the message for the user.
struct EngineServiceResult {
    bool succeeded = false;
    QString message;

    QUILLMAR_RECORD_FIELDS(EngineServiceResult, succeeded, message)
};

// The folders searched before the command lookup: "/usr/local/bin" and "$HOME/.local/bin"
// when HOME is set.
[[nodiscard]] QStringList searchDirectories();

// The first executable file named `name` in `folders`, else the command lookup's answer.
[[nodiscard]] QCoro::Task<std::optional<QString>> locate(QString name, QStringList folders, process::CommandRunner runner);
// The lookup through "/usr/bin/which": the absolute path of an executable file, or none.
[[nodiscard]] QCoro::Task<std::optional<QString>> which(QString name, process::CommandRunner runner);

// One status check's answer, as `isEngineRunning` gave it, and the engine program it asked.
struct EngineAnswer {
    ContainerEngineStatus status;
    std::optional<bool> running;

    QUILLMAR_RECORD_FIELDS(EngineAnswer, status, running)
};

// One detection pass and the status answers it got on the way (with both "docker" and
// "podman" installed it asks them which one runs), in the order it asked.
struct EngineDetection {
    LocalEngines engines;
    QList<EngineAnswer> answers;

    // The answer got for `status`'s program by the check `isEngineRunning` makes of `status`;
    // null when the pass did not ask it.
    [[nodiscard]] const EngineAnswer* answerFor(const ContainerEngineStatus& status) const;

    QUILLMAR_RECORD_FIELDS(EngineDetection, engines, answers)
};

[[nodiscard]] QCoro::Task<LocalEngines> detectEngines(process::CommandRunner runner, QStringList folders);
// The same pass, with the answers it got.
[[nodiscard]] QCoro::Task<EngineDetection> detectEnginesWithAnswers(process::CommandRunner runner, QStringList folders);
// The preferred status of one detection pass.
[[nodiscard]] QCoro::Task<ContainerEngineStatus> detect(process::CommandRunner runner, QStringList folders);

// How long the engine's status answer may take.
inline constexpr double kStatusTimeoutSeconds = 10;

// True running, false not running, none when it cannot be told (no engine or program, or the
// program could not be run). An answer past `timeoutSeconds` counts as not running.
[[nodiscard]] QCoro::Task<std::optional<bool>> isEngineRunning(ContainerEngineStatus status,
                                                               process::CommandRunner runner,
                                                               double timeoutSeconds = kStatusTimeoutSeconds);

// A runner over `inner` on which Docker-family status checks that overlap share one run: a
// check of an engine program (the "info" run `isEngineRunning` makes) asked for while the same
// check of the same program is under way waits for that run and gets its result, instead of
// starting another process. A check asked for once the last one ended runs again: no answer is
// kept. Runs of anything else (Apple Container's status among them), and runs given options or
// a cancellation of their own, go to `inner` as they are. Copies share the checks under way.
// One thread: the one the runs are asked on.
[[nodiscard]] process::CommandRunner sharingStatusChecks(process::CommandRunner inner);

// Apple Container's "system start" / "system stop"; any other status succeeds at once with
// an empty message and runs nothing.
[[nodiscard]] QCoro::Task<EngineServiceResult> startEngine(ContainerEngineStatus status, process::CommandRunner runner);
[[nodiscard]] QCoro::Task<EngineServiceResult> stopEngine(ContainerEngineStatus status, process::CommandRunner runner);

// Two lines for a user who has no engine.
[[nodiscard]] QString installHint();
// Apple Container's signed installer package, release 1.0.0.
[[nodiscard]] const QUrl& appleContainerInstallerURL();

} // namespace quillmar::sandbox::ContainerRuntime
