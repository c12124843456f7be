#pragma once
// A usage ledger that books nothing: it answers `rollups` and `present`, and each booking is
// counted in `booked` and, while `keepsBookings`, kept with its worker, attribution and time.

#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"

#include <QList>

#include <optional>

namespace quillmar::runtime::tests {

class RecordingUsageLedger final : public IUsageLedger {
public:
    // One booking, as it was applied.
    struct Booking {
        UsageRunSignal signal;
        WorkerID worker;
        UsageAttribution attribution;
        Date at;
        friend bool operator==(const Booking&, const Booking&) = default;
    };

    RecordingUsageLedger();
    ~RecordingUsageLedger() override;

    // `present`.
    bool hasLedger() const override;
    // `rollups`.
    QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() override;
    // Counted in `booked` and, while `keepsBookings`, kept in `bookings`.
    QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at) override;

    std::optional<UsageRollups> rollups;
    bool present = true;
    QList<Booking> bookings;
    // Off for a caller that only counts (a benchmark's ledger that keeps nothing).
    bool keepsBookings = true;
    qint64 booked = 0;
};

} // namespace quillmar::runtime::tests
