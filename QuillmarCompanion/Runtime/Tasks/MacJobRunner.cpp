/*
 * Carries out a job in three steps, staging, running and collecting, and reports trouble as a
 * sentence in outcome.failure. While the command runs, its output chunks gather in LineState,
 * which the reading loop shares with handleLine(): the loop cuts whole lines, and handleLine()
 * sends tool lines to onProgress and adds the rest to the log. JobFolder's destructor clears the
 * disk at whichever co_return ends the run. Outputs are copied back after the command has ended
 * without an error, so a failed command leaves the session's outbox untouched.
 */
#include "QuillmarCompanion/Runtime/Tasks/MacJobRunner.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Automation/AutomationProcessRunner.h"
#include "adapters/Deterministic/DeterministicAdapter.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QUuid>

#include <cstdio>
#include <exception>

namespace quillmar::runtime {

namespace {

using ToolLine = deterministic::DeterministicAdapter::ToolLine;

QString couldNotStage(const QString& name)
{
    return u"Couldn't read " + name + u" to stage for the run.";
}

QString neverProduced(const QString& name)
{
    return u"The run finished but " + name + u" was never produced.";
}

// The job folder, removed with everything in it when the run ends (links are removed, never
// followed).
struct JobFolder {
    QString path;
    ~JobFolder()
    {
        // The path is still empty when privateTemporaryFolder() throws. QDir takes an empty path
        // as the current directory, so without this test the removal would hit the working
        // directory.
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// Written to a fresh file beside `target` and renamed over it, so a link standing at the
// name is replaced, never written through.
bool replaceFile(const QString& target, const QByteArray& bytes)
{
    // Made in the target's own folder because rename() works within one file system only. Until
    // the rename succeeds the file stays auto-removed, so the early returns leave no stray copy.
    QTemporaryFile file(target + u".XXXXXX");
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    file.close();
    // std::rename replaces an existing target in one step on POSIX, where QFile::rename would
    // refuse.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

// The run's lines: the pending partial line, the log and the time-out seen.
struct LineState {
    QString pending;
    QString log;
    bool timedOut = false;
};

// A stage gives a fraction and, when its label is not empty, a note. A metric gives a note alone:
// key "rows" with value "120" becomes "rows 120". Other tool lines are dropped, reaching neither
// the progress nor the log.
QCoro::Task<void> handleLine(const QString& line, LineState& state, const MacJobRequest& request)
{
    if (const std::optional<ToolLine> tool = ToolLine::parse(line)) {
        // Named before the await: a temporary inside a co_await expression may not outlive it.
        std::optional<double> fraction;
        std::optional<QString> note;
        if (const auto* stage = tool->as<ToolLine::Stage>()) {
            fraction = stage->percent;
            if (!stage->label.isEmpty())
                note = stage->label;
        } else if (const auto* metric = tool->as<ToolLine::Metric>()) {
            note = metric->key + u' ' + metric->value;
        } else {
            co_return;
        }
        if (request.onProgress)
            co_await request.onProgress(fraction, note);
        co_return;
    }
    // Remembered for run(), which uses it to tell a time-out from an ordinary non-zero exit. The
    // line still goes into the log.
    if (line.contains(u"stopping (timeout)"))
        state.timedOut = true;
    state.log += line + u'\n';
}

} // namespace

bool MacJobRunner::isPlainName(const QString& name)
{
    // Names are joined to folder paths, so "/" or ".." could lead out of the folder, and a NUL
    // would cut the name short in the system's file calls.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

QCoro::Task<JobRunOutcome> MacJobRunner::run(workspaces::SessionWorkspace workspace, MacJobRequest request)
{
    JobRunOutcome outcome;
    // Declared before the first early return, so that its destructor covers them all.
    JobFolder job;
    // Staging: nothing of the session is touched.
    try {
        // A fresh UUID keeps runs from sharing a folder.
        job.path = paths::privateTemporaryFolder() + u"/quillmar-mac-jobs/"
                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    } catch (const std::exception& error) {
        outcome.failure = messageOf(error);
        co_return outcome;
    }
    const QDir jobDir(job.path);
    if (!QDir().mkpath(jobDir.filePath(QStringLiteral("inbox"))) || !QDir().mkpath(jobDir.filePath(QStringLiteral("outbox")))) {
        outcome.failure = u"Couldn't create the job folder " + job.path + u'.';
        co_return outcome;
    }
    qint64 staged = 0;
    for (const QString& name : std::as_const(request.inputs)) {
        // The name is checked before any path is built from it, so "../notes" is reported as
        // unreadable without a disk access.
        const std::optional<QByteArray> bytes =
            isPlainName(name) ? paths::readRegularFile(workspace.inboxFolder() + u'/' + name) : std::nullopt;
        if (!bytes) {
            outcome.failure = couldNotStage(name);
            co_return outcome;
        }
        staged += bytes->size();
        // The limit is for the sum, tested before the file is written. It is 25 MiB: inputs of
        // 13,000,000 and 13,000,000 bytes pass, and a third of 300,000 brings the total to
        // 26,300,000 and ends the run.
        if (staged > kInputLimit) {
            outcome.failure = QStringLiteral("This job's inputs are too large to run.");
            co_return outcome;
        }
        QFile file(jobDir.filePath(u"inbox/" + name));
        // NewOnly refuses an existing file, so a name listed twice fails here instead of being
        // overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(*bytes) != bytes->size()) {
            outcome.failure = file.errorString();
            co_return outcome;
        }
    }

    // Running.
    const automation::AutomationProcessRunner runner;
    // Awaited before stream() is called, so the caller holds the runner, and with it the means to
    // cancel, by the time the command starts.
    if (request.onLaunch)
        co_await request.onLaunch(runner);
    LineState lines;
    try {
        // env looks the first argument up in PATH, so a job can name a bare command. A command
        // that isn't found surfaces as exit 127 through the non-zero branch below.
        async::Stream<QString> output = runner.stream({.executable = QStringLiteral("/usr/bin/env"),
                                                       .arguments = request.arguments,
                                                       .workingDirectory = job.path,
                                                       .environment = std::nullopt,
                                                       .timeLimit = request.timeout});
        while (std::optional<QString> chunk = co_await output.next()) {
            // A chunk may end anywhere in a line. "ab\ncd" followed by "ef\n" yields the lines
            // "ab" and "cdef", with "cd" waiting in pending between the two.
            lines.pending += *chunk;
            qsizetype end = 0;
            while ((end = lines.pending.indexOf(u'\n')) >= 0) {
                const QString line = lines.pending.left(end);
                lines.pending.remove(0, end + 1);
                co_await handleLine(line, lines, request);
            }
        }
        // Output that ends without a newline still leaves a last line to handle.
        if (!lines.pending.isEmpty())
            co_await handleLine(std::exchange(lines.pending, QString()), lines, request);
    } catch (const async::AsyncError& error) {
        // The lines read before the failure are kept in each handler, so the log shows how far the
        // command got.
        outcome.log = lines.log;
        outcome.failure = error.code() == async::AsyncErrorCode::cancelled ? QStringLiteral("Cancelled.") : error.message();
        co_return outcome;
    } catch (const automation::ProcessError& error) {
        outcome.log = lines.log;
        // Tested ahead of the plain non-zero exit, which would otherwise report a time-out as a
        // bare exit code.
        if (error.code() == automation::ProcessErrorCode::nonZeroExit && lines.timedOut)
            outcome.failure = u"Stopped after " + QString::number(static_cast<qint64>(request.timeout))
                              + u" s without finishing.";
        else if (error.code() == automation::ProcessErrorCode::nonZeroExit)
            outcome.failure = u"exit " + QString::number(error.exitCode()) + u": " + error.standardError().right(500);
        else
            outcome.failure = error.message();
        co_return outcome;
    } catch (const std::exception& error) {
        outcome.log = lines.log;
        outcome.failure = messageOf(error);
        co_return outcome;
    }

    // Collecting: regular files only, no link the command left followed.
    if (!QDir().mkpath(workspace.outboxFolder())) {
        outcome.failure = u"Couldn't create the outbox folder " + workspace.outboxFolder() + u'.';
        co_return outcome;
    }
    outcome.log = lines.log;
    for (const QString& name : std::as_const(request.outputs)) {
        const std::optional<QByteArray> bytes =
            isPlainName(name) ? paths::readRegularFile(jobDir.filePath(u"outbox/" + name)) : std::nullopt;
        // An empty file counts as not produced. Outputs are saved in the order requested, so when
        // the second is missing the first is already in the session's outbox and listed in
        // produced.
        if (!bytes || bytes->isEmpty()) {
            outcome.failure = neverProduced(name);
            co_return outcome;
        }
        if (!replaceFile(workspace.outboxFolder() + u'/' + name, *bytes)) {
            outcome.failure = u"Couldn't save " + name + u" from the run.";
            co_return outcome;
        }
        outcome.produced.append(u"outbox/" + name);
    }
    co_return outcome;
}

} // namespace quillmar::runtime
