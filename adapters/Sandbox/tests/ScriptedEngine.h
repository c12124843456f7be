#pragma once
// Test helpers for the sandbox's tests: an engine program that answers from a script and
// notes every call, and bounded waits on tasks.

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Process/tests/AwaitWithin.h"

#include <QAnyStringView>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace quillmar::tests {

using namespace std::chrono_literals;
using process::CommandResult;
using process::CommandRunner;

template <typename T>
inline T awaitTask(QCoro::Task<T> task)
{
    return tests::awaitWithin(std::move(task), 30s);
}

inline void awaitTask(QCoro::Task<> task)
{
    const auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    tests::awaitWithin(wrapped(std::move(task)), 30s);
}

// One call of the engine program, with what its env file held while it ran and what it was
// given on its standard input.
struct Call {
    QStringList arguments;
    double timeout = 0;
    std::optional<QByteArray> envFileText;
    int envFileMode = 0;
    QString program;
    std::optional<QByteArray> standardInput;
};

// Answers the runs in turn from `answers` (the last one repeats; none fails the run) and
// notes every call. A box created with a process id file gets `pid` written there by the
// box's initialisation when it succeeds, as an engine does; a box run behind a gate
// ("--init-path <gate>/entry") gets it at its run, and its entry's end of the gate's FIFO is
// opened, unless `waitsAtGate` is false (an entry that never reaches its gate).
class ScriptedEngine {
public:
    explicit ScriptedEngine(QList<std::optional<CommandResult>> answers, QByteArray pid = "4242\n")
        : m_state(std::make_shared<State>())
    {
        m_state->answers = std::move(answers);
        m_state->pid = std::move(pid);
    }

    CommandRunner runner() const
    {
        return CommandRunner(CommandRunner::OptionsRunFunction(
            [state = m_state](QString program, QStringList arguments, double timeout, process::CommandOptions options,
                              async::CancellationToken) -> QCoro::Task<CommandResult> {
            // The image store: what an image's entrypoint and command are, asked apart from the
            // scripted answers.
            if (arguments.mid(0, 2) == QStringList{QStringLiteral("image"), QStringLiteral("inspect")}) {
                state->imageInspections.append(arguments);
                return [](CommandResult result) -> QCoro::Task<CommandResult> { co_return result; }(state->imageConfig);
            }
            Call call{arguments, timeout, std::nullopt, 0, program, options.standardInput};
            if (const qsizetype pidFlag = arguments.indexOf(QStringLiteral("--pidfile"));
                pidFlag >= 0 && pidFlag + 1 < arguments.size()) {
                state->pidFile = arguments[pidFlag + 1];
            }
            const qsizetype flag = arguments.indexOf(QStringLiteral("--env-file"));
            if (flag >= 0 && flag + 1 < arguments.size()) {
                QFile file(arguments[flag + 1]);
                if (file.open(QIODevice::ReadOnly))
                    call.envFileText = file.readAll();
                struct stat info {};
                if (::stat(QFile::encodeName(arguments[flag + 1]).constData(), &info) == 0)
                    call.envFileMode = int(info.st_mode & 0777);
            }
            state->calls.append(call);
            const qsizetype index = std::min(state->calls.size(), state->answers.size()) - 1;
            std::optional<CommandResult> answer = index >= 0 ? state->answers[index] : std::nullopt;
            // "$pidfile" answers with the process id file the box's creation named.
            if (answer && answer->stdout == u"$pidfile")
                answer->stdout = state->pidFile + u'\n';
            const qsizetype initPath = arguments.indexOf(QStringLiteral("--init-path"));
            const bool gatedRun = arguments.value(0) == u"run" && initPath >= 0;
            if (answer && answer->exitCode == 0 && (arguments.value(0) == u"init" || gatedRun)
                && !state->pidFile.isEmpty()) {
                QFile file(state->pidFile);
                if (file.open(QIODevice::WriteOnly))
                    file.write(state->pid);
            }
            // Docker's box: its gate is mounted at its creation, and its entry (standing in for
            // the image's entrypoint) reads the FIFO once the box runs.
            const qsizetype gateMount = arguments.indexOf(QRegularExpression(QStringLiteral(
                "^type=bind,source=.*,target=/run/quillmar/gate,readonly$")));
            if (answer && answer->exitCode == 0 && arguments.value(0) == u"create" && initPath < 0 && gateMount >= 0
                && state->waitsAtGate) {
                const QString folder = arguments[gateMount].section(u',', 1, 1).mid(7);
                if (state->gate >= 0)
                    ::close(state->gate);
                state->gate = ::open(QFile::encodeName(folder + QStringLiteral("/go")).constData(),
                                     O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            if (answer && answer->exitCode == 0 && gatedRun && state->waitsAtGate) {
                const QString fifo = QFileInfo(arguments.value(initPath + 1)).path() + QStringLiteral("/go");
                if (state->gate >= 0)
                    ::close(state->gate);
                state->gate = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            return [](std::optional<CommandResult> result) -> QCoro::Task<CommandResult> {
                if (!result)
                    throw process::CommandRunnerError::spawnFailed();
                co_return *result;
            }(answer);
        }));
    }

    const QList<Call>& calls() const { return m_state->calls; }

    void setWaitsAtGate(bool waits) { m_state->waitsAtGate = waits; }
    // What "image inspect" answers, and the inspections asked.
    void setImageConfig(CommandResult answer) { m_state->imageConfig = std::move(answer); }
    const QList<QStringList>& imageInspections() const { return m_state->imageInspections; }
    // What the program wrote into the gate of the last gated run.
    QByteArray gateText() const
    {
        QByteArray text;
        char buffer[64];
        ssize_t got = 0;
        while (m_state->gate >= 0 && (got = ::read(m_state->gate, buffer, sizeof buffer)) > 0)
            text.append(buffer, got);
        return text;
    }

private:
    struct State {
        QList<std::optional<CommandResult>> answers;
        QList<Call> calls;
        QByteArray pid;
        QString pidFile;
        bool waitsAtGate = true;
        int gate = -1;
        CommandResult imageConfig{QStringLiteral("null\t[\"/bin/sh\"]\n"), QString(), 0};
        QList<QStringList> imageInspections;
        ~State()
        {
            if (gate >= 0)
                ::close(gate);
        }
    };
    std::shared_ptr<State> m_state;
};

inline QStringList words(std::initializer_list<QAnyStringView> items)
{
    QStringList list;
    for (QAnyStringView item : items)
        list << item.toString();
    return list;
}

inline CommandResult ok(QString out = {})
{
    return CommandResult{std::move(out), QString(), 0};
}

inline CommandResult failed(QString err, int code = 1)
{
    return CommandResult{QString(), std::move(err), code};
}

} // namespace quillmar::tests
