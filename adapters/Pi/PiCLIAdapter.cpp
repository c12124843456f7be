#include "adapters/Pi/PiCLIAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/CommandPrompts.h"
#include "adapters/Framework/TranslatorOutput.h"
#include "adapters/Pi/PiLogging.h"
#include "models/Coding/Text.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::pi {

static_assert(adapters::AgentAdapterKind<PiCLIAdapter>);

using adapters::AdapterError;

namespace {

const QString kProgram = QStringLiteral("pi");
constexpr qsizetype kTitleCharacters = 80;
constexpr qsizetype kSummaryCharacters = 200;

// The first `limit` bytes, without a character cut in two.
QByteArray cutAtCharacter(const QByteArray& bytes, qsizetype limit)
{
    qsizetype end = std::min(limit, bytes.size());
    while (end > 0 && end < bytes.size() && (quint8(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

} // namespace

// One prompt's run: its child and what it wrote.
struct PiCLIAdapter::Run {
    explicit Run(const adapters::AgentProcessSettings& settings) : process(settings) {}

    adapters::AgentProcess process;
    std::mutex mutex;
    QByteArray output;
    bool outputCut = false;
    QByteArray errorTail;
};

std::shared_ptr<PiCLIAdapter> PiCLIAdapter::create(std::optional<QString> executableOverride, const Clock& clock,
                                                   adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<PiCLIAdapter>(new PiCLIAdapter(std::move(executableOverride), clock, processSettings));
}

PiCLIAdapter::PiCLIAdapter(std::optional<QString> executableOverride, const Clock& clock,
                           adapters::AgentProcessSettings processSettings)
    : AgentAdapterBase(clock), m_executableOverride(std::move(executableOverride)),
      m_processSettings(std::move(processSettings))
{
}

PiCLIAdapter::~PiCLIAdapter()
{
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    if (current)
        current->process.stop();
    m_events->finish();
}

void PiCLIAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

RuntimeManifest PiCLIAdapter::manifest() const
{
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        version = m_discoveredVersion;
    }
    return adapters::codingManifest(
        kManifestID, QStringLiteral("Pi"), kProvider, QStringLiteral("Mario Zechner"), QUrl(kHomepage), version,
        {RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("pi-cli"), QStringLiteral("1"), QStringLiteral("stdio")}});
}

QCoro::Task<std::optional<QString>> PiCLIAdapter::findExecutable()
{
    co_return co_await adapters::AgentLookup::locate(kProgram);
}

QCoro::Task<std::optional<QString>> PiCLIAdapter::probeVersion(QString path)
{
    co_return co_await adapters::AgentLookup::probeVersion(std::move(path), process::CommandRunner::live(),
                                                           adapters::AgentLookup::VersionOutput::eitherStream);
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> PiCLIAdapter::discover()
{
    const auto path = co_await findExecutable();
    if (!path)
        co_return std::nullopt;
    auto version = co_await probeVersion(*path);
    co_return adapters::DiscoveredAgent{kProvider, *path, std::move(version)};
}

QCoro::Task<RuntimeHealth> PiCLIAdapter::health()
{
    const std::lock_guard lock(m_mutex);
    if (!m_worker)
        co_return RuntimeHealth::unknown;
    co_return m_current ? RuntimeHealth::busy : RuntimeHealth::healthy;
}

QCoro::Task<> PiCLIAdapter::start(Worker worker, QString folder)
{
    std::optional<QString> path = m_executableOverride;
    if (!path)
        path = co_await findExecutable();
    if (!path)
        throw AdapterError::binaryNotFound(kProvider);
    auto version = co_await probeVersion(*path);
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        m_workingDirectory = std::move(folder);
        m_executablePath = std::move(path);
        m_discoveredVersion = std::move(version);
    }
    emitKind(WorkerEventKind::idle());
}

void PiCLIAdapter::emitKind(WorkerEventKind kind)
{
    std::optional<WorkerID> worker;
    std::optional<TaskID> task;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        worker = m_worker->id;
        task = m_currentTaskID;
    }
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

QCoro::Task<> PiCLIAdapter::send(QString prompt)
{
    adapters::AgentLaunch launch;
    std::shared_ptr<Run> run;
    bool noteMCP = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_executablePath || !m_workingDirectory)
            throw AdapterError::notAttached();
        if (!m_current) {
            run = std::make_shared<Run>(m_processSettings);
            m_current = run;
            m_currentTaskID = TaskID::random();
            noteMCP = !std::exchange(m_mcpNoted, true);
            launch.executable = *m_executablePath;
            launch.workingDirectory = *m_workingDirectory;
            launch.extraEnvironment = m_extraEnvironment;
        }
    }
    if (!run) {
        emitKind(WorkerEventKind::error(kBusyMessage));
        co_return;
    }
    if (noteMCP && QFileInfo::exists(QDir(launch.workingDirectory).filePath(QStringLiteral(".mcp.json"))))
        qCInfo(lcPiAdapter) << "pi: MCP servers are not offered to pi workers";
    // The prompt goes to standard input: as an argument pi would read it as options or files.
    launch.arguments = {QStringLiteral("-p"), QStringLiteral("--no-extensions"), QStringLiteral("--offline")};
    emitKind(WorkerEventKind::startedTask(text::prefixCharacters(prompt, kTitleCharacters)));

