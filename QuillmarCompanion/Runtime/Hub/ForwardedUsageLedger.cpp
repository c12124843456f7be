/*
 * Stands in front of a usage ledger that may not exist yet: bookings made before create are
 * dropped, and rollups are answered with nullopt. Once the ledger exists, calls go to it, and
 * rollups first fetch model prices from the catalog.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedUsageLedger.h"

#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCore/Usage/UsageLedger.h"

#include "models/Usage/UsageCost.h"

#include <exception>

namespace quillmar::runtime {

ForwardedUsageLedger::ForwardedUsageLedger(Catalog catalog) : m_catalog(std::move(catalog)) {}

ForwardedUsageLedger::~ForwardedUsageLedger() = default;

void ForwardedUsageLedger::create(QString path, int runLimit)
{
    if (!m_ledger)
        m_ledger = std::make_shared<UsageLedger>(std::move(path), runLimit);
}

bool ForwardedUsageLedger::hasLedger() const
{
    return m_ledger != nullptr;
}

QCoro::Task<std::optional<UsageRollups>> ForwardedUsageLedger::rollupsBySolution()
{
    // The local shared pointer keeps the ledger alive across the awaits below. No member is read
    // after the first await, so the rest works from locals.
    const std::shared_ptr<UsageLedger> ledger = m_ledger;
    if (!ledger)
        co_return std::nullopt;
    UsagePricingTable pricing;
    // An unset catalog function and one that returns null both leave the pricing table as
    // constructed, and the rollup still runs.
    if (const std::shared_ptr<ICatalogMirror> catalog = m_catalog ? m_catalog() : nullptr) {
        try {
            pricing = UsageCost::pricingTable(co_await catalog->freshModels());
        } catch (const std::exception&) {
            // A catalog that cannot be read prices nothing; the runs still roll up.
        }
    }
    const QHash<QString, UsageRollup> bySolution = co_await ledger->rollup(std::move(pricing));
    UsageRollups rollups;
    for (auto it = bySolution.begin(); it != bySolution.end(); ++it)
        rollups.insert(it.key(), it.value());
    co_return rollups;
}

QCoro::Task<void> ForwardedUsageLedger::apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution,
                                              Date at)
{
    const std::shared_ptr<UsageLedger> ledger = m_ledger;
    if (!ledger)
        co_return;
    co_await ledger->apply(std::move(signal), std::move(worker), std::move(attribution), at);
}

} // namespace quillmar::runtime
