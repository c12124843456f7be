#pragma once
// What the benchmarks with a phone peer on the local link share: the quiet log and the number
// of passes of their command line, a send without a suite, the wait for the vision pin that
// closes a bound phone's catch-up, taking a number of envelopes, and the median of passes.

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Link/PayloadSealer.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace quillmar::bench {

// Only warnings and worse in the log; "--passes N" (at least 1), else `fallback`. Call with the
// application object made.
inline int quietPasses(int fallback)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--passes")); at >= 0 && at + 1 < arguments.size())
        return std::max(1, arguments.at(at + 1).toInt());
    return fallback;
}

inline QCoro::Task<void> sendOn(testing::PhonePeer& peer, Payload payload)
{
    const std::optional<CryptoSuite> noSuite;
    co_await peer.send(std::move(payload), noSuite);
}

// Takes envelopes until the one that opens as the vision pin; whether it came.
inline QCoro::Task<bool> drainToVisionPin(async::Stream<link::Envelope>& stream, const link::PayloadSealer& sealer)
{
    for (int taken = 0; taken < 20; ++taken) {
        std::optional<link::Envelope> envelope = co_await stream.next();
        if (!envelope)
            co_return false;
        bool pin = false;
        try {
            pin = sealer.open(envelope->payload).as<Payload::VisionPinCase>() != nullptr;
        } catch (const std::exception&) {
            pin = false;
        }
        if (pin)
            co_return true;
    }
    co_return false;
}

// Takes `count` envelopes off the stream; the number taken before it ended.
inline QCoro::Task<int> drainEnvelopes(async::Stream<link::Envelope>& stream, int count)
{
    int taken = 0;
    while (taken < count) {
        std::optional<link::Envelope> envelope = co_await stream.next();
        if (!envelope)
            break;
        ++taken;
    }
    co_return taken;
}

inline double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

} // namespace quillmar::bench
