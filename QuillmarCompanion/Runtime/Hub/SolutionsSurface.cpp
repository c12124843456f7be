/*
 * Forwards the Solutions panel's requests to the runtime's services and passes two of the
 * runtime's signals on to the panel. The runtime is held weakly, so a request made after it is
 * gone gets an empty, false or "no engine" answer instead of a crash. Requests that wait are
 * coroutines: they look up their service first, keep a shared or weak pointer to it, and do not go
 * back to the runtime after the await.
 */
#include "QuillmarCompanion/Runtime/Hub/SolutionsSurface.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Foundation/Paths.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RuntimeSolutionsSurface final : public SolutionsSurface {
public:
    RuntimeSolutionsSurface(CompanionRuntime& runtime, QObject* parent) : SolutionsSurface(parent), m_runtime(&runtime)
    {
        // Signal is joined to signal, so the panel listens to the surface alone. Qt drops both
        // connections when either object is destroyed.
        connect(&runtime, &CompanionRuntime::statusMessageChanged, this, &SolutionsSurface::statusMessageChanged);
        connect(&runtime, &CompanionRuntime::enginesChanged, this, &SolutionsSurface::enginesChanged);
    }

    QCoro::Task<std::optional<CatalogSolutions>> freshCatalog() override
    {
        // This shared pointer lives in the coroutine's frame, so the mirror stays alive until its
        // refresh ends, even if the stores let go of it meanwhile.
        std::shared_ptr<ICatalogMirror> catalog;
        try {
            if (m_runtime)
                catalog = m_runtime->stores().catalog();
        } catch (const PathError&) {
            // No base folder, so no mirror: the panel keeps the built-in lists.
        }
        if (!catalog)
            co_return std::nullopt;
        co_return co_await catalog->freshCatalog();
    }

    QCoro::Task<UsageRollups> solutionUsage() override
    {
        // A missing runtime becomes a null pointer here, so one test below covers both a runtime
        // and a service that are gone.
        const QPointer<StatusService> status(m_runtime ? &m_runtime->status() : nullptr);
        if (!status)
            co_return UsageRollups{};
        co_return co_await status->usageRollups();
    }

    QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) override
    {
        const QPointer<LaunchService> launch(m_runtime ? &m_runtime->launch() : nullptr);
        if (!launch)
            co_return QList<Skill>{};
        co_return co_await launch->catalogSkills(std::move(ids));
    }

    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override
    {
        if (!m_runtime)
            co_return false;
        const std::shared_ptr<ISandboxSpawn> sandbox = m_runtime->automation().ports().sandbox.shared();
        co_return co_await sandbox->spawnSandboxedWorker(std::move(spawn));
    }

    QCoro::Task<PackImageState> packImageState(QString image) override
    {
        // Without a runtime or a bound sandbox the answer is `noEngine`, not the base class's
        // `notPack`: the image may well be a pack, but nothing here can tell.
        if (!m_runtime || !m_runtime->automation().ports().sandbox.isBound())
            co_return PackImageState::noEngine;
        const std::shared_ptr<ISandboxSpawn> sandbox = m_runtime->automation().ports().sandbox.shared();
        co_return co_await sandbox->packImageState(std::move(image), kEngine);
    }

    QCoro::Task<bool> buildPackImage(QString image) override
    {
        if (!m_runtime || !m_runtime->automation().ports().sandbox.isBound())
            co_return false;
        const std::shared_ptr<ISandboxSpawn> sandbox = m_runtime->automation().ports().sandbox.shared();
        co_return co_await sandbox->buildPackImage(std::move(image), kEngine);
    }

    // Answers at once with no await, so the port is used in place and needs no shared pointer to
    // hold it.
    std::optional<QString> unbuiltImageNote(const QString& image) const override
    {
        if (!m_runtime || !m_runtime->automation().ports().sandbox.isBound())
            return std::nullopt;
        const std::optional<QString> command =
            m_runtime->automation().ports().sandbox->packImageBuildCommand(image, kEngine);
        // The sentence names the command to run, so without a command there is no note.
        if (!command)
            return std::nullopt;
        return sandboxspawn::unbuiltPackImageText(image, *command);
    }

    std::optional<QString> statusMessage() const override
    {
        return m_runtime ? m_runtime->statusMessage() : std::nullopt;
    }

    void launch(QString action, QCoro::Task<void> task) override
    {
        // A QCoro task starts running when its coroutine is called, so this hands over work
        // already under way and does not start it.
        if (m_runtime)
            m_runtime->tasks().launchAction(std::move(action), std::move(task));
    }

private:
    // The engine the panel's launches ask for.
    static constexpr sandbox::ContainerEngine kEngine = sandbox::ContainerEngine::docker;

    // Qt clears this when the runtime is destroyed, so each method tests it before use.
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

SolutionsSurface::~SolutionsSurface() = default;

SolutionsSurface* solutionsSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeSolutionsSurface(runtime, parent);
}

} // namespace quillmar::runtime

#include "moc_SolutionsSurface.cpp"
