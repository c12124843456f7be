/*
 * Finds the grok program, starts it under an inner ACP adapter and describes the runtime. A start
 * runs locateBinary, attach and startInner in that order, each step feeding the next, while
 * discover uses the same lookup without an instance. Approval decisions go to the inner adapter
 * that the base class holds.
 */
#include "adapters/ACP/GrokBuildAdapter.h"

#include "adapters/Framework/AgentLookup.h"

namespace quillmar::acp {

static_assert(adapters::AgentAdapterKind<GrokBuildAdapter>);

using adapters::AgentLookup;

std::shared_ptr<GrokBuildAdapter> GrokBuildAdapter::create(const Clock& clock)
{
    return std::shared_ptr<GrokBuildAdapter>(new GrokBuildAdapter(clock));
}

QCoro::Task<std::optional<QString>> GrokBuildAdapter::locateBinary()
{
    QStringList extra;
    const QString home = qEnvironmentVariable("HOME");
    // With HOME unset or empty no folder is added, because the suffix alone would name a folder at
    // the root of the file system.
    if (!home.isEmpty())
        extra.append(home + QStringLiteral("/.grok/bin"));
    co_return co_await AgentLookup::locate(QStringLiteral("grok"), std::move(extra));
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> GrokBuildAdapter::discover()
{
    auto path = co_await locateBinary();
    co_return co_await discoverAt(kProvider, std::move(path));
}

QStringList GrokBuildAdapter::modelArguments()
{
    return WrappingAdapter::modelArguments("XAI_MODEL", QStringLiteral("--model"));
}

RuntimeManifest GrokBuildAdapter::manifest() const
{
    return ACPAdapter::protocolManifest(QStringLiteral("com.quillmar.runtime.grok-build"), QStringLiteral("Grok Build"),
                                        kProvider, QStringLiteral("xAI"), QUrl(kHomepage), discoveredVersion());
}

QCoro::Task<> GrokBuildAdapter::start(Worker worker, QString folder)
{
    auto found = co_await locateBinary();
    const QString path = co_await attach(worker, std::move(found));
    // attach throws when the lookup found nothing, so this line is reached only with a path. It
    // was given a copy of the worker, which is why the original can still be moved below.
    auto inner = ACPAdapter::create(ACPAgentProfile::grok(), path, modelArguments(), m_clock);
    co_await startInner(std::move(inner), std::move(worker), std::move(folder));
}

QCoro::Task<> GrokBuildAdapter::resolveApproval(ApprovalDecision decision)
{
    // A decision that comes before an inner adapter exists is dropped silently, whereas handle and
    // send throw in that state.
    if (const std::shared_ptr<ACPAdapter> inner = innerAdapter())
        co_await inner->resolveApproval(std::move(decision));
}

} // namespace quillmar::acp
