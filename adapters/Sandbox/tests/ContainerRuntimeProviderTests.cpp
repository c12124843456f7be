/*
 * Tests the container provider at three levels: against scripted answers, against small shell
 * programs run by the live runner, and against real Podman. The scripted tests compare the exact
 * argument vectors, timeouts and env file text that the provider hands to its runner, and how it
 * turns answers into results, empty values or exceptions. The shell programs keep a log of their
 * calls, so a test can check the order of status and start commands. The Podman tests wrap the
 * live runner in a recorder and take containers and images through their whole life, using names
 * and owner labels derived from the run. Helpers at the top drive the coroutines to completion
 * within a time limit.
 */
#include "adapters/Sandbox/ContainerRuntimeProvider.h"
#include "adapters/Sandbox/ContainerSandbox.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/ScriptedEngine.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <mutex>
#include <utility>
#include <vector>

using namespace quillmar;
using namespace quillmar::sandbox;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace provider_tests {

// Both statuses are paired with scripted runners throughout, so nothing has to exist at these
// paths.
const ContainerEngineStatus kDocker{ContainerEngine::docker, QStringLiteral("/usr/bin/docker")};
const ContainerEngineStatus kApple{ContainerEngine::appleContainer, QStringLiteral("/usr/local/bin/container")};
// As a selector this becomes "label=io.quillmar.owner=D1", the text that the listing and prune
// checks look for.
const ContainerLabels kOwner{{QStringLiteral("io.quillmar.owner"), QStringLiteral("D1")}};

// Used where real programs run; a task that has not finished after 90 seconds counts as failed
// instead of blocking the suite.
template <typename T>
T awaitLong(QCoro::Task<T> task)
{
    return tests::awaitWithin(std::move(task), 90s);
}

// A task without a value is wrapped in one that yields true, so it can share the same bounded
// wait. The inner task is passed as a parameter and so lives in the coroutine's own frame;
// exceptions from it pass through the wrapper.
void awaitLong(QCoro::Task<> task)
{
    const auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    tests::awaitWithin(wrapped(std::move(task)), 90s);
}

// The failure of `task`, or none when it succeeded.
template <typename E>
std::optional<E> failureOf(QCoro::Task<> task)
{
    // Only E is caught. Another exception type leaves the helper and fails the calling test, so a
    // mismatch of error types cannot look like success.
    try {
        awaitLong(std::move(task));
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// Waits by running an event loop instead of sleeping, so Qt events of this thread are still
// delivered during the pause.
void pause(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, [&loop] { loop.quit(); });
    loop.exec();
}

// Fills in just the name, runtime and image. Backend, limits, mounts, labels and extra variables
// keep their defaults, and tests that need them set them afterwards.
ContainerWorkerSpec workerSpec(QString name, QString image)
{
    ContainerWorkerSpec spec;
    spec.name = std::move(name);
    spec.runtime = QStringLiteral("claude");
    spec.image = std::move(image);
    return spec;
}

TEST(ContainerRuntimeProvider, WorkerEnvironmentPutsTheProductsVariablesOverTheExtraOnes)
{
    ContainerWorkerSpec spec = workerSpec(QStringLiteral("w1"), QStringLiteral("img"));
    // One extra variable collides with a product variable that is set, one with the backend, which
    // this spec leaves unset, and one with nothing. QUILLMAR_WORKER_NAME must come out as "w1",
    // not "other", while the other two pass through.
    spec.extraEnvironment = {{QStringLiteral("QUILLMAR_WORKER_NAME"), QStringLiteral("other")},
                             {QStringLiteral("QUILLMAR_BACKEND"), QStringLiteral("kept")},
                             {QStringLiteral("EXTRA"), QStringLiteral("x")}};
    const IngestEndpoint endpoint{QStringLiteral("http://127.0.0.1:7000"), QStringLiteral("tok")};
    const QMap<QString, QString> expected{{QStringLiteral("QUILLMAR_WORKER_NAME"), QStringLiteral("w1")},
                                          {QStringLiteral("QUILLMAR_BACKEND"), QStringLiteral("kept")},
                                          {QStringLiteral("EXTRA"), QStringLiteral("x")},
                                          {QStringLiteral("QUILLMAR_INGEST_URL"), endpoint.url},
                                          {QStringLiteral("QUILLMAR_INGEST_TOKEN"), endpoint.token},
                                          {QStringLiteral("QUILLMAR_RUNTIME"), QStringLiteral("claude")}};
    EXPECT_EQ(ContainerRuntimeProvider::workerEnvironment(spec, endpoint), expected);

    // Once the spec names a backend, that value wins over the extra "kept"; while it was unset,
    // the extra one survived because there was nothing to put over it.
    spec.backend = QStringLiteral("given");
    QMap<QString, QString> replaced = expected;
    replaced[QStringLiteral("QUILLMAR_BACKEND")] = QStringLiteral("given");
    EXPECT_EQ(ContainerRuntimeProvider::workerEnvironment(spec, endpoint), replaced);
}

TEST(ContainerRuntimeProvider, StartWorkerRunsDetachedWithTheSpecsLimitsAndMounts)
{
    // The engine prints the id with a newline; startWorker has to return it trimmed, as "cid".
    ScriptedEngine engine({ok(QStringLiteral("cid\n"))});
    const ContainerRuntimeProvider provider(kDocker, engine.runner());
    ContainerWorkerSpec spec = workerSpec(QStringLiteral("w1"), QStringLiteral("quillmar/agent:1"));
    spec.cpus = 2;
    spec.memory = QStringLiteral("1g");
    spec.mounts = {QStringLiteral("/h:/work")};
    spec.readOnlyMounts = {QStringLiteral("/r:/ro")};
    const IngestEndpoint endpoint{QStringLiteral("http://127.0.0.1:7000"), QStringLiteral("secret-token")};
    EXPECT_EQ(awaitTask(provider.startWorker(spec, endpoint)), QStringLiteral("cid"));
    ASSERT_EQ(engine.calls().size(), 1);
    const Call& call = engine.calls()[0];
    // Within this process's own open-file and process limits.
    const QStringList limits = ContainerSandbox::ulimitArguments(ContainerCommands::docker(), BoxLimits::ofThisProcess());
    // The number of privilege and limit arguments varies with the command set and this process's
    // limits, so positions are calculated from their sizes.
    const qsizetype privileges = ContainerCommands::docker().privilegeFlags.size();
    // The fixed words add up to 15: four up to the name, four for cpus and memory, five from "-v"
    // to "--env-file", then the env file and the image.
    ASSERT_EQ(call.arguments.size(), 15 + limits.size() + privileges);
    // The env file's path is not known beforehand, so it is read from its place: 4 + 4 + 5 fixed
    // words come before it, plus the limits and privileges. It is then put into the expected
    // vector.
    const QString envFile = call.arguments[13 + limits.size() + privileges];
    EXPECT_EQ(call.arguments,
              words({"run", "--detach", "--name", "w1"}) + ContainerCommands::docker().privilegeFlags
                  + words({"--cpus", "2", "--memory", "1g"}) + limits
                  + words({"-v", "/h:/work", "--mount", "type=bind,source=/r,target=/ro,readonly", "--env-file"})
                  + (QStringList{envFile, QStringLiteral("quillmar/agent:1")}));
    // The text was captured during the call, since the file is gone by now. The variables come in
    // key order, which puts INGEST_TOKEN before INGEST_URL.
    EXPECT_EQ(call.envFileText,
              QByteArray("QUILLMAR_INGEST_TOKEN=secret-token\nQUILLMAR_INGEST_URL=http://127.0.0.1:7000\n"
                         "QUILLMAR_RUNTIME=claude\nQUILLMAR_WORKER_NAME=w1\n"));
    // Command lines can be seen in process listings, so the token has to travel in the env file
    // alone, and that file must not outlive the start.
    EXPECT_FALSE(call.arguments.join(u' ').contains(QStringLiteral("secret-token")));
    EXPECT_FALSE(QFile::exists(envFile));
}

TEST(ContainerRuntimeProvider, WithoutAProgramQueriesAreNeutralAndNothingRuns)
{
    // An answer is ready, but the empty call list checked further down proves that nobody asked
    // for it.
    ScriptedEngine engine({ok()});
    const ContainerRuntimeProvider provider({ContainerEngine::docker, std::nullopt}, engine.runner());
    // Operations that must have an effect throw when there is no program, while the queries below
    // answer with an empty or false value.
    EXPECT_EQ(failureOf<ContainerProviderError>(provider.ensureEngineRunning()),
              ContainerProviderError::engineUnavailable());
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  provider.buildImage(QStringLiteral("t"), QStringLiteral("/c"), QStringLiteral("/c/Dockerfile"), 10, kOwner)),
              ContainerProviderError::engineUnavailable());
    EXPECT_EQ(awaitTask(provider.exec(QStringLiteral("w"), {QStringLiteral("true")}, 5)), std::nullopt);
    EXPECT_FALSE(awaitTask(provider.execSucceeds(QStringLiteral("w"), {QStringLiteral("true")}, 5)));
    EXPECT_FALSE(awaitTask(provider.imageExists(QStringLiteral("img"))));
    EXPECT_EQ(awaitTask(provider.runOnce(QStringLiteral("img"), QStringLiteral("w"), std::nullopt, {}, {})), std::nullopt);
    // The two listings differ on purpose: listWorkers turns "could not ask" into an empty list,
    // whereas listWorkersIfAvailable returns no list, so a caller can tell it from an engine
    // without containers.
    EXPECT_EQ(awaitTask(provider.listWorkers(kOwner)), QList<ContainerListEntry>());
    EXPECT_EQ(awaitTask(provider.listWorkersIfAvailable({})), std::nullopt);
    EXPECT_EQ(awaitTask(provider.reclaimStoppedWorkers(kOwner, {})), QStringList());
    awaitTask(provider.pruneImages(kOwner));
    awaitTask(provider.pruneBuilder(kOwner));
    EXPECT_TRUE(engine.calls().isEmpty());

    // A status without an engine gives the same error as an engine without a path.
    const ContainerRuntimeProvider unnamed(ContainerEngineStatus{}, engine.runner());
    EXPECT_EQ(failureOf<ContainerProviderError>(unnamed.ensureEngineRunning()),
              ContainerProviderError::engineUnavailable());

    // The start and stop family goes to the runner, which cannot start an empty path.
    const ContainerRuntimeProvider live({ContainerEngine::docker, std::nullopt}, CommandRunner::live());
    // The error type is the runner's, not the provider's, which shows that stopWorker does not
    // check the path first.
    EXPECT_EQ(failureOf<process::CommandRunnerError>(live.stopWorker(QStringLiteral("w"))),
              process::CommandRunnerError::spawnFailed());
}

