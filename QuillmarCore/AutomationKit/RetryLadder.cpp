/*
 * Supplies the figures and the wait for the retry loops in the header: the capped delay, the
 * random factor that scales it, and a sleep on the clock.
 */
#include "QuillmarCore/AutomationKit/RetryLadder.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace quillmar::automationkit {

double SystemJitter::factor() const
{
    // Every whole number up to 2^53 is exact in a double. The upper bound of the draw is
    // exclusive, so the added 1 lets the factor reach 1.
    constexpr qint64 kSteps = qint64(1) << 53;
    return static_cast<double>(QRandomGenerator::system()->bounded(qint64(0), kSteps + 1)) / static_cast<double>(kSteps);
}

double RetryLadder::delay(qint64 index) const
{
    // Base 2 and cap 10 give 2, 4, 8 and then 10 for every later index.
    return std::min(base * std::exp2(static_cast<double>(std::max<qint64>(index, 0))), cap);
}

double RetryLadder::clampedFactor(double factor)
{
    // std::clamp would return a NaN unchanged, so it is caught first.
    if (std::isnan(factor))
        return 0;
    return std::clamp(factor, 0.0, 1.0);
}

QCoro::Task<> RetryLadder::waitFor(const AutomationClock& clock, double seconds, async::CancellationToken token)
{
    try {
        co_await clock.sleep(seconds, std::move(token));
    } catch (const async::AsyncError& error) {
        if (error.code() == async::AsyncErrorCode::cancelled)
            throw async::AsyncError::cancelled();
        throw;
    }
}

} // namespace quillmar::automationkit
