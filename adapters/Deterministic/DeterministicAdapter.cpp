#include "adapters/Deterministic/DeterministicAdapter.h"

#include "adapters/Deterministic/DeterministicLogging.h"
#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AdapterHealth.h"
#include "adapters/Framework/AdapterLogging.h"

#include <QDir>

#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <locale.h>

namespace quillmar::deterministic {

static_assert(adapters::AgentAdapterKind<DeterministicAdapter>);

using adapters::AdapterError;

namespace {

const QString kEnvProgram = QStringLiteral("/usr/bin/env");

// The C locale, so that a decimal point is a point whatever the user's locale says.
locale_t numberLocale()
{
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// The whole text as a decimal floating-point number (whole numbers, fractions, exponents,
// "inf" and "nan"); a number that overflows reads as an infinity.
std::optional<double> readNumber(QStringView text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || QChar::isSpace(uchar(bytes.front())))
        return std::nullopt;
    char* end = nullptr;
    const double number = ::strtod_l(bytes.constData(), &end, numberLocale());
    if (end != bytes.constData() + bytes.size())
        return std::nullopt;
    return number;
}

QStringView trimSpacesAndTabs(QStringView text)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && blank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && blank(text.back()))
        text.chop(1);
    return text;
}

// Cut at UTF-8 character boundaries: continuation bytes at the front of a cut tail belong to
// a character whose start was dropped.
QByteArrayView fromCharacterStart(QByteArrayView bytes)
{
    qsizetype skip = 0;
    while (skip < bytes.size() && skip < 4 && (uchar(bytes[skip]) & 0xC0) == 0x80)
        ++skip;
    return bytes.sliced(skip);
}

void logRefusal(const QString& command, const char* reason)
{
    qCWarning(lcDeterministicAdapter) << "spawn: refused the command" << command << reason;
}

} // namespace

std::optional<DeterministicAdapter::ToolLine> DeterministicAdapter::ToolLine::parse(QStringView line)
{
    const QStringView trimmed = line.trimmed();
    if (!trimmed.startsWith(u"@@"))
        return std::nullopt;

    // Split on the space alone: the tag, the next non-empty piece, and the rest as it is.
    const qsizetype tagEnd = trimmed.indexOf(u' ');
    const QStringView tag = tagEnd < 0 ? trimmed : trimmed.first(tagEnd);
    std::optional<QStringView> second;
    std::optional<QStringView> third;
    if (tagEnd >= 0) {
        qsizetype at = tagEnd;
        while (at < trimmed.size() && trimmed[at] == u' ')
            ++at;
        if (at < trimmed.size()) {
            const qsizetype secondEnd = trimmed.indexOf(u' ', at);
            if (secondEnd < 0) {
                second = trimmed.sliced(at);
            } else {
                second = trimmed.sliced(at, secondEnd - at);
                third = trimmed.sliced(secondEnd + 1);
            }
        }
    }
    if (!second)
        return std::nullopt;

    if (tag == u"@@STAGE") {
        const auto number = readNumber(*second);
        if (!number)
            return std::nullopt;
        double percent = 1;
        if (!std::isnan(*number))
            percent = std::max(std::min(*number / 100, 1.0), 0.0);
        return stage(percent, third ? third->toString() : QString());
    }
    if (tag == u"@@METRIC") {
        const QString joined = third ? second->toString() + u' ' + *third : second->toString();
        const qsizetype equals = joined.indexOf(u'=');
        if (equals < 0)
            return std::nullopt;
        const QStringView key = trimSpacesAndTabs(QStringView(joined).first(equals));
        if (key.isEmpty())
            return std::nullopt;
        return metric(key.toString(), trimSpacesAndTabs(QStringView(joined).sliced(equals + 1)).toString());
    }
    if (tag == u"@@ARTIFACT")
        return artifact(second->toString(), third ? std::optional(third->toString()) : std::nullopt);
    return std::nullopt;
}

std::shared_ptr<DeterministicAdapter> DeterministicAdapter::create(QString command, QStringList arguments,
                                                                   const Clock& clock,
                                                                   adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<DeterministicAdapter>(
        new DeterministicAdapter(std::move(command), std::move(arguments), clock, processSettings));
}

DeterministicAdapter::DeterministicAdapter(QString command, QStringList arguments, const Clock& clock,
                                           adapters::AgentProcessSettings processSettings)
    : m_command(std::move(command)),
      m_arguments(std::move(arguments)),
      m_clock(clock),
      m_process(processSettings),
      m_errorLines(processSettings.maxLineBytes)
{
}

DeterministicAdapter::~DeterministicAdapter() = default;