TEST(ContainerRuntimeProvider, ReclaimDeletesStoppedContainersOutsideTheKeepSet)
{
    // The engine selects by label, so every listed container is the owner's whatever its
    // image; names no engine would take, and a name listed twice, are acted on once at most.
    const QString list = QStringLiteral("kept\tquillmar/agent:1\texited\n"
                                        "gone\tlocalhost/quillmar/agent:1\texited\n"
                                        "busy\tquillmar/agent:1\trunning\n"
                                        "-rf\tquillmar/agent:1\texited\n"
                                        "gone\tquillmar/agent:1\texited\n"
                                        "stuck\tquillmar/agent:1\texited\n"
                                        "sp ace\tquillmar/agent:1\texited\n");
    // The answers are used in order: the listing, the removal of "gone", and the refused removal
    // of "stuck".
    ScriptedEngine engine({ok(list), ok(), failed(QStringLiteral("Error: in use"))});
    const ContainerRuntimeProvider provider(kDocker, engine.runner());
    // Of seven lines, "kept" is protected, "busy" is running, "-rf" and "sp ace" are not usable
    // names and the second "gone" is a repeat. That leaves "gone" and "stuck" to remove, and the
    // result names just the one whose removal succeeded.
    EXPECT_EQ(awaitTask(provider.reclaimStoppedWorkers(kOwner, {QStringLiteral("kept")})),
              QStringList{QStringLiteral("gone")});
    // One listing and two removals. A fourth call would mean that the repeated name or a rejected
    // one had reached the engine.
    ASSERT_EQ(engine.calls().size(), 3);
    EXPECT_EQ(engine.calls()[0].arguments, ContainerCommands::docker().listArgs + words({"--filter", "label=io.quillmar.owner=D1"}));
    EXPECT_EQ(engine.calls()[0].timeout, 60);
    EXPECT_EQ(engine.calls()[1].arguments, words({"rm", "-f", "gone"}));
    EXPECT_EQ(engine.calls()[2].arguments, words({"rm", "-f", "stuck"}));
    EXPECT_EQ(engine.calls()[2].timeout, 120);

    // A listing that fails and one that brings no result are treated alike: nothing is listed, and
    // reclaiming stops without removing anything or throwing.
    for (const std::optional<CommandResult>& answer : {std::optional(failed(QStringLiteral("boom"))),
                                                       std::optional<CommandResult>()}) {
        ScriptedEngine broken({answer});
        const ContainerRuntimeProvider failing(kDocker, broken.runner());
        EXPECT_EQ(awaitTask(failing.listWorkers({})), QList<ContainerListEntry>());
        EXPECT_EQ(awaitTask(failing.listWorkersIfAvailable(kOwner)), std::nullopt);
        EXPECT_EQ(awaitTask(failing.reclaimStoppedWorkers(kOwner, {})), QStringList());
    }

    // Labels the engine would misread, and an engine that cannot select by label, list nothing.
    ScriptedEngine unasked({ok(list)});
    const ContainerRuntimeProvider apple(kApple, unasked.runner());
    EXPECT_EQ(awaitTask(apple.listWorkersIfAvailable(kOwner)), std::nullopt);
    EXPECT_EQ(awaitTask(apple.reclaimStoppedWorkers(kOwner, {})), QStringList());
    // A key containing "=" would make "label=a=b=c" ambiguous, since the engine could split it
    // after "a". It is refused before a command is run.
    EXPECT_EQ(awaitTask(provider.listWorkersIfAvailable({{QStringLiteral("a=b"), QStringLiteral("c")}})), std::nullopt);
    EXPECT_TRUE(unasked.calls().isEmpty());
    // Still the three calls from the first part, so the refused label sent nothing to the Docker
    // engine either.
    EXPECT_EQ(engine.calls().size(), 3);
}

