/*
 * Turns host measurements into a crew size in three steps that the caller chains. hostCapacity
 * divides what is left of each measured resource by one member's cost and keeps the smallest
 * count; bound sets that count against the plan's demand and the two optional limits, and
 * remembers which one won; explanation words that winner. Nothing is stored between the calls, so
 * explanation needs the same host and cost that hostCapacity was given, or its figures will not
 * match the bound.
 */
#include "QuillmarCore/Tasks/SquadCapacity.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::tasks::SquadCapacity {
namespace {

// Typed as 64-bit so that products such as 10 * kGiB do not overflow int.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
constexpr qint64 kEstimateDiskFloor = 512 * kMiB;
constexpr qint64 kEstimateDiskHeadroom = 256 * kMiB;

// Free minus reserve, never below 0 and never overflowing.
qint64 capacityAvailable(qint64 free, qint64 reserve)
{
    // The subtraction cannot overflow because hostCapacity passes a reserve of at least 0. A
    // reserve equal to or above the free amount leaves 0.
    return free > reserve ? free - reserve : 0;
}

qint64 capacitySaturatedSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // The one caller adds a positive headroom to a positive tree size, so an overflow can only be
    // upward and the maximum is the right end to stop at.
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

// A count that may exceed qint64 (a tiny cost over many cores), brought into range.
qint64 capacityWholeCount(double value)
{
    // The negated test also catches NaN, which a plain value <= 0 would let through to the cast.
    if (!(value > 0))
        return 0;
    const double whole = std::floor(value);
    // Just under 2^63 (about 9.223e18). Casting a double beyond the qint64 range is undefined, so
    // large values must be caught before it.
    if (whole >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(whole);
}

QString capacityGigabytes(qint64 bytes)
{
    const double gigabytes = static_cast<double>(bytes) / static_cast<double>(kGiB);
    // Without this a small amount such as 40 MiB (0.039) would round to "0 GB" and read as nothing
    // at all.
    if (gigabytes > 0 && gigabytes < 0.1)
        return QStringLiteral("under 0.1 GB");
    return decimalText(gigabytes) + QStringLiteral(" GB");
}

} // namespace

MemberCost::MemberCost(qint64 diskBytes, qint64 memoryBytes, double cpus)
    : diskBytes(std::max<qint64>(diskBytes, 1)),
      memoryBytes(std::max<qint64>(memoryBytes, 1)),
      // Written so that NaN is raised too.
      cpus(cpus >= 0.01 ? cpus : 0.01)
{
}

MemberCost MemberCost::standard()
{
    return MemberCost(768 * kMiB, 2 * kGiB, 0.5);
}

MemberCost MemberCost::estimate(std::optional<qint64> workTreeBytes, std::optional<qint64> memoryBytes)
{
    // A 2 GiB tree costs 2.25 GiB with the headroom; a 100 MiB tree, or none given, costs 512 +
    // 256 = 768 MiB.
    const qint64 tree = workTreeBytes && *workTreeBytes > kEstimateDiskFloor ? *workTreeBytes : kEstimateDiskFloor;
    return MemberCost(capacitySaturatedSum(tree, kEstimateDiskHeadroom),
                      memoryBytes ? std::max<qint64>(*memoryBytes, 1) : 2 * kGiB, 0.5);
}

Reserve::Reserve(qint64 diskBytes, qint64 memoryBytes, double cpus)
    : diskBytes(std::max<qint64>(diskBytes, 0)), memoryBytes(std::max<qint64>(memoryBytes, 0)), cpus(cpus >= 0 ? cpus : 0)
{
}

Reserve Reserve::standard()
{
    return Reserve(10 * kGiB, 4 * kGiB, 1.0);
}

std::optional<HostCapacity> hostCapacity(const HostResources& host, const MemberCost& cost, const Reserve& reserve)
{
    // With the standard cost and reserve, 40 GiB of disk, 16 GiB of memory and 8 cores give 30 /
    // 0.75 = 40, 12 / 2 = 6 and 7 / 0.5 = 14, so the result is 6 by memory. The strict comparison
    // keeps the earlier resource on a tie, so the order of the three blocks below decides which
    // one is named.
    std::optional<HostCapacity> smallest;
    const auto consider = [&smallest](qint64 count, Dimension dimension) {
        if (!smallest || count < smallest->count)
            smallest = HostCapacity{count, dimension};
    };
    // The records' fields are public: a cost changed after it was made is held to its floor here too.
    if (host.freeDiskBytes)
        consider(capacityAvailable(*host.freeDiskBytes, std::max<qint64>(reserve.diskBytes, 0))
                     / std::max<qint64>(cost.diskBytes, 1),
                 Dimension::disk);
    if (host.freeMemoryBytes)
        consider(capacityAvailable(*host.freeMemoryBytes, std::max<qint64>(reserve.memoryBytes, 0))
                     / std::max<qint64>(cost.memoryBytes, 1),
                 Dimension::memory);
    if (host.cpuCount) {
        const double reserved = reserve.cpus >= 0 ? reserve.cpus : 0;
        // A host with no more cores than the reserve yields a count of 0 here; bound later raises
        // it to 1.
        const double free = std::max(static_cast<double>(*host.cpuCount) - reserved, 0.0);
        consider(capacityWholeCount(free / (cost.cpus >= 0.01 ? cost.cpus : 0.01)), Dimension::cpu);
    }
    return smallest;
}

Bound bound(int demand, std::optional<int> authorLimit, std::optional<int> userLimit,
            const std::optional<HostCapacity>& hostCapacity, int fallback)
{
    // Held as qint64 because the host's count can be far above an int.
    qint64 value = std::max(demand, 1);
    // Later limits replace earlier ones only when strictly lower, so a tie is credited to the one
    // checked first. With demand 6, user 4, author 4 and host 5 the bound is 4, limited by the
    // user.
    Limit limitedBy = Limit::demand();
    if (userLimit) {
        const int user = std::max(*userLimit, 1);
        if (user < demand) {
            value = user;
            limitedBy = Limit::user();
        }
    }
    if (authorLimit) {
        const int author = std::max(*authorLimit, 1);
        if (author < value) {
            value = author;
            limitedBy = Limit::author();
        }
    }
    // A host count of 0 still names the host as the limit, although the returned value is 1.
    if (hostCapacity) {
        if (hostCapacity->count < value) {
            value = hostCapacity->count;
            limitedBy = Limit::host(hostCapacity->dimension);
        }
    } else if (!userLimit) {
        // Reached only with neither a measured host nor a user's number. Demand 10 and author
        // limit 5 come down to the default 3, while an author limit of 2 stays in force.
        const int fallbackValue = std::max(fallback, 1);
        if (fallbackValue < value) {
            value = fallbackValue;
            limitedBy = Limit::fallback();
        }
    }
    // Never above the demand raised to 1, so it fits an int.
    return Bound{static_cast<int>(std::max<qint64>(value, 1)), limitedBy};
}

QString explanation(int value, const Limit& limitedBy, std::optional<int> userLimit, const HostResources& host,
                    const MemberCost& cost)
{
    const QString v = QString::number(value);
    // Compares the number as the user gave it, so the sentence mentions the request only when the
    // result departs from it.
    const bool userDiffers = userLimit && *userLimit != value;
    const QString u = userLimit ? QString::number(*userLimit) : QString();
    switch (limitedBy.kind()) {
    case Limit::Kind::demand:
        return QStringLiteral("Running all ") + v + QStringLiteral(" at once.");
    case Limit::Kind::author:
        if (userDiffers)
            return QStringLiteral("You asked for ") + u + QStringLiteral(" at once; this job caps its crew at ") + v
                   + QStringLiteral(".");
        return QStringLiteral("Running ") + v + QStringLiteral(" at once, this job's own limit.");
    case Limit::Kind::user:
        return QStringLiteral("Running ") + v + QStringLiteral(" at once, the number you chose.");
    case Limit::Kind::fallback:
        return QStringLiteral("Running ") + v + QStringLiteral(" at once: this host's capacity is not measured and you ")
               + QStringLiteral("chose no number.");
    case Limit::Kind::host: {
        // Limit::host always stores a dimension, so the disk default only satisfies the optional.
        // The detail brings its own leading space, or is empty, and so is joined directly to the
        // text before it.
        const QString detail = resourceDetail(limitedBy.dimension().value_or(Dimension::disk), host, cost);
        if (userDiffers)
            return QStringLiteral("You asked for ") + u + QStringLiteral(" at once; this host can run ") + v + detail
                   + QStringLiteral(".");
        return QStringLiteral("Running ") + v + QStringLiteral(" at once, which is what this host can hold") + detail
               + QStringLiteral(".");
    }
    }
    return QStringLiteral("Running ") + v + QStringLiteral(" at once.");
}

// The free figure is shown before the reserve is taken off, so dividing the two printed numbers
// can give more than the bound: 16 GB free at 2 GB each, yet 6 members.
QString resourceDetail(Dimension dimension, const HostResources& host, const MemberCost& cost)
{
    switch (dimension) {
    case Dimension::disk:
        if (!host.freeDiskBytes)
            return {};
        return QStringLiteral(" (") + capacityGigabytes(*host.freeDiskBytes) + QStringLiteral(" free, about ")
               + capacityGigabytes(cost.diskBytes) + QStringLiteral(" per agent)");
    case Dimension::memory:
        if (!host.freeMemoryBytes)
            return {};
        return QStringLiteral(" (") + capacityGigabytes(*host.freeMemoryBytes) + QStringLiteral(" of memory free, about ")
               + capacityGigabytes(cost.memoryBytes) + QStringLiteral(" per agent)");
    case Dimension::cpu:
        if (!host.cpuCount)
            return {};
        return QStringLiteral(" (") + QString::number(*host.cpuCount) + QStringLiteral(" core")
               + (*host.cpuCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(", about ")
               + decimalText(cost.cpus) + QStringLiteral(" per agent)");
    }
    return {};
}

// 0.75 becomes 7.5, rounds to 8 and prints as "0.8"; 2.04 prints as "2".
QString decimalText(double value)
{
    // std::round takes halves away from zero.
    const double rounded = std::round(value * 10) / 10;
    // Also true for negative zero, so a tiny negative value does not print as "-0".
    if (rounded == 0)
        return QStringLiteral("0");
    if (rounded == std::floor(rounded))
        return QString::number(rounded, 'f', 0);
    return QString::number(rounded, 'f', 1);
}

} // namespace quillmar::tasks::SquadCapacity