QMap<QString, QString> DeterministicAdapter::extraEnvironment() const
{
    const std::lock_guard lock(m_mutex);
    return m_extraEnvironment;
}

void DeterministicAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

RuntimeManifest DeterministicAdapter::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("quillmar.deterministic");
    manifest.name = QStringLiteral("Deterministic Runtime");
    manifest.provider = kProvider;
    manifest.sdkVersion = RuntimeManifest::currentSDKVersion;
    manifest.capabilities = {RuntimeCapability::streaming, RuntimeCapability::commands};
    return manifest;
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> DeterministicAdapter::discover()
{
    co_return adapters::DiscoveredAgent{kProvider, kEnvProgram, QStringLiteral("1")};
}

QCoro::Task<RuntimeHealth> DeterministicAdapter::health()
{
    adapters::HealthFlags flags;
    {
        const std::lock_guard lock(m_mutex);
        flags.attached = m_worker.has_value();
        flags.midTask = m_midTask;
        flags.crashed = m_crashed;
    }
    flags.alive = m_process.isRunning();
    co_return adapters::adapterHealth(flags);
}

QCoro::Task<> DeterministicAdapter::start(Worker worker, QString folder)
{
    QMap<QString, QString> environment;
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        m_taskID = TaskID::random();
        m_midTask = true;
        environment = m_extraEnvironment;
    }
    emitKind(WorkerEventKind::startedTask(m_command));
    launch(folder, std::move(environment));
    co_return;
}

void DeterministicAdapter::launch(const QString& folder, QMap<QString, QString> environment)
{
    // After "--" env takes no options, so a command that begins with "-" runs as a program.
    // It still reads "NAME=value" as an assignment and would run the next argument instead;
    // with no command at all it prints the environment, secrets included.
    if (m_command.isEmpty()) {
        logRefusal(m_command, "(empty: env would print the environment)");
        throw AdapterError::spawnFailed();
    }
    if (m_command.contains(u'=')) {
        logRefusal(m_command, "(holds \"=\": env would take it for a variable assignment)");
        throw AdapterError::spawnFailed();
    }

    adapters::AgentLaunch launch;
    launch.workingDirectory = folder;
    launch.extraEnvironment = std::move(environment);
    // A command given by its absolute path runs as itself: going through env costs a whole
    // second program start on every job. When the system cannot run it directly (a script
    // without "#!", which env hands to the shell, or a missing file, which env reports with
    // its own exit status), env runs it, so the job ends exactly as it would have.
    if (QDir::isAbsolutePath(m_command)) {
        launch.executable = m_command;
        launch.arguments = m_arguments;
        if (startProcess(launch))
            return;
    }
    launch.executable = kEnvProgram;
    launch.arguments = QStringList{QStringLiteral("--"), m_command} + m_arguments;
    if (!startProcess(launch))
        throw AdapterError::spawnFailed();
}

bool DeterministicAdapter::startProcess(const adapters::AgentLaunch& launch)
{
    const std::weak_ptr<DeterministicAdapter> weak = weak_from_this();
    return m_process.startJob(
        launch,
        [weak](QByteArrayView chunk) {
            if (const auto adapter = weak.lock())
                adapter->receiveOutput(chunk);
        },
        [weak](QByteArrayView chunk) {
            if (const auto adapter = weak.lock())
                adapter->receiveError(chunk);
        },
        [weak](const adapters::AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->processDidExit(exit);
        });
}

void DeterministicAdapter::receiveOutput(QByteArrayView chunk)
{
    const std::lock_guard lock(m_mutex);
    m_outputTail.append(chunk);
    // Cut in batches, so that a long output is not moved at every chunk.
    if (m_outputTail.size() >= 2 * kOutputTailBytes) {
        m_outputTail.remove(0, m_outputTail.size() - kOutputTailBytes);
        m_outputCut = true;
    }
}

void DeterministicAdapter::receiveError(QByteArrayView chunk)
{
    if (!chunk.isEmpty()) {
        for (const QByteArray& line : m_errorLines.feed(chunk))
            handleToolLine(line);
        return;
    }
    // The end: a last line without its line feed still counts.
    if (const QByteArray rest = m_errorLines.takeRest(); !rest.isEmpty())
        handleToolLine(rest);
    {
        const std::lock_guard lock(m_mutex);
        m_stderrDone = true;
    }
    finishIfReady();
}

