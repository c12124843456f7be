/*
 * Keeps a running health record for one host and turns it into a status and short texts. Signals
 * enter one at a time through applying, which returns an updated copy, so the caller must keep the
 * result and feed signals in the order they happened. Status is not stored: it is worked out from
 * the last contact, the last failure and the given time, so the same record can go from healthy to
 * stale with no new signal. The status line builds on that status and on the two formatters.
 */
#include "models/Runtime/RuntimeHostHealth.h"

#include "models/Coding/Hashing.h"

#include <cmath>
#include <utility>

namespace quillmar {

namespace {

// A date is inside the window when its age is strictly less than the window; a date later
// than now has a negative age and so lies inside.
bool hostHealthIsWithin(Date moment, Date now, double window)
{
    return now.elapsedMillisecondsSince(moment) < window * 1000.0;
}

// A whole count as decimal text without a 64-bit range limit.
QString hostHealthWholeNumber(double value)
{
    // Rounds down, so 119 seconds divided by 60 shows as 1.
    return QString::number(std::floor(value) + 0.0, 'f', 0);
}

} // namespace

RuntimeHostSignal::RuntimeHostSignal() = default;
RuntimeHostSignal::RuntimeHostSignal(Observation value) noexcept : value(std::move(value)) {}
RuntimeHostSignal::RuntimeHostSignal(const RuntimeHostSignal& other) = default;
RuntimeHostSignal::RuntimeHostSignal(RuntimeHostSignal&& other) noexcept = default;
RuntimeHostSignal& RuntimeHostSignal::operator=(const RuntimeHostSignal& other) = default;
RuntimeHostSignal& RuntimeHostSignal::operator=(RuntimeHostSignal&& other) noexcept = default;
RuntimeHostSignal::~RuntimeHostSignal() = default;

RuntimeHostSignal RuntimeHostSignal::verified(std::optional<double> latency)
{
    return {Verified{latency}};
}

RuntimeHostSignal RuntimeHostSignal::reached(double latency)
{
    return {Reached{latency}};
}

RuntimeHostSignal RuntimeHostSignal::launched()
{
    return {Launched{}};
}

RuntimeHostSignal RuntimeHostSignal::traffic()
{
    return {Traffic{}};
}

RuntimeHostSignal RuntimeHostSignal::moved()
{
    return {Moved{}};
}

RuntimeHostSignal RuntimeHostSignal::failed(QString reason)
{
    return {Failed{std::move(reason)}};
}

RuntimeHostSignal RuntimeHostSignal::agentCount(qint64 count)
{
    return {AgentCount{count}};
}

RuntimeHostHealth RuntimeHostHealth::applying(const RuntimeHostSignal& signal, Date now) const
{
    RuntimeHostHealth next = *this;
    // Contact also erases the last failure and its reason, so a host that answers again shows no
    // old error.
    const auto seen = [&next, now] {
        next.lastSeen = now;
        next.lastFailure.reset();
        next.lastFailureReason.reset();
    };
    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, RuntimeHostSignal::Verified>) {
                seen();
                // A check without a timing keeps the previous latency instead of clearing it.
                if (payload.latency)
                    next.latency = payload.latency;
            } else if constexpr (std::is_same_v<Case, RuntimeHostSignal::Reached>) {
                seen();
                next.latency = payload.latency;
            } else if constexpr (std::is_same_v<Case, RuntimeHostSignal::Launched>) {
                seen();
                next.lastLaunch = now;
            } else if constexpr (std::is_same_v<Case, RuntimeHostSignal::Traffic>
                                 || std::is_same_v<Case, RuntimeHostSignal::Moved>) {
                seen();
            } else if constexpr (std::is_same_v<Case, RuntimeHostSignal::Failed>) {
                // A failure leaves the last contact, latency and launch time as they were; status
                // later compares the two dates to decide which one counts.
                next.lastFailure = now;
                next.lastFailureReason = payload.reason.isEmpty() ? std::nullopt : std::optional<QString>(payload.reason);
            } else if constexpr (std::is_same_v<Case, RuntimeHostSignal::AgentCount>) {
                // A count is not taken as contact, so the last-seen date stays put; a negative
                // count is stored as 0.
                next.agentCount = payload.count < 0 ? 0 : payload.count;
            }
        },
        signal.value);
    return next;
}

