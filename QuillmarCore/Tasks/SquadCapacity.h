#pragma once
// How many members of a crew may run at the same time, and the one sentence that tells the
// user why. Four facts set the bound: the members the plan asks for, the job's own limit, the
// number the user chose for the session and what the host can hold (its free disk, free
// memory and cores, less a reserve, divided by what one member costs). Pure: the runtime
// measures the host (runtime::HostResources) and hands the figures in.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar::tasks::SquadCapacity {

// What was measured on the machine that runs the crew; a figure is absent when it was not.
struct HostResources {
    std::optional<qint64> freeDiskBytes;
    std::optional<qint64> freeMemoryBytes;
    std::optional<int> cpuCount;

    // Nothing measured: a lead on a remote runtime host whose capacity is not known here.
    [[nodiscard]] static HostResources unmeasured() { return {}; }

    QUILLMAR_RECORD_FIELDS(HostResources, freeDiskBytes, freeMemoryBytes, cpuCount)
};

// What one member consumes. Never zero, so the capacity divisions never divide by zero.
struct MemberCost {
    qint64 diskBytes = 1;
    qint64 memoryBytes = 1;
    double cpus = 0.01;

    // Disk and memory raised to at least 1 byte, cores to at least 0.01.
    MemberCost(qint64 diskBytes, qint64 memoryBytes, double cpus);

    // 768 MiB of disk, 2 GiB of memory, half a core.
    [[nodiscard]] static MemberCost standard();
    // Disk: the work tree when above 512 MiB, else 512 MiB, plus 256 MiB of headroom. Memory:
    // the given figure, else 2 GiB. Half a core. With neither figure it is `standard()`.
    [[nodiscard]] static MemberCost estimate(std::optional<qint64> workTreeBytes, std::optional<qint64> memoryBytes);

    QUILLMAR_RECORD_FIELDS(MemberCost, diskBytes, memoryBytes, cpus)
};

// What the host keeps for itself and never hands to members.
struct Reserve {
    qint64 diskBytes = 0;
    qint64 memoryBytes = 0;
    double cpus = 0;

    // Each raised to at least 0.
    Reserve(qint64 diskBytes, qint64 memoryBytes, double cpus);

    // 10 GiB of disk, 4 GiB of memory, one core.
    [[nodiscard]] static Reserve standard();

    QUILLMAR_RECORD_FIELDS(Reserve, diskBytes, memoryBytes, cpus)
};

QUILLMAR_ENUM(Dimension, disk, memory, cpu)

// What set the bound: the host through one of its resources, the plan's demand, the job's
// own limit, the user's number, or the default when nothing else is known.
class Limit {
public:
    QUILLMAR_NESTED_ENUM(Kind, host, demand, author, user, fallback)

    [[nodiscard]] static Limit host(Dimension dimension) { return Limit(Kind::host, dimension); }
    [[nodiscard]] static Limit demand() { return Limit(Kind::demand, std::nullopt); }
    [[nodiscard]] static Limit author() { return Limit(Kind::author, std::nullopt); }
    [[nodiscard]] static Limit user() { return Limit(Kind::user, std::nullopt); }
    [[nodiscard]] static Limit fallback() { return Limit(Kind::fallback, std::nullopt); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The host's resource; none for every other kind.
    [[nodiscard]] std::optional<Dimension> dimension() const { return m_dimension; }

    QUILLMAR_RECORD_FIELDS(Limit, m_kind, m_dimension)

private:
    Limit(Kind kind, std::optional<Dimension> dimension) : m_kind(kind), m_dimension(dimension) {}

    Kind m_kind;
    std::optional<Dimension> m_dimension;
};

struct Bound {
    // At least 1.
    int value = 1;
    Limit limitedBy = Limit::demand();

    QUILLMAR_RECORD_FIELDS(Bound, value, limitedBy)
};

// The members the host can hold and the resource that held it to that.
struct HostCapacity {
    qint64 count = 0;
    Dimension dimension = Dimension::disk;

    QUILLMAR_RECORD_FIELDS(HostCapacity, count, dimension)
};

// The default bound when neither the host nor the user says more.
inline constexpr int kFallback = 3;

// The smallest count over the measured resources (ties to disk, then memory, then cpu); none
// when nothing was measured.
[[nodiscard]] std::optional<HostCapacity> hostCapacity(const HostResources& host, const MemberCost& cost,
                                                       const Reserve& reserve);

// Starting from the demand, each of the user's number, the job's limit and the host (or,
// with the host not measured and no number from the user, the fallback) lowers the bound
// when it is strictly below it; at least 1.
[[nodiscard]] Bound bound(int demand, std::optional<int> authorLimit, std::optional<int> userLimit,
                          const std::optional<HostCapacity>& hostCapacity, int fallback = kFallback);

// The sentence that says why the bound is what it is.
[[nodiscard]] QString explanation(int value, const Limit& limitedBy, std::optional<int> userLimit,
                                  const HostResources& host, const MemberCost& cost);
// The bracketed figures of one resource, with a leading space; empty when it was not measured.
[[nodiscard]] QString resourceDetail(Dimension dimension, const HostResources& host, const MemberCost& cost);
// Rounded to one decimal (halves away from zero); a whole number without a decimal point.
[[nodiscard]] QString decimalText(double value);

} // namespace quillmar::tasks::SquadCapacity
