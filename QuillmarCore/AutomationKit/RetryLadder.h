#pragma once
// Retrying an asynchronous, throwing operation: with exponential back-off and full jitter (each
// wait the doubled delay, capped, times a factor from 0 to 1), or on a fixed list of delays.
// Waits go through the automation clock and the factor through a jitter source, so tests
// replace both time and chance. A cancellation, of the operation or of a wait, is never
// retried: the run ends at once with `async::AsyncError::cancelled()`.
//
// The ladder is an immutable value that may be shared. A run resumes where the caller's
// coroutine resumes; the operation is called again there after each wait. The operation is
// kept in the run's frame for the whole run, so a lambda's captures outlive every try.

#include "QuillmarCore/AutomationKit/AutomationClock.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"

#include <qcorotask.h>

#include <QList>

#include <algorithm>
#include <type_traits>

namespace quillmar::automationkit {

class RetryJitter {
public:
    virtual ~RetryJitter() = default;
    // Any number; the ladder clamps it to 0...1 (not a number counts as 0).
    [[nodiscard]] virtual double factor() const = 0;
};

// A uniform factor in 0...1 from the system's random source, at 53 bits of precision.
class SystemJitter final : public RetryJitter {
public:
    [[nodiscard]] double factor() const override;
};

struct RetryLadder {
    // Retries after the first try; a negative count counts as 0.
    qint64 attempts = 0;
    // Seconds before the first retry, before capping and jitter.
    double base = 0;
    // The longest wait before jitter.
    double cap = 0;

    // min(base × 2^index, cap) for the attempt that failed (0 the first try; negative as 0).
    [[nodiscard]] double delay(qint64 index) const;
    [[nodiscard]] static double clampedFactor(double factor);

    // At most `attempts` + 1 tries; the operation's last error when all failed, a fresh
    // cancellation when it or a wait was cancelled, the clock's own error when a wait failed
    // otherwise.
    // The clock and the jitter source must outlive the run; the ladder is copied into it.
    template <typename Operation>
    [[nodiscard]] std::invoke_result_t<Operation&> run(const AutomationClock& clock, const RetryJitter& jitter,
                                                       Operation operation, async::CancellationToken token = {}) const
    {
        return runLadder(*this, clock, jitter, std::move(operation), std::move(token));
    }

    // The same, waiting exactly `delays[index]` after the try `index` failed: as many retries as
    // delays, no cap, no jitter. An empty list runs the operation once. The clock must outlive
    // the run.
    template <typename Operation>
    [[nodiscard]] static std::invoke_result_t<Operation&> runWithDelays(QList<double> delays, const AutomationClock& clock,
                                                                        Operation operation,
                                                                        async::CancellationToken token = {})
    {
        for (qint64 index = 0;; ++index) {
            try {
                co_return co_await operation();
            } catch (const async::AsyncError& error) {
                if (error.code() == async::AsyncErrorCode::cancelled)
                    throw async::AsyncError::cancelled();
                if (index >= delays.size())
                    throw;
            } catch (...) {
                if (index >= delays.size())
                    throw;
            }
            co_await waitFor(clock, delays[index], token);
        }
    }

private:
    template <typename Operation>
    [[nodiscard]] static std::invoke_result_t<Operation&> runLadder(RetryLadder ladder, const AutomationClock& clock,
                                                                    const RetryJitter& jitter, Operation operation,
                                                                    async::CancellationToken token)
    {
        const qint64 limit = std::max<qint64>(ladder.attempts, 0);
        for (qint64 index = 0;; ++index) {
            try {
                co_return co_await operation();
            } catch (const async::AsyncError& error) {
                if (error.code() == async::AsyncErrorCode::cancelled)
                    throw async::AsyncError::cancelled();
                if (index >= limit)
                    throw;
            } catch (...) {
                if (index >= limit)
                    throw;
            }
            co_await waitFor(clock, ladder.delay(index) * clampedFactor(jitter.factor()), token);
        }
    }

    // The clock's sleep, its cancellation given back fresh.
    [[nodiscard]] static QCoro::Task<> waitFor(const AutomationClock& clock, double seconds,
                                               async::CancellationToken token);
};

} // namespace quillmar::automationkit