    const std::weak_ptr<PiCLIAdapter> weak = weak_from_this();
    const auto keep = [](QByteArray& into, QByteArrayView chunk) { into.append(chunk.data(), chunk.size()); };
    const bool launched = run->process.startJob(
        launch,
        [run, keep](QByteArrayView chunk) {
            const std::lock_guard lock(run->mutex);
            const qsizetype room = kMaxAnswerBytes + 4 - run->output.size();
            if (chunk.size() > room)
                run->outputCut = true;
            keep(run->output, chunk.first(std::max<qsizetype>(0, std::min(room, chunk.size()))));
        },
        [run, keep](QByteArrayView chunk) {
            const std::lock_guard lock(run->mutex);
            keep(run->errorTail, chunk);
            if (run->errorTail.size() > kErrorTailBytes)
                run->errorTail.remove(0, run->errorTail.size() - kErrorTailBytes);
        },
        [weak, run](const adapters::AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->finishRun(run, exit);
        },
        prompt.toUtf8());
    if (!launched) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_current == run)
                m_current.reset();
        }
        throw AdapterError::spawnFailed();
    }
}

void PiCLIAdapter::finishRun(const std::shared_ptr<Run>& run, const adapters::AgentExit& exit)
{
    QByteArray output;
    QByteArray errors;
    bool cut = false;
    {
        const std::lock_guard lock(run->mutex);
        cut = run->outputCut || run->output.size() > kMaxAnswerBytes;
        output = cut ? cutAtCharacter(run->output, kMaxAnswerBytes) + "\n…" : run->output;
        errors = run->errorTail;
    }
    if (cut)
        qCWarning(lcPiAdapter) << "pi: the answer was cut at 16 MiB";
    const QString answer = text::trimmed(text::fromUtf8Lossy(output));
    const QString errorText = text::trimmed(text::fromUtf8Lossy(errors));
    std::optional<WorkerID> worker;
    {
        const std::lock_guard lock(m_mutex);
        if (m_worker)
            worker = m_worker->id;
        // Cleared before the end is reported, so a prompt sent on it is not refused as busy.
        if (m_current == run)
            m_current.reset();
    }
    if (worker && !answer.isEmpty())
        m_callbacks.chatMessage(adapters::workerMessage(*worker, ChatMessage::Body::text(answer), m_clock.now()));
    std::optional<QString> summary;
    std::optional<QString> failureKind;
    if (answer.isEmpty() && !errorText.isEmpty()) {
        // pi tells of a model call that failed only in its last line on standard error
        // ("401 …", "Connection error.").
        const std::optional<ModelCallTrouble::Trouble> trouble =
            exit.isSuccess() ? std::nullopt : ModelCallTrouble::read(errorText.section(u'\n', -1));
        if (trouble)
            failureKind = trouble->failureKind;
        summary = trouble ? ModelCallTrouble::failedTurn(*trouble) : text::suffixCharacters(errorText, kSummaryCharacters);
    }
    emitKind(WorkerEventKind::finishedTask(exit.isSuccess(), summary, std::nullopt, std::nullopt, std::nullopt,
                                           failureKind));
}

QCoro::Task<> PiCLIAdapter::handle(WorkerCommand command)
{
    if (auto prompt = adapters::commandPrompt(command.kind)) {
        co_await send(std::move(*prompt));
        co_return;
    }
    if (command.kind != WorkerCommand::Kind::stop)
        co_return;
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    if (current)
        current->process.stop();
}

QCoro::Task<> PiCLIAdapter::resolveApproval(ApprovalDecision)
{
    co_return;
}

std::optional<qint64> PiCLIAdapter::runningProcessID() const
{
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    return current ? current->process.processID() : std::nullopt;
}

QCoro::Task<> PiCLIAdapter::stop()
{
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        m_detaching = true;
        current = m_current;
    }
    if (current)
        current->process.stop();
    m_events->finish();
    co_return;
}

} // namespace quillmar::pi
