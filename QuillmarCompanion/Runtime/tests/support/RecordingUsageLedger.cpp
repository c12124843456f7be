/*
 * Answers ledger questions from fields and records what would have been booked.
 */
#include "RecordingUsageLedger.h"

namespace quillmar::runtime::tests {

RecordingUsageLedger::RecordingUsageLedger() = default;
RecordingUsageLedger::~RecordingUsageLedger() = default;

bool RecordingUsageLedger::hasLedger() const
{
    return present;
}

// Answers with a copy, so a later call gets the same rollups.
QCoro::Task<std::optional<UsageRollups>> RecordingUsageLedger::rollupsBySolution()
{
    co_return std::as_const(rollups);
}

QCoro::Task<void> RecordingUsageLedger::apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution,
                                              Date at)
{
    // Counted first, so `booked` can exceed the size of `bookings`.
    ++booked;
    if (keepsBookings)
        bookings.append(Booking{std::move(signal), worker, std::move(attribution), at});
    co_return;
}

} // namespace quillmar::runtime::tests