void DeterministicAdapter::handleToolLine(const QByteArray& line)
{
    // Any other error output of the job is neither shown nor kept.
    const auto toolLine = ToolLine::parse(QString::fromUtf8(line));
    if (!toolLine)
        return;
    if (const auto* stage = toolLine->as<ToolLine::Stage>()) {
        emitKind(WorkerEventKind::progress(stage->percent,
                                           stage->label.isEmpty() ? std::nullopt : std::optional(stage->label)));
    } else if (const auto* metric = toolLine->as<ToolLine::Metric>()) {
        const std::lock_guard lock(m_mutex);
        m_metrics.append({metric->key, metric->value});
    } else if (const auto* artifact = toolLine->as<ToolLine::Artifact>()) {
        const std::lock_guard lock(m_mutex);
        m_artifacts.append(artifact->name);
    }
}

void DeterministicAdapter::processDidExit(const adapters::AgentExit& exit)
{
    const bool success = exit.isSuccess();
    bool detaching = false;
    {
        const std::lock_guard lock(m_mutex);
        detaching = m_detaching;
        if (!m_detaching && !success)
            m_crashed = true;
        m_processExited = true;
        m_processSuccess = success;
    }
    adapters::logAgentExit(lcDeterministicAdapter, "job", exit, detaching);
    finishIfReady();
}

void DeterministicAdapter::finishIfReady()
{
    bool success = false;
    QByteArray output;
    bool cut = false;
    QList<QPair<QString, QString>> metrics;
    QStringList artifacts;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_processExited || !m_stderrDone || m_didFinish)
            return;
        m_didFinish = true;
        m_midTask = false;
        success = m_processSuccess;
        output = m_outputTail;
        cut = m_outputCut || output.size() > kOutputTailBytes;
        metrics = m_metrics;
        artifacts = m_artifacts;
    }

    QByteArrayView kept = output;
    if (kept.size() > kOutputTailBytes)
        kept = kept.last(kOutputTailBytes);
    if (cut)
        kept = fromCharacterStart(kept);
    QString outputText = QString::fromUtf8(kept).trimmed();
    if (cut)
        outputText = outputText.isEmpty() ? QStringLiteral("\u2026") : QStringLiteral("\u2026\n") + outputText;

    QStringList lines;
    if (!outputText.isEmpty())
        lines.append(outputText);
    if (!metrics.isEmpty()) {
        QStringList written;
        for (const auto& [key, value] : std::as_const(metrics))
            written.append(key + u'=' + value);
        lines.append(written.join(QStringLiteral(" \u00B7 ")));
    }
    if (!artifacts.isEmpty())
        lines.append(QStringLiteral("artifacts: ") + artifacts.join(QStringLiteral(", ")));
    const QString summary = lines.isEmpty() ? (success ? QStringLiteral("Completed.") : QStringLiteral("Failed."))
                                            : lines.join(u'\n');

    emitKind(WorkerEventKind::finishedTask(success, summary));
    m_events->finish();
}

void DeterministicAdapter::emitKind(WorkerEventKind kind)
{
    std::optional<WorkerID> worker;
    std::optional<TaskID> task;
    {
        const std::lock_guard lock(m_mutex);
        if (m_worker)
            worker = m_worker->id;
        task = m_taskID;
    }
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

QCoro::Task<> DeterministicAdapter::handle(WorkerCommand command)
{
    // Only a running job is signalled, and only then is anything reported.
    switch (command.kind) {
    case WorkerCommand::Kind::pause:
        if (m_process.isRunning() && m_process.signalGroup(SIGSTOP))
            emitKind(WorkerEventKind::paused());
        break;
    case WorkerCommand::Kind::resume:
        if (m_process.isRunning() && m_process.signalGroup(SIGCONT))
            emitKind(WorkerEventKind::resumed());
        break;
    case WorkerCommand::Kind::stop:
        // The user's interrupt; the adapter is not detaching, so a failed end is a crash.
        if (m_process.isRunning())
            m_process.signalGroup(SIGINT);
        break;
    case WorkerCommand::Kind::status:
    case WorkerCommand::Kind::retry:
    case WorkerCommand::Kind::summarize:
    case WorkerCommand::Kind::why:
        break;
    }
    co_return;
}

QCoro::Task<> DeterministicAdapter::send(QString)
{
    co_return;
}

QCoro::Task<> DeterministicAdapter::resolveApproval(ApprovalDecision)
{
    co_return;
}

QCoro::Task<> DeterministicAdapter::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_detaching = true;
    }
    // The whole group, then a kill for whatever ignores the terminate signal.
    m_process.stop();
    {
        const std::lock_guard lock(m_mutex);
        m_processExited = true;
        m_stderrDone = true;
    }
    finishIfReady();
    co_return;
}

} // namespace quillmar::deterministic
