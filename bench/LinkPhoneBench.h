#pragma once
// What the benchmarks with a phone peer on the local link share: a send without a suite, the
// wait for the vision pin that closes a bound phone's catch-up, and the median of passes.

#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Link/PayloadSealer.h"

#include <algorithm>
#include <vector>

namespace quillmar::bench {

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

inline double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

} // namespace quillmar::bench
