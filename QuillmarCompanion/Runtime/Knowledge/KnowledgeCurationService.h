#pragma once
// The knowledge curation: finished exchanges with workers, buffered per memory scope into
// bursts and curated by the model into that scope's notebook after a quiet time (or at once
// when a burst is full); the facts of the notebooks for the sessions panel and the phone; and
// the memory text a starting worker is handed.
//
// Main thread. Recording does no file or model work: it updates the buffer and the scope's
// quiet timer (on the given clock). Flushes of one scope run one after another in the order
// they were asked for; flushes of different scopes may interleave at their model calls.
// The notebooks are opened, read and written on their store's own thread
// (`NotebookStoreOwner`), never here. Notebook writes are guarded by the revision read with
// the text, retried once. Log lines carry scope keys and counts only, never the texts or a
// key of the provider.

#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeFlush.h"
#include "QuillmarCompanion/Runtime/Ports/IReasoningProvider.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Knowledge/MemoryCurator.h"
#include "QuillmarCore/Knowledge/NotebookStoreOwner.h"
#include "QuillmarCore/Knowledge/QKFMemoryStore.h"
#include "models/Knowledge/BurstBuffer.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::async {
class ClockTimer;
} // namespace quillmar::async

namespace quillmar::runtime {

// The completion function of the configured provider, or none.
using CurationLLMResolver = std::function<QCoro::Task<std::optional<knowledge::MemoryCurator::LLM>>()>;

// The completion function of this computer's saved assistant provider (a system and a user
// message, the reply joined), or none when no usable provider is set up. `defaults` must
// outlive the resolver. `readKey` reads a stored key by its account (none: the keychain).
[[nodiscard]] CurationLLMResolver
makeSettingsLLM(const UserDefaults& defaults,
                std::function<QCoro::Task<std::optional<QString>>(QString account)> readKey = nullptr);

// The safety check's reasoning provider: the client and model of this computer's saved
// assistant provider, chosen afresh at every review as `makeSettingsLLM` chooses them; none
// when no usable provider is set up or the on-device model is chosen. `defaults` must outlive
// it. `readKey` as for `makeSettingsLLM`.
[[nodiscard]] std::shared_ptr<IReasoningProvider>
makeSettingsReasoning(const UserDefaults& defaults,
                      std::function<QCoro::Task<std::optional<QString>>(QString account)> readKey = nullptr);

class KnowledgeCurationService final : public QObject,
                                       public IKnowledgeCuration,
                                       public IKnowledgeFlush,
                                       public ICurationMemory {
    Q_OBJECT
public:
    static constexpr int kConsolidateAfter = 10;

    KnowledgeCurationService(const Clock& clock, KnowledgeCurationSetup setup, CurationLLMResolver resolveLLM);
    ~KnowledgeCurationService() override;

    QCoro::Task<void> recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                     bool autonomous) override;
    [[nodiscard]] QCoro::Task<QList<std::pair<MemoryScope, QStringList>>>
    notebookEntries(QList<MemoryScope> scopes) override;
    [[nodiscard]] QCoro::Task<bool> forget(QString fact, MemoryScope scope) override;
    // Every pending burst flushed, and every flush asked for before, finished.
    [[nodiscard]] QCoro::Task<void> flushAll() override;
    // The notebooks' memory file for the scopes; none without scopes, a store or notes.
    [[nodiscard]] QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) override;

    [[nodiscard]] QCoro::Task<bool> flushBeforeStop(std::chrono::nanoseconds limit) override;

    // The synchronous halves, for the timers and the tests.
    void record(const MemoryScope& scope, const QString& reply, const std::optional<QString>& userTurn,
                bool autonomous);
    void scheduleFlush(const QString& key);
    void flushDue(const QString& key);
    [[nodiscard]] QCoro::Task<void> flush(Burst burst);
    [[nodiscard]] QCoro::Task<std::optional<knowledge::MemoryCurator>> curator();
    // The notebooks' store, opened on its thread on first need; none when it cannot be.
    [[nodiscard]] QCoro::Task<std::optional<knowledge::QKFMemoryStore>> memoryStore();

    // How many flushes are queued or running.
    [[nodiscard]] int flushesInFlight() const;

Q_SIGNALS:
    // A chain went idle, or the stop's limit passed.
    void flushesChanged();

private:
    struct Chain {
        QList<Burst> queue;
        bool running = false;
    };

    void enqueue(Burst burst);
    static QCoro::Task<void> drive(QPointer<KnowledgeCurationService> self, QString key);
    QCoro::Task<void> waitForChains(const bool* stopWaiting);

    const Clock& m_clock;
    KnowledgeCurationSetup m_setup;
    CurationLLMResolver m_resolveLLM;
    BurstBuffer m_buffer;
    std::optional<knowledge::MemoryCurator> m_curator;
    // Made on first need; shared with the coroutines that wait on it.
    [[nodiscard]] const std::shared_ptr<knowledge::NotebookStoreOwner>& notebooks();
    std::shared_ptr<knowledge::NotebookStoreOwner> m_notebooks;
    bool m_loggedNoLLM = false;
    std::map<QString, Chain> m_chains;
    std::map<QString, std::unique_ptr<async::ClockTimer>> m_timers;
    async::LaunchedTasks m_tasks;
};

// The memory text of the curation service `source` gives at each call (none when it gives
// none or a service without notebooks), so the service is made only when a worker starts.
class CurationMemoryOf final : public ICurationMemory {
public:
    using Source = std::function<std::shared_ptr<IKnowledgeCuration>()>;
    explicit CurationMemoryOf(Source source) : m_source(std::move(source)) {}
    [[nodiscard]] QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) override;

private:
    Source m_source;
};

// Makes one curation service per setup, on the clock, asking `resolveLLM` for the model.
class KnowledgeCurationFactory final : public IKnowledgeCurationFactory {
public:
    KnowledgeCurationFactory(const Clock& clock, CurationLLMResolver resolveLLM);
    [[nodiscard]] std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) override;

private:
    const Clock& m_clock;
    CurationLLMResolver m_resolveLLM;
};

} // namespace quillmar::runtime