TEST(ContainerRuntimeProvider, ExecBuildPruneAndHealthReadTheEnginesAnswers)
{
    // The answers are a success, a command that fails and no result at all. They map to trimmed
    // output, no value and false.
    ScriptedEngine exec({ok(QStringLiteral("/work/dir\n")), failed(QString()), std::nullopt});
    const ContainerRuntimeProvider provider(kDocker, exec.runner());
    EXPECT_EQ(awaitTask(provider.exec(QStringLiteral("w"), {QStringLiteral("pwd")}, 7)), QStringLiteral("/work/dir"));
    EXPECT_EQ(awaitTask(provider.exec(QStringLiteral("w"), {QStringLiteral("false")}, 7)), std::nullopt);
    EXPECT_FALSE(awaitTask(provider.execSucceeds(QStringLiteral("w"), {QStringLiteral("true")}, 7)));
    EXPECT_EQ(exec.calls()[0].arguments, words({"exec", "w", "pwd"}));
    EXPECT_EQ(exec.calls()[0].timeout, 7);
    // A name that would be read as an option never reaches the engine.
    EXPECT_EQ(awaitTask(provider.exec(QStringLiteral("--privileged"), {QStringLiteral("sh")}, 7)), std::nullopt);
    // The count stays at three after a fourth exec, so the option-like name was stopped before the
    // runner.
    EXPECT_EQ(exec.calls().size(), 3);

    // The engine's error line is the message, not the warnings after it.
    const QString buildError = QStringLiteral("STEP 1/2: FROM base\nError: unknown instruction: BOGUS\n"
                                              "WARN[0000] Failed to decode the keys [\"storage.options\"]\n");
    ScriptedEngine build({failed(buildError)});
    // The engine's own builder, as Docker's builds go where their steps run in a holder.
    ContainerCommands ownBuilder = ContainerCommands::docker();
    // With this switched off the build goes straight to the engine, which is why a plain "build"
    // vector is expected below.
    ownBuilder.buildsInHolder = false;
    const ContainerRuntimeProvider builder(kDocker, build.runner(), ownBuilder);
    const auto buildFailure = failureOf<ContainerProviderError>(builder.buildImage(
        QStringLiteral("quillmar/agent:2"), QStringLiteral("/ctx"), QStringLiteral("/ctx/Dockerfile"), 600, kOwner));
    // The error keeps the engine's whole stderr and equality compares it; the shorter text for
    // display is worked out by message().
    EXPECT_EQ(buildFailure, ContainerProviderError::engineStartFailed(buildError));
    ASSERT_TRUE(buildFailure.has_value());
    // From the three kinds of line, message() picks the one that starts with "Error: " and drops
    // that prefix, so neither the STEP line nor the later warning is shown.
    EXPECT_EQ(buildFailure->message(), QStringLiteral("unknown instruction: BOGUS"));
    EXPECT_EQ(build.calls()[0].arguments, words({"build", "-f", "/ctx/Dockerfile", "-t", "quillmar/agent:2", "--label",
                                                 "io.quillmar.owner=D1", "/ctx"}));
    EXPECT_EQ(build.calls()[0].timeout, 600);
    // Each tuple breaks one rule: a relative context, a relative Dockerfile, a tag that looks like
    // an option, and an empty tag.
    for (const auto& [tag, context, dockerfile] :
         {std::tuple("t", "ctx", "/ctx/Dockerfile"), std::tuple("t", "/ctx", "Dockerfile"),
          std::tuple("--push", "/ctx", "/ctx/Dockerfile"), std::tuple("", "/ctx", "/ctx/Dockerfile")}) {
        const auto failure = failureOf<ContainerProviderError>(builder.buildImage(
            QString::fromUtf8(tag), QString::fromUtf8(context), QString::fromUtf8(dockerfile), 600, kOwner));
        ASSERT_TRUE(failure.has_value()) << tag << " " << context << " " << dockerfile;
        EXPECT_EQ(failure->code(), ContainerProviderErrorCode::engineStartFailed);
    }
    // A key with "=" would move the border between key and value, and a value with a line break is
    // not accepted either. Both must raise an error.
    for (const ContainerLabels& labels : {ContainerLabels{{QStringLiteral("k=v"), QStringLiteral("x")}},
                                          ContainerLabels{{QStringLiteral("k"), QStringLiteral("x\ny")}}}) {
        EXPECT_TRUE(failureOf<ContainerProviderError>(builder.buildImage(QStringLiteral("t"), QStringLiteral("/ctx"),
                                                                         QStringLiteral("/ctx/Dockerfile"), 600, labels))
                        .has_value());
    }
    // Just the first, valid build got to the engine; the refused tags, paths and labels were
    // turned down beforehand.
    EXPECT_EQ(build.calls().size(), 1);

    // Only what carries the owner's label is pruned: no selection, or no way to select, prunes nothing.
    ScriptedEngine prune({std::nullopt});
    const ContainerRuntimeProvider pruner(kDocker, prune.runner());
    // The engine gives no result here, yet the call completes without an exception: pruning is an
    // attempt whose failure is not reported to the caller.
    awaitTask(pruner.pruneImages(kOwner));
    awaitTask(pruner.pruneBuilder(kOwner));
    ASSERT_EQ(prune.calls().size(), 2);
    EXPECT_EQ(prune.calls()[0].arguments, words({"image", "prune", "-f", "--filter", "label=io.quillmar.owner=D1"}));
    EXPECT_EQ(prune.calls()[0].timeout, 300);
    EXPECT_EQ(prune.calls()[1].arguments, words({"builder", "prune", "-f", "--filter", "label=io.quillmar.owner=D1"}));
    EXPECT_EQ(prune.calls()[1].timeout, 120);
    // With no labels there would be no filter, and the prune would take in images and build cache
    // of other owners. Both calls therefore do nothing and the count stays at two.
    awaitTask(pruner.pruneImages({}));
    awaitTask(pruner.pruneBuilder({}));
    EXPECT_EQ(prune.calls().size(), 2);
    ScriptedEngine applePrune({std::nullopt});
    const ContainerRuntimeProvider applePruner(kApple, applePrune.runner());
    // Apple Container cannot select by label here, so even a proper owner label leads to no prune
    // command.
    awaitTask(applePruner.pruneImages(kOwner));
    awaitTask(applePruner.pruneBuilder(kOwner));
    EXPECT_TRUE(applePrune.calls().isEmpty());

    // Offline needs an answer from the engine: a stopped state or a failed inspect. Empty output
    // or no result says nothing about the container, so health is unknown and not offline.
    const struct {
        std::optional<CommandResult> inspect;
        RuntimeHealth health;
    } cases[] = {
        {ok(QStringLiteral(R"([{"State":{"Status":"running","Running":true}}])")), RuntimeHealth::healthy},
        {ok(QStringLiteral(R"([{"State":{"Status":"exited","Running":false}}])")), RuntimeHealth::offline},
        {failed(QStringLiteral("no such container")), RuntimeHealth::offline},
        {ok(QString()), RuntimeHealth::unknown},
        {std::nullopt, RuntimeHealth::unknown},
    };
    for (const auto& c : cases) {
        ScriptedEngine inspect({c.inspect});
        // The temporary provider lives until the end of the full expression, and awaitTask
        // finishes the task within it, so the coroutine does not outlast the object.
        EXPECT_EQ(awaitTask(ContainerRuntimeProvider(kDocker, inspect.runner()).workerHealth(QStringLiteral("w"))),
                  c.health);
        EXPECT_EQ(inspect.calls()[0].arguments, words({"inspect", "w"}));
    }
}

