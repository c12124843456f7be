/*
 * Turns finished exchanges into notebook facts. `record` puts an exchange into the burst buffer;
 * bursts leave it when full, when due at a timer, or when drained, and `enqueue` adds them to
 * their scope's chain. One `drive` coroutine per busy chain passes them to `flush`, which extracts
 * facts, merges them into the notebook text and writes it under the revision it read. Listing,
 * forgetting and the memory text use the same store directly and do not wait for the chains. The
 * settings helpers supply the provider's completion functions for curation and for the safety
 * check.
 */
#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeCurationService.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarLLM/SettingsClientSelection.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Knowledge/MemoryNotebook.h"
#include "models/Knowledge/MemoryWake.h"

#include <exception>

QUILLMAR_LOGGING_CATEGORY(lcKnowledgeCuration, QUILLMAR_LOG_COMPANION, "knowledge-curation")

namespace quillmar::runtime {

using knowledge::MemoryCurator;
using knowledge::NotebookStoreOwner;
using knowledge::QKFMemoryStore;
using knowledge::QKFStore;
using namespace Qt::StringLiterals;

namespace {

// A coroutine with by-value parameters: client and texts live in its own frame, so the reply can
// go on streaming after the lambda that called it is gone.
QCoro::Task<QString> completeWith(llm::SettingsClient chosen, QString system, QString user)
{
    const QList<llm::LLMMessage> messages{llm::LLMMessage{llm::LLMRole::system, std::move(system), {}, {}, {}},
                                          llm::LLMMessage{llm::LLMRole::user, std::move(user), {}, {}, {}}};
    co_return co_await chosen.client.completeByStreaming(messages, chosen.model);
}

QCoro::Task<std::optional<MemoryCurator::LLM>> settingsLLM(const UserDefaults& defaults,
                                                            llm::SettingsClientSelection::KeyReader readKey)
{
    std::optional<llm::SettingsClient> chosen =
        co_await llm::SettingsClientSelection::select(defaults, std::move(readKey));
    if (!chosen)
        co_return std::nullopt;
    // The lambda is not a coroutine itself; it copies the client into `completeWith`, so it can be
    // called repeatedly and need not outlive a call.
    MemoryCurator::LLM complete = [chosen = std::move(*chosen)](QString system, QString user) {
        return completeWith(chosen, std::move(system), std::move(user));
    };
    co_return complete;
}

// An exception pointer gives no direct access to its text, so it is rethrown and caught here. The
// pointer must hold an exception. One not derived from `std::exception` gives the fixed text.
QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return QString::fromUtf8(thrown.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

// The text as it may go to the provider: trimmed, credentials it holds redacted.
QString trimmed(const QString& text) { return policy::CredentialRedactor::redact(text.trimmed()).trimmed(); }

} // namespace

CurationLLMResolver makeSettingsLLM(const UserDefaults& defaults,
                                    std::function<QCoro::Task<std::optional<QString>>(QString account)> readKey)
{
    llm::SettingsClientSelection::KeyReader reader =
        readKey ? std::move(readKey) : llm::SettingsClientSelection::keychainReader();
    // The key reader is settled once, but the settings are read at each call of the resolver.
    // `defaults` is held by reference, the reader by copy.
    return [&defaults, reader] { return settingsLLM(defaults, reader); };
}

namespace {

// Like `completeWith`, with the caller's cancellation token passed on to the stream.
QCoro::Task<QString> reviewWith(llm::SettingsClient chosen, QString system, QString user,
                                async::CancellationToken cancellation)
{
    const QList<llm::LLMMessage> messages{llm::LLMMessage{llm::LLMRole::system, std::move(system), {}, {}, {}},
                                          llm::LLMMessage{llm::LLMRole::user, std::move(user), {}, {}, {}}};
    co_return co_await chosen.client.completeByStreaming(messages, chosen.model, std::move(cancellation));
}

// A completion already handed out keeps the client and model chosen for it, whatever the settings
// become later.
class SettingsReasoning final : public IReasoningProvider {
public:
    SettingsReasoning(const UserDefaults& defaults, llm::SettingsClientSelection::KeyReader readKey)
        : m_defaults(defaults), m_readKey(std::move(readKey))
    {
    }

