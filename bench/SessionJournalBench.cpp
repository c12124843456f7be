// Building a session journal of 5 000 entries over three tenures by absorbing them in random
// order (as a fold of a peer's pages or a load of stored rows may), against sorting the same
// entries once in journal order. The target: absorbing costs at most twice the sort.
//
// Run from a Release build: build-release/bench/quillmar_sessionjournalbench

#include "models/Sessions/Journal/SessionJournal.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <algorithm>

using namespace quillmar;

namespace {

constexpr int kEntryCount = 5'000;

const QList<SessionTenure>& chain()
{
    static const QList<SessionTenure> tenures = [] {
        const Date start = Date::fromUnixSeconds(1'700'000'000);
        QList<SessionTenure> out;
        std::optional<SessionTenure> previous;
        for (int i = 0; i < 3; ++i) {
            previous = SessionTenure::successor(randomUuid(), randomUuid(), previous, start.addingSeconds(i * 3600),
                                                i == 0 ? SessionTenure::Entry::genesis : SessionTenure::Entry::granted);
            out.append(*previous);
        }
        return out;
    }();
    return tenures;
}

// Three tenures of unequal length, shuffled with a fixed seed.
const QList<SessionJournalEntry>& shuffledEntries()
{
    static const QList<SessionJournalEntry> entries = [] {
        const QByteArray body = QByteArrayLiteral(
            R"({"at":"2023-11-14T22:13:20.123Z","note":"tests pass after the parser fix","step":"verify"})");
        const int lengths[] = {2'500, 1'500, 1'000};
        QList<SessionJournalEntry> out;
        for (int t = 0; t < 3; ++t) {
            const SessionTenure& tenure = chain().at(t);
            for (quint64 ordinal = 1; ordinal <= static_cast<quint64>(lengths[t]); ++ordinal) {
                out.append(SessionJournalEntry{SessionJournalEntry::Slot{tenure.id, ordinal}.entryID(), tenure.id,
                                               ordinal, tenure.startedAt.addingSeconds(static_cast<double>(ordinal)),
                                               tenure.authority, SessionJournalEntry::Kind::checkpoint, body});
            }
        }
        QRandomGenerator random(5000);
        std::shuffle(out.begin(), out.end(), random);
        return out;
    }();
    return entries;
}

void absorbInRandomOrder(benchmark::State& state)
{
    const QList<SessionJournalEntry>& entries = shuffledEntries();
    for (auto _ : state) {
        SessionJournal journal(chain());
        for (const SessionJournalEntry& entry : entries)
            benchmark::DoNotOptimize(journal.absorb(entry));
        benchmark::DoNotOptimize(journal.entries().constData());
    }
    state.SetItemsProcessed(state.iterations() * kEntryCount);
}

void sortOnceInJournalOrder(benchmark::State& state)
{
    const SessionJournal journal(chain());
    const QList<SessionJournalEntry>& entries = shuffledEntries();
    for (auto _ : state) {
        QList<SessionJournalEntry> sorted = entries;
        std::sort(sorted.begin(), sorted.end(),
                  [&journal](const auto& a, const auto& b) { return journal.journalOrder(a, b); });
        benchmark::DoNotOptimize(sorted.constData());
    }
    state.SetItemsProcessed(state.iterations() * kEntryCount);
}

} // namespace

BENCHMARK(sortOnceInJournalOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(absorbInRandomOrder)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