// Fake engine programs run by the live runner: they note their arguments in "calls" and
// answer from the script's body.
class FakeEngine {
public:
    // Writes the script into its own temporary folder. If the file cannot be opened the
    // constructor simply returns, and there is then no program at path() for the runner to start.
    explicit FakeEngine(const char* body)
    {
        m_path = m_dir.filePath(QStringLiteral("engine"));
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The call is logged before the body runs, so the body can search $log for earlier calls,
        // and its own is already in there. All arguments of a call are joined by spaces into one
        // line.
        file.write(QByteArray("#!/bin/sh\nlog=\"$(dirname \"$0\")/calls\"\necho \"$*\" >> \"$log\"\n") + body + "\n");
        // The file must be closed before it is run, because Linux refuses to execute a file that
        // is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    const QString& path() const { return m_path; }

    // Returns one entry for each run, oldest first. Before the first run there is no log file, and
    // the list is empty.
    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    // Removes the script and its log on destruction, so the object has to outlive each provider
    // call that uses its path.
    QTemporaryDir m_dir;
    QString m_path;
};

TEST(ContainerRuntimeProvider, EnsureEngineRunningStartsOnlyAppleContainer)
{
    // "info" fails and everything else would succeed. A provider that tried to start Colima would
    // show up as a second entry in the call log; instead it raises an error asking the user to
    // start it.
    FakeEngine colima("[ \"$1\" = info ] && exit 1; exit 0");
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  ContainerRuntimeProvider({ContainerEngine::colima, colima.path()}, CommandRunner::live())
                      .ensureEngineRunning()),
              ContainerProviderError::engineStartFailed(QStringLiteral(u"Colima isn't running \u2014 start it, then try again.")));
    EXPECT_EQ(colima.calls(), QStringList{QStringLiteral("info")});

    // A Docker engine that answers is accepted as running, with no failure.
    FakeEngine docker("exit 0");
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  ContainerRuntimeProvider({ContainerEngine::docker, docker.path()}, CommandRunner::live())
                      .ensureEngineRunning()),
              std::nullopt);

    // Status says stopped until a start has been noted.
    const char* startable = "case \"$*\" in\n"
                            "'system status') grep -q 'system start' \"$log\" && echo running || echo stopped ;;\n"
                            "'system start') exit 0 ;;\n"
                            "esac";
    // Traced: the first status finds no "system start" in the log and prints "stopped", then the
    // start is logged and exits with 0.
    FakeEngine apple(startable);
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  ContainerRuntimeProvider({ContainerEngine::appleContainer, apple.path()}, CommandRunner::live())
                      .ensureEngineRunning()),
              std::nullopt);
    // A start that succeeds is taken at its word: there is no second status call.
    EXPECT_EQ(apple.calls(), words({"system status", "system start"}));

    // The start reports a failure, yet the second look finds the engine running.
    FakeEngine slow("case \"$*\" in\n"
                    "'system status') grep -q 'system start' \"$log\" && echo running || echo 'not running' ;;\n"
                    "'system start') echo '  timed out waiting  ' >&2; exit 1 ;;\n"
                    "esac");
    // The first answer is "not running", which contains the word "running". It has to be read as
    // stopped, or the start would not follow.
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  ContainerRuntimeProvider({ContainerEngine::appleContainer, slow.path()}, CommandRunner::live())
                      .ensureEngineRunning()),
              std::nullopt);
    // The third call is what saves this case: after a failed start the status is asked again, and
    // "running" overrides the start's error.
    EXPECT_EQ(slow.calls(), words({"system status", "system start", "system status"}));

    FakeEngine dead("case \"$*\" in\n"
                    "'system status') echo stopped ;;\n"
                    "'system start') echo '  cannot start the service  ' >&2; exit 1 ;;\n"
                    "esac");
    // The second look still says "stopped", so the start's error is reported, with the blanks
    // around its stderr text trimmed.
    EXPECT_EQ(failureOf<ContainerProviderError>(
                  ContainerRuntimeProvider({ContainerEngine::appleContainer, dead.path()}, CommandRunner::live())
                      .ensureEngineRunning()),
              ContainerProviderError::engineStartFailed(QStringLiteral("cannot start the service")));
}