RuntimeHostStatus RuntimeHostHealth::status(Date now, double window) const
{
    // A failure counts only if it is strictly later than the last contact; at the same instant
    // contact wins. With a window of 300 s, a failure 100 s ago and contact 200 s ago give
    // unreachable, but contact 50 s ago gives healthy.
    if (lastFailure && hostHealthIsWithin(*lastFailure, now, window) && (!lastSeen || *lastFailure > *lastSeen))
        return RuntimeHostStatus::unreachable;
    if (lastSeen && hostHealthIsWithin(*lastSeen, now, window))
        return RuntimeHostStatus::healthy;
    return RuntimeHostStatus::stale;
}

std::optional<Date> RuntimeHostHealth::lastActivity() const
{
    if (lastSeen && lastFailure)
        return std::max(*lastSeen, *lastFailure);
    return lastSeen ? lastSeen : lastFailure;
}

std::optional<QString> RuntimeHostHealth::statusLine(Date now, double window) const
{
    switch (status(now, window)) {
    case RuntimeHostStatus::healthy:
        if (!latency)
            return QStringLiteral("Healthy");
        return QString(latencyText(*latency) + u" · Healthy");
    case RuntimeHostStatus::unreachable: {
        // The failure date is certain to be set here, because status returns unreachable only when
        // it is.
        QString line = u"Didn't answer " + relativeAge(*lastFailure, now);
        if (lastFailureReason)
            line += u" — " + *lastFailureReason;
        return line;
    }
    case RuntimeHostStatus::stale:
        break;
    }
    // A stale host with no contact on record has no line, even if an old failure is known.
    if (!lastSeen)
        return std::nullopt;
    return QString(u"Last seen " + relativeAge(*lastSeen, now));
}

QString RuntimeHostHealth::latencyText(double seconds)
{
    // 0.042 gives "42 ms" and 2.5 gives "2.5 s". The unit is chosen before rounding, so 0.9996
    // shows as "1000 ms".
    if (std::isfinite(seconds) && seconds < 1) {
        // std::round takes halves away from zero; adding 0.0 turns a negative zero positive.
        return QString(QString::number(std::round(seconds * 1000) + 0.0, 'f', 0) + u" ms");
    }
    return QString::asprintf("%.1f s", seconds);
}

QString RuntimeHostHealth::relativeAge(Date moment, Date now)
{
    const double elapsed = now.secondsSince(moment);
    // A moment later than now gives a negative age and also reads as "just now".
    if (std::isnan(elapsed) || elapsed < 60)
        return QStringLiteral("just now");
    if (elapsed < 3600)
        return QString(hostHealthWholeNumber(elapsed / 60) + u" min ago");
    if (elapsed < 86400)
        return QString(hostHealthWholeNumber(elapsed / 3600) + u" h ago");
    return QString(hostHealthWholeNumber(elapsed / 86400) + u" d ago");
}

void RuntimeHostHealth::encode(JsonObjectWriter& out) const
{
    out.write(u"hostID", hostID);
    out.write(u"lastSeen", lastSeen);
    out.write(u"lastFailure", lastFailure);
    out.write(u"lastFailureReason", lastFailureReason);
    out.write(u"latency", latency);
    out.write(u"lastLaunch", lastLaunch);
    // Zero is left out, and decode reads a missing count as 0, so the value survives the round
    // trip.
    if (agentCount != 0)
        out.write(u"agentCount", agentCount);
}

RuntimeHostHealth RuntimeHostHealth::decode(const JsonObjectReader& in)
{
    RuntimeHostHealth health;
    health.hostID = in.required<QString>(u"hostID");
    health.lastSeen = in.optional<Date>(u"lastSeen");
    health.lastFailure = in.optional<Date>(u"lastFailure");
    health.lastFailureReason = in.optional<QString>(u"lastFailureReason");
    health.latency = in.optional<double>(u"latency");
    health.lastLaunch = in.optional<Date>(u"lastLaunch");
    health.agentCount = in.defaulted<qint64>(u"agentCount", 0);
    return health;
}


} // namespace quillmar
