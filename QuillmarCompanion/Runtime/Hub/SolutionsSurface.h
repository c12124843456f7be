#pragma once
// What the Solutions panel reads and asks for, and nothing else: the catalog's solutions,
// recipes and job contracts after a refresh (none while the runtime holds no catalog), the
// usage roll-ups by solution id (empty without a usage ledger), the catalog's skills of a list
// of ids, a worker started in a container, where a job's pack image stands and its build (on
// the Docker-family engine the panel launches on), and the runtime's status line. Tasks the panel does
// not await go to the hub's one owner of them. `solutionsSurface` is the hub's forwarder over
// its services. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "models/Usage/UsageRollup.h"

#include <QObject>

namespace quillmar::runtime {

class CompanionRuntime;

class SolutionsSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SolutionsSurface() override;

    [[nodiscard]] virtual QCoro::Task<std::optional<CatalogSolutions>> freshCatalog() = 0;
    [[nodiscard]] virtual QCoro::Task<UsageRollups> solutionUsage() = 0;
    [[nodiscard]] virtual QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) = 0;
    // True when the worker was started; the reason of a false one is on the status line.
    [[nodiscard]] virtual QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) = 0;
    [[nodiscard]] virtual std::optional<QString> statusMessage() const = 0;
    // As `ISandboxSpawn`'s; a surface without images answers as one without packs.
    [[nodiscard]] virtual QCoro::Task<PackImageState> packImageState(QString image)
    {
        Q_UNUSED(image);
        co_return PackImageState::notPack;
    }
    [[nodiscard]] virtual QCoro::Task<bool> buildPackImage(QString image)
    {
        Q_UNUSED(image);
        co_return false;
    }
    // The sentence beside "Build image" of a pack image that is not built, naming the terminal
    // command too; none without its Dockerfile.
    [[nodiscard]] virtual std::optional<QString> unbuiltImageNote(const QString& image) const
    {
        Q_UNUSED(image);
        return std::nullopt;
    }
    // Watches a task the panel does not await; `action` names it should it fail.
    virtual void launch(QString action, QCoro::Task<void> task) = 0;

Q_SIGNALS:
    // The status line changed: a build's progress shows there.
    void statusMessageChanged();
    // The container engines were found again: where a pack image stands may have changed.
    void enginesChanged();
};

// The hub's forwarder, owned by `parent`; it holds the hub weakly: once the hub is gone there
// is no catalog, no usage, no skill, and no worker starts.
[[nodiscard]] SolutionsSurface* solutionsSurface(CompanionRuntime& runtime, QObject* parent);

} // namespace quillmar::runtime