// ---------------------------------------------------------------------------------------
// Real Podman, with images made here from busybox and nothing pulled.

struct Recorded {
    QStringList arguments;
    // Empty until the run returns, and it stays empty if the run ends in an exception.
    std::optional<CommandResult> result;
};

// The live runner, noting every vector and its result.
CommandRunner recordingRunner(std::shared_ptr<QList<Recorded>> log, std::shared_ptr<std::mutex> lock)
{
    // The outer lambda captures the log and the lock but is not a coroutine itself. It passes them
    // as parameters to an inner coroutine without captures, whose frame then holds its own copies;
    // a capturing coroutine would depend on the closure still existing after a suspension.
    return CommandRunner([log, lock](QString executable, QStringList arguments, double timeout,
                                     async::CancellationToken cancellation) -> QCoro::Task<CommandResult> {
        return [](std::shared_ptr<QList<Recorded>> log, std::shared_ptr<std::mutex> lock, QString executable,
                  QStringList arguments, double timeout,
                  async::CancellationToken cancellation) -> QCoro::Task<CommandResult> {
            qsizetype index = 0;
            {
                // The lock covers the append and the index together and is released before the
                // co_await, so it is not held while the program runs. An index is kept instead of
                // a reference, because another append can move the list's elements.
                const std::lock_guard guard(*lock);
                log->append({arguments, std::nullopt});
                index = log->size() - 1;
            }
            const CommandResult result = co_await CommandRunner::live().run(executable, arguments, timeout, cancellation);
            {
                const std::lock_guard guard(*lock);
                (*log)[index].result = result;
            }
            co_return result;
        }(log, lock, std::move(executable), std::move(arguments), timeout, std::move(cancellation));
    });
}

