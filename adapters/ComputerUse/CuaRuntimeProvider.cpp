/*
 * Runs virtual machines through a Lume client and describes how to launch cua's MCP server for one
 * of them. The public methods are thin: they copy the members they need into free coroutines,
 * whose frames own those copies, so a pending task does not read the provider again. The clock is
 * the exception, held by pointer and passed by reference, so it must outlive provider and tasks.
 * Operations that take a name refuse a leading "-" with an exception, except the status query,
 * which answers unknown.
 */
#include "adapters/ComputerUse/CuaRuntimeProvider.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

namespace quillmar::computeruse {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcCua, QUILLMAR_LOG_COMPANION, "computer-use")

// cua reads the name after "--sandbox" as an option when it begins with "-".
void checkName(const QString& name)
{
    // The callers are coroutines, so the exception is stored in the task and surfaces when that is
    // awaited, not at the call.
    if (name.startsWith(u'-'))
        throw CuaRuntimeError::invalidMachineName();
}

void logStatusFailure(const QString& name, const char* reason)
{
    qCInfo(lcCua).noquote() << u"vm: status of" << name << u"unknown:" << QString::fromUtf8(reason);
}

QCoro::Task<> createMachine(LumeClient lume, CuaRuntimeProvider::VMSpec spec, QString name)
{
    // Checked before the pull, so a refused name does not cost an image download.
    checkName(name);
    // The image is pulled to the end before the machine is created; a failed pull throws and
    // create is not reached.
    co_await lume.pull(spec.image);
    LumeClient::CreateSpec create{name, spec.os, spec.cpu, spec.memory, spec.diskSize, spec.display};
    co_await lume.create(std::move(create));
}

QCoro::Task<QList<VMDescriptor>> listMachines(LumeClient lume)
{
    co_return co_await lume.list();
}

QCoro::Task<> startMachine(LumeClient lume, QString name, double timeout, double pollInterval, const Clock& clock)
{
    checkName(name);
    LumeClient::RunOptions options{true, {}, true};
    // The name is copied, not moved, because the wait below needs it again. Awaiting that wait
    // means the task ends after it, not as soon as the run request returns.
    co_await lume.run(name, std::move(options));
    (void)co_await lume.waitUntilRunning(name, timeout, pollInterval, clock);
}

QCoro::Task<> stopMachine(LumeClient lume, QString name)
{
    checkName(name);
    co_await lume.stop(std::move(name));
}

QCoro::Task<> removeMachine(LumeClient lume, QString name)
{
    checkName(name);
    co_await lume.remove(std::move(name));
}

// Turns a bad name or a failed query into unknown plus a log line, so a caller polling health
// needs no handler for standard exceptions.
QCoro::Task<RuntimeHealth> machineStatus(LumeClient lume, QString name)
{
    if (name.startsWith(u'-')) {
        logStatusFailure(name, "the name begins with \"-\"");
        co_return RuntimeHealth::unknown;
    }
    try {
        const VMDescriptor machine = co_await lume.get(name);
        co_return CuaRuntimeProvider::health(machine);
    } catch (const std::exception& error) {
        logStatusFailure(name, error.what());
    }
    co_return RuntimeHealth::unknown;
}

QCoro::Task<MCPWorkloadDescriptor> workloadFor(QUrl service, QString name)
{
    checkName(name);
    MCPWorkloadDescriptor workload;
    workload.command = QStringLiteral("cua");
    // The name directly follows "--sandbox" as an argument of its own, so spaces in it need no
    // quoting.
    workload.arguments = {QStringLiteral("mcp"), QStringLiteral("--provider"), QStringLiteral("lume"),
                          QStringLiteral("--sandbox"), name};
    workload.environment.insert(QStringLiteral("LUME_API"), service.toString(QUrl::FullyEncoded));
    co_return workload;
}

QCoro::Task<QByteArray> takeScreenshot(CuaRuntimeProvider::ScreenshotSource source, QString name)
{
    checkName(name);
    // Tested after the name, so a bad name is reported as such even when no source is set.
    if (!source)
        throw CuaRuntimeError::screenshotUnavailable();
    // The source is a by-value parameter and so stays alive in this frame until its task finishes,
    // even if the provider is gone.
    co_return co_await source(std::move(name));
}

} // namespace

