#pragma once
// What the application has lately observed of one runtime host, the observations that change
// it, and what it means at a given moment. Pure: the current time is always passed in.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>
#include <variant>

namespace quillmar {

QUILLMAR_ENUM(RuntimeHostStatus, healthy, unreachable, stale)

// One observation about a host. It has no JSON form.
struct RuntimeHostSignal {
    struct Verified {
        std::optional<double> latency;
        QUILLMAR_RECORD_FIELDS(Verified, latency)
    };
    struct Reached {
        double latency = 0;
        QUILLMAR_RECORD_FIELDS(Reached, latency)
    };
    struct Launched {
        QUILLMAR_RECORD_FIELDS(Launched)
    };
    struct Traffic {
        QUILLMAR_RECORD_FIELDS(Traffic)
    };
    struct Moved {
        QUILLMAR_RECORD_FIELDS(Moved)
    };
    struct Failed {
        QString reason;
        QUILLMAR_RECORD_FIELDS(Failed, reason)
    };
    struct AgentCount {
        qint64 count = 0;
        QUILLMAR_RECORD_FIELDS(AgentCount, count)
    };

    // Not named `Value`, which would make the signal a coded payload enumeration.
    using Observation = std::variant<Verified, Reached, Launched, Traffic, Moved, Failed, AgentCount>;
    Observation value;

    // Out of line (RuntimeHostHealth.cpp): copying, moving or destroying the variant builds a chain per
    // case, which every includer would otherwise build.
    RuntimeHostSignal();
    RuntimeHostSignal(Observation value) noexcept; // NOLINT: a case is a signal
    RuntimeHostSignal(const RuntimeHostSignal& other);
    RuntimeHostSignal(RuntimeHostSignal&& other) noexcept;
    RuntimeHostSignal& operator=(const RuntimeHostSignal& other);
    RuntimeHostSignal& operator=(RuntimeHostSignal&& other) noexcept;
    ~RuntimeHostSignal();

    [[nodiscard]] static RuntimeHostSignal verified(std::optional<double> latency = std::nullopt);
    [[nodiscard]] static RuntimeHostSignal reached(double latency);
    [[nodiscard]] static RuntimeHostSignal launched();
    [[nodiscard]] static RuntimeHostSignal traffic();
    [[nodiscard]] static RuntimeHostSignal moved();
    [[nodiscard]] static RuntimeHostSignal failed(QString reason);
    [[nodiscard]] static RuntimeHostSignal agentCount(qint64 count);

    QUILLMAR_RECORD_FIELDS(RuntimeHostSignal, value)
};

struct RuntimeHostHealth {
    // The window within which the health centre and placement judge a host.
    static constexpr double freshnessWindow = 300;

    QString hostID;
    std::optional<Date> lastSeen;
    std::optional<Date> lastFailure;
    std::optional<QString> lastFailureReason;
    std::optional<double> latency;
    std::optional<Date> lastLaunch;
    qint64 agentCount = 0;

    // The record with the observation folded in. A failure never touches `lastSeen`; every
    // sign of life clears the failure.
    [[nodiscard]] RuntimeHostHealth applying(const RuntimeHostSignal& signal, Date now) const;
    [[nodiscard]] RuntimeHostStatus status(Date now, double window) const;
    // The later of `lastSeen` and `lastFailure`.
    [[nodiscard]] std::optional<Date> lastActivity() const;
    // The line shown under a host; none for a host never seen and not failing.
    [[nodiscard]] std::optional<QString> statusLine(Date now, double window) const;

    // "42 ms" below one second, "%.1f s" from there.
    [[nodiscard]] static QString latencyText(double seconds);
    // "just now", "N min ago", "N h ago", "N d ago".
    [[nodiscard]] static QString relativeAge(Date moment, Date now);

    void encode(JsonObjectWriter& out) const;
    static RuntimeHostHealth decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RuntimeHostHealth, hostID, lastSeen, lastFailure, lastFailureReason, latency, lastLaunch,
                           agentCount)
};

} // namespace quillmar