// Gives each test a provider that runs real Podman under the Docker engine case, together with the
// log of the commands it issued.
class PodmanProviderTest : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // A skip or fatal failure in the base SetUp() returns from that function alone, so it has
        // to be checked here before its Podman path is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_log = std::make_shared<QList<Recorded>>();
        m_provider.emplace(ContainerEngineStatus{ContainerEngine::docker, m_podman},
                           recordingRunner(m_log, std::make_shared<std::mutex>()));
    }

    QString name(const char* suffix) const { return m_run + u'-' + QLatin1String(suffix); }
    // The run's own owner label, and with it the kind.
    ContainerLabels owner() const { return {{QStringLiteral("io.quillmar.owner"), m_run}}; }
    // Inserts the kind beside the owner label. Selecting by owner() therefore matches workers and
    // images alike, while inspecting an object shows which of them it is.
    ContainerLabels owned(const char* kind) const
    {
        ContainerLabels labels = owner();
        labels.insert(QStringLiteral("io.quillmar.kind"), QString::fromUtf8(kind));
        return labels;
    }
    ContainerWorkerSpec ownedSpec(const char* suffix) const
    {
        ContainerWorkerSpec spec = workerSpec(name(suffix), m_image);
        spec.labels = owned("worker");
        return spec;
    }
    // The owner and kind labels `podman inspect` reports for a container or an image.
    QString labelsOf(const QString& object) const
    {
        // The template prints both labels with a space between them, so a worker of this run reads
        // as the run's name followed by " worker".
        return podmanOutput({QStringLiteral("inspect"), QStringLiteral("--format"),
                             QStringLiteral(R"({{index .Config.Labels "io.quillmar.owner"}} {{index .Config.Labels "io.quillmar.kind"}})"),
                             object})
            .second.trimmed();
    }

    // Waits, a bounded time, for the container to be gone.
    bool becomesAbsent(const QString& container) const
    {
        // Up to 150 looks with 200 ms after each, so 30 seconds of pauses plus the time the state
        // queries take.
        for (int i = 0; i < 150; ++i) {
            if (awaitLong(m_provider->sandbox.state(container)) == ContainerLifecycleState::absent)
                return true;
            pause(200ms);
        }
        return false;
    }

    // Shared with the recording runner inside the provider, so the log can be read after each
    // awaited call.
    std::shared_ptr<QList<Recorded>> m_log;
    // Optional because it can be built only once SetUp() knows the Podman path. Tests may
    // dereference it directly, since GoogleTest does not run the body after a skipped or fatally
    // failed SetUp().
    std::optional<ContainerRuntimeProvider> m_provider;
};

TEST_F(PodmanProviderTest, WorkerStartsWithItsVariablesStopsResumesAndIsRemoved)
{
    const ContainerRuntimeProvider& provider = *m_provider;
    awaitLong(provider.ensureEngineRunning());

    ContainerWorkerSpec spec = ownedSpec("w");
    // One extra variable that has to survive, as the spec sets no backend, and one that has to
    // lose to the worker's real name.
    spec.extraEnvironment = {{QStringLiteral("QUILLMAR_BACKEND"), QStringLiteral("kept-backend")},
                             {QStringLiteral("QUILLMAR_WORKER_NAME"), QStringLiteral("not-this")}};
    // A random token cannot turn up in the recorded arguments by chance, so finding it there later
    // would be a real leak.
    const QString token = QStringLiteral("tok-") + QUuid::createUuid().toString(QUuid::Id128);
    const IngestEndpoint endpoint{QStringLiteral("http://10.0.2.2:7000/ingest"), token};
    const QString started = awaitLong(provider.startWorker(spec, endpoint));
    EXPECT_FALSE(started.isEmpty());
    EXPECT_EQ(labelsOf(spec.name), m_run + u" worker"_s);

    // Read back from inside the running container, which covers the whole way from the spec
    // through the env file to the process environment.
    const struct {
        const char* variable;
        QString value;
    } seen[] = {
        {"QUILLMAR_INGEST_TOKEN", token},
        {"QUILLMAR_INGEST_URL", endpoint.url},
        {"QUILLMAR_WORKER_NAME", spec.name},
        {"QUILLMAR_RUNTIME", QStringLiteral("claude")},
        {"QUILLMAR_BACKEND", QStringLiteral("kept-backend")},
    };
    for (const auto& s : seen) {
        // This busybox has no printenv applet: the shell prints the variable.
        const QStringList print{QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("echo \"$") + QLatin1String(s.variable) + QStringLiteral("\"")};
        EXPECT_EQ(awaitLong(provider.exec(spec.name, print, 30)), s.value)
            << s.variable;
    }
    // "false" runs and exits with a failure, which exec reports as no value; a command that
    // succeeds without output would give an empty string.
    EXPECT_EQ(awaitLong(provider.exec(spec.name, {QStringLiteral("false")}, 30)), std::nullopt);
    EXPECT_TRUE(awaitLong(provider.execSucceeds(spec.name, {QStringLiteral("true")}, 30)));
    EXPECT_EQ(awaitLong(provider.workerHealth(spec.name)), RuntimeHealth::healthy);

    awaitLong(provider.stopWorker(spec.name));
    EXPECT_EQ(awaitLong(provider.workerHealth(spec.name)), RuntimeHealth::offline);
    // A stopped worker is still listed, as "stopped", because stopping keeps the container; that
    // is what lets resumeWorker bring the same one back.
    EXPECT_EQ(awaitLong(provider.listWorkers(owner())), (QList<ContainerListEntry>{{spec.name, QStringLiteral("stopped")}}));
    awaitLong(provider.resumeWorker(spec.name));
    EXPECT_EQ(awaitLong(provider.workerHealth(spec.name)), RuntimeHealth::healthy);
    EXPECT_EQ(awaitLong(provider.listWorkers(owner())), (QList<ContainerListEntry>{{spec.name, QStringLiteral("running")}}));

    awaitLong(provider.removeWorker(spec.name));
    EXPECT_EQ(awaitLong(provider.sandbox.state(spec.name)), ContainerLifecycleState::absent);
    // For a removed container the inspect fails, so its health is offline, the same as for a
    // stopped one. Only the sandbox state tells absent from stopped.
    EXPECT_EQ(awaitLong(provider.workerHealth(spec.name)), RuntimeHealth::offline);
    // Stopping a container that is gone is an error, and it arrives as ContainerError instead of
    // the provider's own error type.
    const auto missing = failureOf<ContainerError>(provider.stopWorker(spec.name));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->message().startsWith(QStringLiteral("container stop failed: "))) << missing->message().toStdString();

    // Goes through every command of the whole cycle, not just the start: none may carry the token,
    // and each env file that was passed must be deleted by now.
    for (const Recorded& run : *m_log) {
        EXPECT_FALSE(run.arguments.join(u' ').contains(token));
        const qsizetype flag = run.arguments.indexOf(QStringLiteral("--env-file"));
        if (flag >= 0) {
            EXPECT_FALSE(QFile::exists(run.arguments.value(flag + 1)));
        }
    }
}