CuaRuntimeSettings CuaRuntimeSettings::load(const UserDefaults& defaults)
{
    CuaRuntimeSettings settings;
    // A missing or blank value leaves the default id in place.
    const QString id = text::trimmed(defaults.stringValue(idKey));
    if (!id.isEmpty())
        settings.id = id;
    const QUrl homepage(text::trimmed(defaults.stringValue(homepageKey)), QUrl::StrictMode);
    // A URL without a scheme counts as relative, so "docs/page" is dropped and the default
    // homepage stays.
    if (homepage.isValid() && !homepage.isRelative())
        settings.homepage = homepage;
    return settings;
}

CuaRuntimeProvider::CuaRuntimeProvider(LumeClient lume, VMSpec spec, double startTimeout, double startPollInterval,
                                       ScreenshotSource screenshotSource, CuaRuntimeSettings settings,
                                       const Clock& clock)
    : m_lume(std::move(lume)),
      m_spec(std::move(spec)),
      m_startTimeout(startTimeout),
      m_startPollInterval(startPollInterval),
      m_screenshotSource(std::move(screenshotSource)),
      m_settings(std::move(settings)),
      m_clock(&clock)
{
}

RuntimeManifest CuaRuntimeProvider::manifest() const
{
    RuntimeManifest manifest;
    // The id and homepage come from the settings; the other fields are fixed.
    manifest.id = m_settings.id;
    manifest.name = QStringLiteral("Computer Use (cua)");
    manifest.provider = AgentProvider::computerUse;
    manifest.vendor = QStringLiteral("trycua");
    manifest.category = QStringLiteral("computer-use");
    manifest.homepage = m_settings.homepage;
    manifest.sdkVersion = 3;
    manifest.capabilities = {RuntimeCapability::approvals, RuntimeCapability::streaming, RuntimeCapability::tools};
    manifest.supportedProtocols = {
        RuntimeProtocolDescriptor{QStringLiteral("mcp"), QStringLiteral("2025-06-18"), QStringLiteral("stdio")}};
    return manifest;
}

QCoro::Task<> CuaRuntimeProvider::create(QString name) const
{
    return createMachine(m_lume, m_spec, std::move(name));
}

QCoro::Task<QList<VMDescriptor>> CuaRuntimeProvider::list() const
{
    return listMachines(m_lume);
}

QCoro::Task<> CuaRuntimeProvider::start(QString name) const
{
    return startMachine(m_lume, std::move(name), m_startTimeout, m_startPollInterval, *m_clock);
}

QCoro::Task<> CuaRuntimeProvider::stop(QString name) const
{
    return stopMachine(m_lume, std::move(name));
}

QCoro::Task<> CuaRuntimeProvider::remove(QString name) const
{
    return removeMachine(m_lume, std::move(name));
}

QCoro::Task<RuntimeHealth> CuaRuntimeProvider::status(QString name) const
{
    return machineStatus(m_lume, std::move(name));
}

QCoro::Task<MCPWorkloadDescriptor> CuaRuntimeProvider::mcpWorkload(QString name) const
{
    // Copies the client's base URL, so the launched program gets the same service address that
    // this provider uses.
    return workloadFor(m_lume.baseURL, std::move(name));
}

QCoro::Task<QByteArray> CuaRuntimeProvider::screenshot(QString name) const
{
    return takeScreenshot(m_screenshotSource, std::move(name));
}

// State names are compared exactly, so "Running" gives unknown. A running machine counts as
// healthy only once it has a non-empty IP address; until then it is idle.
RuntimeHealth CuaRuntimeProvider::health(const VMDescriptor& machine)
{
    const QString& state = machine.state;
    if (state == u"running")
        return machine.ipAddress && !machine.ipAddress->isEmpty() ? RuntimeHealth::healthy : RuntimeHealth::idle;
    if (state == u"stopped")
        return RuntimeHealth::offline;
    if (state == u"error" || state == u"failed" || state == u"crashed")
        return RuntimeHealth::crashed;
    return RuntimeHealth::unknown;
}

} // namespace quillmar::computeruse