    QCoro::Task<std::optional<policy::ApprovalGuardian::Completion>> reasoningCompletion() override
    {
        std::optional<llm::SettingsClient> chosen = co_await llm::SettingsClientSelection::select(m_defaults, m_readKey);
        if (!chosen)
            co_return std::nullopt;
        policy::ApprovalGuardian::Completion complete = [chosen = std::move(*chosen)](
                                                            QString system, QString user,
                                                            async::CancellationToken cancellation) {
            return reviewWith(chosen, std::move(system), std::move(user), std::move(cancellation));
        };
        co_return complete;
    }

private:
    const UserDefaults& m_defaults;
    llm::SettingsClientSelection::KeyReader m_readKey;
};

} // namespace

std::shared_ptr<IReasoningProvider>
makeSettingsReasoning(const UserDefaults& defaults,
                      std::function<QCoro::Task<std::optional<QString>>(QString account)> readKey)
{
    return std::make_shared<SettingsReasoning>(
        defaults, readKey ? std::move(readKey) : llm::SettingsClientSelection::keychainReader());
}

// `m_buffer` takes its limits from `m_setup`, since the parameter has been moved from by then;
// `m_setup` must therefore stay declared before it.
KnowledgeCurationService::KnowledgeCurationService(const Clock& clock, KnowledgeCurationSetup setup,
                                                   CurationLLMResolver resolveLLM)
    : m_clock(clock),
      m_setup(std::move(setup)),
      m_resolveLLM(std::move(resolveLLM)),
      m_buffer(m_setup.burstSeconds, m_setup.burstItems)
{
}

// Defined here because the header only forward-declares `ClockTimer`, and destroying the timers'
// `unique_ptr`s needs the full type.
KnowledgeCurationService::~KnowledgeCurationService() = default;

// Completes once the exchange is buffered; the caller does not wait for its curation.
QCoro::Task<void> KnowledgeCurationService::recordExchange(MemoryScope scope, QString reply,
                                                           std::optional<QString> userTurn, bool autonomous)
{
    record(scope, reply, userTurn, autonomous);
    co_return;
}

void KnowledgeCurationService::record(const MemoryScope& scope, const QString& reply,
                                      const std::optional<QString>& userTurn, bool autonomous)
{
    const QString summary = trimmed(reply);
    // A reply with no text left is ignored entirely: nothing is buffered and the quiet timer is
    // not restarted.
    if (summary.isEmpty())
        return;
    const QString key = scope.storageKey();
    // This context travels with the burst: `enqueue` reads the scope key from it, and `flush`
    // reads the key and whether the turn was autonomous.
    const CaptureContext context{key, key, std::nullopt, autonomous};
    QString prompt;
    // An autonomous run gets the fixed prompt even if a user turn was passed. Otherwise a missing
    // or blank user turn is replaced by the other fixed text, so the prompt is not empty.
    if (autonomous)
        prompt = u"(autonomous run completed)"_s;
    else {
        prompt = userTurn ? trimmed(*userTurn) : QString();
        if (prompt.isEmpty())
            prompt = u"(run completed)"_s;
    }
    for (Burst& burst : m_buffer.add(TurnPair{prompt, summary}, context, m_clock.now()))
        enqueue(std::move(burst));
    scheduleFlush(key);
}

// Each exchange restarts the scope's timer for the full quiet period. With a period of 60 seconds,
// exchanges at 0 and 40 make it fire once, at 100.
void KnowledgeCurationService::scheduleFlush(const QString& key)
{
    std::unique_ptr<async::ClockTimer>& timer = m_timers[key];
    if (!timer)
        timer = std::make_unique<async::ClockTimer>(m_clock);
    timer->stop();
    const QPointer<KnowledgeCurationService> self(this);
    timer->start(std::chrono::seconds(m_setup.quietPeriodSeconds), [self, key] {
        if (self)
            self->flushDue(key);
    });
}

// The key is not used: the buffer gives whatever is due at this time, and `enqueue` sorts each
// burst by its own scope.
void KnowledgeCurationService::flushDue(const QString&)
{
    for (Burst& burst : m_buffer.takeDue(m_clock.now()))
        enqueue(std::move(burst));
}

void KnowledgeCurationService::enqueue(Burst burst)
{
    const QString key = burst.context.scope;
    Chain& chain = m_chains[key];
    chain.queue.append(std::move(burst));
    // The driver already at work will reach the new burst; a second one would let two flushes of a
    // scope overlap.
    if (chain.running)
        return;
    chain.running = true;
    m_tasks.launch(u"memory flush"_s, drive(QPointer<KnowledgeCurationService>(this), key));
}

// Static and given a guarded pointer, so that the loop can check after each flush whether the
// service still exists before it touches the chains again.
QCoro::Task<void> KnowledgeCurationService::drive(QPointer<KnowledgeCurationService> self, QString key)
{
    while (self) {
        Chain& chain = self->m_chains[key];
        if (chain.queue.isEmpty()) {
            // Cleared before the signal, because `waitForChains` looks at this flag again when the
            // signal wakes it.
            chain.running = false;
            Q_EMIT self->flushesChanged();
            co_return;
        }
        Burst burst = chain.queue.takeFirst();
        co_await self->flush(std::move(burst));
    }
}

// A running chain counts one for the burst it has taken off the queue: one being flushed with two
// behind it gives 3.
int KnowledgeCurationService::flushesInFlight() const
{
    int count = 0;
    for (const auto& [key, chain] : m_chains)
        count += int(chain.queue.size()) + (chain.running ? 1 : 0);
    return count;
}

// A null `stopWaiting` means no limit. Otherwise the flag is read again only after a signal, so
// whoever sets it must also emit `flushesChanged`, or the wait sleeps on.
QCoro::Task<void> KnowledgeCurationService::waitForChains(const bool* stopWaiting)
{
    const auto busy = [this] {
        for (const auto& [key, chain] : m_chains)
            if (chain.running)
                return true;
        return false;
    };
    // Two chains may go idle in one turn of the event loop: the wait must not outlive the
    // first emission (a queued slot of `qCoro`'s would resume this frame once it is gone).
    while (busy() && !(stopWaiting && *stopWaiting)) {
        if (!co_await async::nextSignal(this, &KnowledgeCurationService::flushesChanged))
            co_return;
    }
}

// The timers are stopped because the bursts they were set for are drained here. Bursts that arrive
// during the wait are waited for too, as it ends only when no chain is running.
QCoro::Task<void> KnowledgeCurationService::flushAll()
{
    for (auto& [key, timer] : m_timers)
        timer->stop();
    for (Burst& burst : m_buffer.drainAll())
        enqueue(std::move(burst));
    co_await waitForChains(nullptr);
}

QCoro::Task<bool> KnowledgeCurationService::flushBeforeStop(std::chrono::nanoseconds limit)
{
    // Shared with the timer's callback, which sets it before emitting so that the woken wait sees
    // the limit as passed. The deadline starts before the drain, so work done while enqueuing
    // counts against the limit.
    auto passed = std::make_shared<bool>(false);
    async::ClockTimer deadline(m_clock);
    const QPointer<KnowledgeCurationService> self(this);
    deadline.start(limit, [self, passed] {
        *passed = true;
        if (self)
            Q_EMIT self->flushesChanged();
    });
    for (auto& [key, timer] : m_timers)
        timer->stop();
    for (Burst& burst : m_buffer.drainAll())
        enqueue(std::move(burst));
    co_await waitForChains(passed.get());
    deadline.stop();
    // Once the limit has passed the answer is false, even if no chain is left running by now.
    if (!*passed)
        co_return true;
    // Only reports what is left and cancels nothing. A running chain with two bursts queued gives
    // three lines, for index 0 to 2; idle chains give none.
    for (const auto& [key, chain] : m_chains) {
        if (!chain.running)
            continue;
        // The burst being curated, then those queued behind it.
        for (qsizetype index = 0; index <= chain.queue.size(); ++index)
            qCWarning(lcKnowledgeCuration).noquote() << "memory flush not finished at the stop — a burst of" << key
                                            << "was not curated";
    }
    co_return false;
}

// Once a provider is found, its curator is kept for the life of the service, so later settings
// changes do not reach it. Finding none is not remembered: the next call asks the resolver again,
// and only the log line is limited to once.
QCoro::Task<std::optional<MemoryCurator>> KnowledgeCurationService::curator()
{
    // A copy: the cached curator stays.
    if (m_curator)
        co_return std::optional<MemoryCurator>(*m_curator);
    std::optional<MemoryCurator::LLM> complete;
    if (m_resolveLLM)
        complete = co_await m_resolveLLM();
    if (!complete) {
        if (!m_loggedNoLLM) {
            m_loggedNoLLM = true;
            qCInfo(lcKnowledgeCuration) << "no LLM configured — knowledge curation is a no-op until a provider is set up";
        }
        co_return std::nullopt;
    }
    // Flushes of two scopes may both have been waiting for the resolver. The first to return sets
    // the curator, and the second uses that one instead of replacing it.
    if (!m_curator)
        m_curator = MemoryCurator{std::move(*complete), kConsolidateAfter};
    co_return std::optional<MemoryCurator>(*m_curator);
}

const std::shared_ptr<NotebookStoreOwner>& KnowledgeCurationService::notebooks()
{
    // The error handler captures nothing of this service, because a coroutine holding the owner
    // may keep it alive longer than the service.
    if (!m_notebooks)
        m_notebooks = std::make_shared<NotebookStoreOwner>(m_setup.storeParent, [](const std::exception_ptr& error) {
            qCCritical(lcKnowledgeCuration).noquote() << "memory store init failed:" << errorText(error);
        });
    return m_notebooks;
}

QCoro::Task<std::optional<QKFMemoryStore>> KnowledgeCurationService::memoryStore()
{
    // A copy, not the reference `notebooks` returns, so the frame itself keeps the owner alive
    // during the wait.
    const std::shared_ptr<NotebookStoreOwner> owner = notebooks();
    co_return co_await owner->store();
}

// The burst has already left its queue and is not put back, so each early return here ends its
// curation for good.
QCoro::Task<void> KnowledgeCurationService::flush(Burst burst)
{
    const std::optional<MemoryCurator> curating = co_await curator();
    const std::shared_ptr<NotebookStoreOwner> owner = notebooks();
    // The store is asked for only when there is a curator, so without one the log line below says
    // `store=false` although the store was not tried.
    const bool haveStore = curating && (co_await owner->store()).has_value();
    if (!curating || !haveStore) {
        qCInfo(lcKnowledgeCuration).noquote() << u"memory flush skipped — curator=%1 store=%2"_s.arg(
            curating ? u"true"_s : u"false"_s, haveStore ? u"true"_s : u"false"_s);
        co_return;
    }
    const QString key = burst.context.scope;
    const bool strict = burst.context.isAutonomousTurn();
    const QStringList facts = co_await curating->extract(burst.turns, strict);
    if (facts.isEmpty()) {
        qCInfo(lcKnowledgeCuration).noquote() << u"memory flush produced 0 facts for %1 — nothing durable in the summary"_s.arg(key);
        co_return;
    }
    const Date now = m_clock.now();
    // A write is refused when the notebook changed after it was read, for example through
    // `forget`, which does not go through the chains. The second round reads the new text and
    // merges the same facts into it; the model is not asked to extract again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<QKFMemoryStore::Head> head = co_await owner->readWithRevision(key);
        if (!head)
            co_return;
        const MemoryNotebook::Appended merged = MemoryNotebook::append(facts, head->body, now, false);
        // With nothing new to add, the notebook is left unwritten and its revision unchanged.
        if (merged.added == 0) {
            qCInfo(lcKnowledgeCuration).noquote()
                << u"memory fold added 0 of %1 fact(s) to %2 — already known or capped"_s.arg(facts.size()).arg(key);
            co_return;
        }
        QString text = merged.text;
        if (curating->needsConsolidation(text)) {
            // When consolidation gives nothing, the merged text is written as it is, so the new
            // facts are kept.
            if (std::optional<QString> consolidated = co_await curating->consolidate(text, now))
                text = *consolidated;
        }
        bool written = false;
        try {
            written = co_await owner->writeIfUnchanged(key, text, head->revision, now);
        } catch (...) {
            // An exception ends the flush without another try; only a refused write, which returns
            // false, goes round again.
            qCCritical(lcKnowledgeCuration).noquote() << "memory curation write failed:" << errorText(std::current_exception());
            co_return;
        }
        if (written) {
            qCInfo(lcKnowledgeCuration).noquote() << u"curated %1 memory fact(s) into %2"_s.arg(merged.added).arg(key);
            co_return;
        }
    }
}

QCoro::Task<QList<std::pair<MemoryScope, QStringList>>>
KnowledgeCurationService::notebookEntries(QList<MemoryScope> scopes)
{
    QList<std::pair<MemoryScope, QStringList>> out;
    QStringList keys;
    for (const MemoryScope& scope : scopes)
        keys.append(scope.storageKey());
    const std::shared_ptr<NotebookStoreOwner> owner = notebooks();
    const std::optional<QStringList> texts = co_await owner->read(std::move(keys));
    // A failed read gives an empty list, not the scopes with empty fact lists.
    if (!texts)
        co_return out;
    // Relies on `read` answering one text per key in the order of the keys, as texts and scopes
    // are matched by index.
    for (qsizetype index = 0; index < scopes.size(); ++index)
        out.append({scopes[index], MemoryNotebook::entries(texts->at(index))});
    co_return out;
}

QCoro::Task<bool> KnowledgeCurationService::forget(QString fact, MemoryScope scope)
{
    const std::shared_ptr<NotebookStoreOwner> owner = notebooks();
    const QString key = scope.storageKey();
    // Facts are compared by `factKey` on both sides, not by their raw text, so the wanted fact
    // need not match the line's exact wording as stored.
    const QString wanted = MemoryNotebook::factKey(fact);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<QKFMemoryStore::Head> head = co_await owner->readWithRevision(key);
        if (!head)
            co_return false;
        QStringList kept;
        // The split keeps empty parts, so blank lines and a final line break survive the join.
        // Every matching fact line is left out; lines that are not facts stay.
        for (const QString& line : head->body.split(u'\n')) {
            if (MemoryNotebook::isFactLine(line) && MemoryNotebook::factKey(MemoryNotebook::factText(line)) == wanted)
                continue;
            kept.append(line);
        }
        const QString text = kept.join(u'\n');
        // Equal text means no line matched, so nothing is written and the caller learns that
        // nothing was forgotten.
        if (text == head->body)
            co_return false;
        try {
            // True is returned only after a write went through. A refused one rereads the notebook
            // and filters it afresh, once.
            if (co_await owner->writeIfUnchanged(key, text, head->revision, m_clock.now())) {
                qCInfo(lcKnowledgeCuration).noquote() << u"forgot 1 memory fact in %1"_s.arg(key);
                co_return true;
            }
        } catch (...) {
            qCCritical(lcKnowledgeCuration).noquote() << "memory forget failed:" << errorText(std::current_exception());
            co_return false;
        }
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> KnowledgeCurationService::memoryContext(QList<MemoryScope> scopes)
{
    // Returns before the store is touched, so a call without scopes does not open the notebooks.
    if (scopes.isEmpty())
        co_return std::nullopt;
    QStringList keys;
    for (const MemoryScope& scope : scopes)
        keys.append(scope.storageKey());
    const std::shared_ptr<NotebookStoreOwner> owner = notebooks();
    const std::optional<QStringList> texts = co_await owner->read(std::move(keys));
    if (!texts)
        co_return std::nullopt;
    QList<MemoryWake::Section> sections;
    // Unlike `notebookEntries`, this passes on the whole notebook text; picking from it is left to
    // `MemoryWake::render`.
    for (qsizetype index = 0; index < scopes.size(); ++index)
        sections.append({scopes[index], texts->at(index)});
    co_return MemoryWake::render(sections);
}

QCoro::Task<std::optional<QString>> CurationMemoryOf::memoryContext(QList<MemoryScope> scopes)
{
    const std::shared_ptr<IKnowledgeCuration> curation = m_source ? m_source() : nullptr;
    // Casting a null pointer gives null, so the one check below covers a missing source, a source
    // that gives none and a service without this interface. The cast pointer also keeps the
    // service alive during the call.
    const auto memory = std::dynamic_pointer_cast<ICurationMemory>(curation);
    if (!memory)
        co_return std::nullopt;
    co_return co_await memory->memoryContext(std::move(scopes));
}

KnowledgeCurationFactory::KnowledgeCurationFactory(const Clock& clock, CurationLLMResolver resolveLLM)
    : m_clock(clock), m_resolveLLM(std::move(resolveLLM))
{
}

// Each service gets its own copy of the resolver and keeps its own curator, buffer and store
// owner. The clock is shared by reference and must outlive them all.
std::shared_ptr<IKnowledgeCuration> KnowledgeCurationFactory::make(const KnowledgeCurationSetup& setup)
{
    return std::make_shared<KnowledgeCurationService>(m_clock, setup, m_resolveLLM);
}

} // namespace quillmar::runtime

#include "moc_KnowledgeCurationService.cpp"