TEST_F(PodmanProviderTest, RunOnceReturnsTheOutputAndTheContainerIsRemovedAfterwards)
{
    const ContainerRuntimeProvider& provider = *m_provider;
    const QString hello = name("hello");
    EXPECT_EQ(awaitLong(provider.runOnce(m_image, hello, std::nullopt, {QStringLiteral("echo"), QStringLiteral("hello")}, {})),
              QStringLiteral("hello"));
    // The output can be back before the engine has finished removing the container, so its absence
    // is waited for instead of checked once.
    EXPECT_TRUE(becomesAbsent(hello));

    const QString failing = name("failing");
    // A command that fails gives no output value, but its container has to disappear just the
    // same.
    EXPECT_EQ(awaitLong(provider.runOnce(m_image, failing, std::nullopt, {QStringLiteral("false")}, {})), std::nullopt);
    EXPECT_TRUE(becomesAbsent(failing));

    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    const QString entry = name("entry");
    // The entry point is replaced by the shell and the remaining words become its arguments. The
    // echo goes to the mounted folder, so "/" from pwd is the only output returned.
    EXPECT_EQ(awaitLong(provider.runOnce(m_image, entry, QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QStringLiteral("echo out > /shared/f; pwd")},
                                         {shared.path() + QStringLiteral(":/shared")})),
              QStringLiteral("/"));
    EXPECT_TRUE(becomesAbsent(entry));
    QFile written(shared.filePath(QStringLiteral("f")));
    // Reading the file on the host proves that the mount was writable and led to the given folder.
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("out\n"));
}

TEST_F(PodmanProviderTest, ReclaimDeletesOnlyStoppedContainersOutsideTheKeepSet)
{
    const ContainerRuntimeProvider& provider = *m_provider;
    const IngestEndpoint endpoint{QStringLiteral("http://127.0.0.1:1"), QStringLiteral("t")};
    // Each container covers one reason: "kept" is in the keep set, "busy" goes on running, and
    // "gone" is the single one that may be deleted.
    for (const char* suffix : {"kept", "gone", "busy"})
        awaitLong(provider.startWorker(ownedSpec(suffix), endpoint));
    // Of the same image, but not labelled as the owner's.
    awaitLong(provider.startWorker(workerSpec(name("users"), m_image), endpoint));
    for (const char* suffix : {"kept", "gone", "users"})
        awaitLong(provider.stopWorker(name(suffix)));

    // "users" is stopped too and has the same image, but lacks the owner label, so it must not be
    // in the result.
    EXPECT_EQ(awaitLong(provider.reclaimStoppedWorkers(owner(), {name("kept")})), QStringList{name("gone")});
    EXPECT_EQ(awaitLong(provider.sandbox.state(name("gone"))), ContainerLifecycleState::absent);
    EXPECT_EQ(awaitLong(provider.sandbox.state(name("kept"))), ContainerLifecycleState::stopped);
    EXPECT_EQ(awaitLong(provider.sandbox.state(name("busy"))), ContainerLifecycleState::running);
    EXPECT_EQ(awaitLong(provider.sandbox.state(name("users"))), ContainerLifecycleState::stopped);

    // The census's listing: every container, labelled or not.
    const std::optional<QList<ContainerListEntry>> everything = awaitLong(provider.listWorkersIfAvailable({}));
    ASSERT_TRUE(everything.has_value());
    // Checks for membership and not for the whole list, since an unfiltered listing may include
    // containers that this test did not create.
    EXPECT_TRUE(everything->contains(ContainerListEntry{name("busy"), QStringLiteral("running")}));
    EXPECT_TRUE(everything->contains(ContainerListEntry{name("users"), QStringLiteral("stopped")}));
}

