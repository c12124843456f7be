#pragma once
// Bakes an image at most once at a time however many launches need it: one build per key
// ("docker|recipe|quillmar/agent:r-web" and the like), every launch asking for that key
// waits for that one build and gets its result, and a launch that stops waiting does not
// stop the build.
//
// Main thread only: the maps are touched there alone, so the check-and-start of a build is
// atomic with respect to other callers. A build is a task the coordinator starts and owns,
// never a child of a waiting coroutine; it holds the coordinator only through a QPointer, so
// a build that ends after the coordinator is gone simply ends. Waiters are resumed from the
// application's event loop, each exactly once.

#include "QuillmarCore/Async/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

namespace quillmar::sandboxrules {

class ImageBakeCoordinator : public QObject {
    Q_OBJECT

public:
    // What one waiting launch learns: the build finished (true: the image was built), or the
    // launch stopped waiting while the build goes on.
    class Outcome {
    public:
        [[nodiscard]] static Outcome built(bool imageBuilt) { return Outcome(Kind::built, imageBuilt); }
        [[nodiscard]] static Outcome abandoned() { return Outcome(Kind::abandoned, false); }

        [[nodiscard]] bool isBuilt() const { return m_kind == Kind::built; }
        [[nodiscard]] bool isAbandoned() const { return m_kind == Kind::abandoned; }
        // The build's result; false when abandoned.
        [[nodiscard]] bool imageBuilt() const { return m_imageBuilt; }

        friend bool operator==(const Outcome&, const Outcome&) = default;

    private:
        enum class Kind { built, abandoned };
        Outcome(Kind kind, bool imageBuilt) : m_kind(kind), m_imageBuilt(imageBuilt) {}
        Kind m_kind;
        bool m_imageBuilt;
    };

    // Builds the image and reports whether it was built. It runs to its end whoever waits; an
    // exception it throws counts as not built.
    using Build = std::function<QCoro::Task<bool>()>;

    // A running (or ended) build: what `buildTask` hands out and `join` waits on.
    class BuildTask {
    public:
        [[nodiscard]] bool isFinished() const { return m_task->isReady(); }

    private:
        friend class ImageBakeCoordinator;
        explicit BuildTask(std::shared_ptr<QCoro::Task<bool>> task) : m_task(std::move(task)) {}
        std::shared_ptr<QCoro::Task<bool>> m_task;
    };

    explicit ImageBakeCoordinator(QObject* parent = nullptr);
    // Every waiting launch is resumed with `abandoned`; the builds run on to their ends.
    ~ImageBakeCoordinator() override;

    // `buildTask` and then `join` with the task it returns.
    [[nodiscard]] QCoro::Task<Outcome> bake(QString key, Build build, async::CancellationToken cancellation = {});

    [[nodiscard]] bool isBaking(const QString& key) const;
    [[nodiscard]] qsizetype waiterCount(const QString& key) const;

    // The key's running build; starts one when there is none.
    [[nodiscard]] BuildTask buildTask(const QString& key, Build build);
    // Waits until the key's build ends (`built`) or `cancellation` fires (`abandoned`).
    [[nodiscard]] QCoro::Task<Outcome> join(QString key, BuildTask build, async::CancellationToken cancellation = {});

    // Called by the build task itself when the build returns: every waiter gets `built`.
    void finish(const QString& key, bool imageBuilt);
    // Called when a waiting caller is cancelled: that waiter gets `abandoned`.
    void abandonWaiter(const QString& key, const QUuid& waiterID);

private:
    struct Waiter;
    class WaitForBuild;

    // False when the waiter was resumed at once (cancelled already, or the build ended).
    bool registerWaiter(const QString& key, const std::shared_ptr<Waiter>& waiter,
                        const async::CancellationToken& cancellation);

    QHash<QString, BuildTask> m_builds;
    QHash<QString, QHash<QUuid, std::shared_ptr<Waiter>>> m_waiters;
};

} // namespace quillmar::sandboxrules
