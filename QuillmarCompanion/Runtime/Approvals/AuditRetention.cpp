// The audit log's upkeep: the daily retention pass and the chain verification the audit
// panel's check awaits.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "models/Foundation/Error.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include <algorithm>
#include <limits>

namespace quillmar::runtime {

namespace {

constexpr int kDefaultRetentionDays = 183;
constexpr int kMinimumRetentionDays = 30;
constexpr double kSecondsPerDay = 86400;

} // namespace

// An unset, zero or negative setting gives 183 days, while 1 to 29 are raised to the minimum: 0
// yields 183 but 7 yields 30.
int ApprovalService::effectiveRetentionDays(const UserDefaults& defaults)
{
    const qint64 setting = defaults.intValue(kEventRetentionDaysKey.toString(), 0);
    if (setting < 1)
        return kDefaultRetentionDays;
    // The clamp runs on the 64-bit value before the cast, so a setting beyond the int range
    // becomes the largest int instead of wrapping, perhaps to a negative count that would put the
    // cutoff in the future.
    return static_cast<int>(std::clamp<qint64>(setting, kMinimumRetentionDays, std::numeric_limits<int>::max()));
}

bool ApprovalService::hasEventStore() const
{
    return m_deps.stores->store().has_value();
}

QCoro::Task<void> ApprovalService::pruneExpiredEvents()
{
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store)
        co_return;
    const Clock& clock = m_deps.basics.clock;
    const int days = effectiveRetentionDays(m_deps.basics.defaults);
    // The seconds constant is a double, so the product cannot overflow int even at the largest day
    // count. With 30 days the cutoff lies 2,592,000 seconds before now.
    const Date cutoff = clock.now().addingSeconds(-days * kSecondsPerDay);
    std::int64_t pruned = 0;
    try {
        pruned = co_await store->prune(cutoff, clock);
    } catch (...) {
        // The store is left as it was; the next pass, a day later, tries again.
        qCCritical(lcRuntime).noquote() << u"retention: the events older than " + QString::number(days)
                                               + u" days could not be pruned: "
                                               + describeFailure(std::current_exception());
        co_return;
    }
    // A pass that removed nothing ends here, leaving the fleet's recent events alone and logging
    // nothing.
    if (pruned < 1)
        co_return;
    m_deps.fleet->forgetRecentEvents();
    qCInfo(lcRuntime).noquote() << QStringLiteral("[Retention] pruned %1 events older than %2d (chain anchored)")
                                       .arg(pruned)
                                       .arg(days);
}

QCoro::Task<eventstore::ChainVerification> ApprovalService::auditChainVerification() const
{
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store) {
        qCWarning(lcRuntime).noquote() << QStringLiteral("audit: no event store is open \u2014 the chain is unverifiable");
        // With no store open the caller still gets a result, not an exception. A failed
        // verification below gives the same one, so only the log tells the two cases apart.
        co_return eventstore::ChainVerification::missingAnchor();
    }
    try {
        // Awaited inside the try, so that an exception thrown while the chain is being verified is
        // caught here and does not reach the caller.
        co_return co_await store->verifyChain();
    } catch (...) {
        // Said with its reason, so that a broken database is not taken for an old chain.
        qCCritical(lcRuntime).noquote() << u"audit: the chain could not be verified: "
                                               + describeFailure(std::current_exception());
    }
    co_return eventstore::ChainVerification::missingAnchor();
}

} // namespace quillmar::runtime