TEST_F(PodmanProviderTest, ImagesAreCheckedBuiltAndPruned)
{
    const ContainerRuntimeProvider& provider = *m_provider;
    EXPECT_TRUE(awaitLong(provider.imageExists(m_image)));
    const QString built = m_image + QStringLiteral("-built");
    EXPECT_FALSE(awaitLong(provider.imageExists(built)));

    QTemporaryDir context;
    ASSERT_TRUE(context.isValid());
    const QString dockerfile = context.filePath(QStringLiteral("Dockerfile"));
    // Truncating lets one Dockerfile be rewritten for each build. The ASSERT inside leaves the
    // lambda only, so a failed write is recorded but the test body goes on.
    const auto writeDockerfile = [&dockerfile](const QByteArray& text) {
        QFile file(dockerfile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // A build that downloads nothing goes without any network; its steps hold only the
    // capabilities every box keeps (CHOWN, DAC_OVERRIDE, FOWNER, FSETID, SETGID, SETUID), not
    // Podman's own set.
    writeDockerfile("FROM " + m_image.toUtf8() + "\nENV BUILT=1\nRUN cat /proc/self/status\n");
    awaitLong(provider.buildImage(built, context.path(), dockerfile, 120, owned("image"), true));
    ASSERT_FALSE(m_log->isEmpty());
    // The build has to be the last command recorded, as this and the next checks read its
    // arguments and output from the end of the log.
    EXPECT_TRUE(m_log->last().arguments.join(u' ').contains(u" --network none "_s))
        << m_log->last().arguments.join(u' ').toStdString();
    ASSERT_TRUE(m_log->last().result.has_value());
    // The RUN step prints its own status into the build output. The mask 0xdb has bits 0, 1, 3, 4,
    // 6 and 7 set, which are exactly the six capabilities listed above; one more or one less would
    // change the number.
    EXPECT_TRUE(m_log->last().result->stdout.contains(u"CapEff:\t00000000000000db"_s)) << m_log->last().result->stdout.toStdString();
    EXPECT_TRUE(awaitLong(provider.imageExists(built)));
    EXPECT_EQ(labelsOf(built), m_run + u" image"_s);
    // The id is noted while the tag still points to this image; after the next successful build it
    // is the only way to recognise it.
    const QString labelledFirst = podmanOutput({u"image"_s, u"inspect"_s, u"--format"_s, u"{{.Id}}"_s, built}).second.trimmed();

    writeDockerfile("FROM " + m_image.toUtf8() + "\nBOGUS nothing\n");
    const auto failure =
        failureOf<ContainerProviderError>(provider.buildImage(built, context.path(), dockerfile, 120, owned("image")));
    ASSERT_TRUE(failure.has_value());
    ASSERT_FALSE(m_log->isEmpty());
    // Refers to an element inside the log, so it should be used before the next recorded run,
    // which may move the elements.
    const Recorded& build = m_log->last();
    ASSERT_EQ(build.arguments.value(0), QStringLiteral("build"));
    ASSERT_TRUE(build.result.has_value());
    EXPECT_NE(build.result->stderr, QString());
    // The provider's error must hold the stderr of this very run, unchanged.
    EXPECT_EQ(*failure, ContainerProviderError::engineStartFailed(build.result->stderr));

    // Two dangling images: the owner's first build, replaced under its tag, and a user's.
    writeDockerfile("FROM " + m_image.toUtf8() + "\nENV BUILT=2\n");
    // The changed ENV value makes a different image. It takes over the tag, and the first build is
    // left without one.
    awaitLong(provider.buildImage(built, context.path(), dockerfile, 120, owned("image")));
    const QString users = m_image + u"-users"_s;
    // Built by calling podman directly and without labels. The second round takes the tag from the
    // first, which leaves one dangling image that is not the owner's.
    for (const char* value : {"1", "2"}) {
        writeDockerfile("FROM " + m_image.toUtf8() + "\nENV USERS=" + value + "\n");
        ASSERT_EQ(podman({u"build"_s, u"-f"_s, dockerfile, u"-t"_s, users, context.path()}, 120000).first, 0);
    }
    const QString dangling = podmanOutput({u"images"_s, u"--quiet"_s, u"--no-trunc"_s, u"--filter"_s, u"dangling=true"_s}).second;
    // Fixes the starting point, so that one image left afterwards means one was removed. It also
    // requires that the store holds no other dangling images.
    ASSERT_EQ(dangling.split(u'\n', Qt::SkipEmptyParts).size(), 2) << dangling.toStdString();
    ASSERT_TRUE(dangling.contains(labelledFirst));

    awaitLong(provider.pruneImages(owner()));
    awaitLong(provider.pruneBuilder(owner()));
    EXPECT_TRUE(awaitLong(provider.imageExists(m_image)));
    // The current build carries the owner's label as well, but it is still tagged, so the prune
    // has to leave it.
    EXPECT_TRUE(awaitLong(provider.imageExists(built)));
    const QString left = podmanOutput({u"images"_s, u"--quiet"_s, u"--no-trunc"_s, u"--filter"_s, u"dangling=true"_s}).second;
    // One dangling image remains, and since it is not the owner's first build it must be the
    // user's.
    EXPECT_EQ(left.split(u'\n', Qt::SkipEmptyParts).size(), 1) << left.toStdString();
    EXPECT_FALSE(left.contains(labelledFirst));
    // This tag was created outside the provider and without the owner label, so the test removes
    // it itself.
    podman({u"rmi"_s, u"--force"_s, users}, 60000);
}

} // namespace provider_tests
