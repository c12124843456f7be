#pragma once
// What one utterance means, as a resolver read it: the action asked for and the worker the
// speaker named, exactly as named. Binding the name to a worker record, deciding whether the
// action is allowed and finding the approval it concerns are left to whoever acts on it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

namespace quillmar::voice {

// A worker as the speaker named it: the spoken name as heard (the rule-based resolver puts the
// parser's normalised wake-name word here). Matching it to a worker is the wake-name resolver's.
struct WorkerRef {
    QString spokenName;

    void encode(JsonObjectWriter& out) const;
    static WorkerRef decode(const JsonObjectReader& in);
    friend bool operator==(const WorkerRef&, const WorkerRef&) = default;
};

// A worker as the voice resolvers see it.
struct WorkerSummary {
    WorkerID id;
    // The name the worker is addressed by in speech.
    QString spokenName;

    void encode(JsonObjectWriter& out) const;
    static WorkerSummary decode(const JsonObjectReader& in);
    friend bool operator==(const WorkerSummary&, const WorkerSummary&) = default;
};

// What the conversation is currently about.
struct VoiceContext {
    std::optional<WorkerID> activeWorkerID;

    void encode(JsonObjectWriter& out) const;
    static VoiceContext decode(const JsonObjectReader& in);
    friend bool operator==(const VoiceContext&, const VoiceContext&) = default;
};

namespace intent_detail {
inline constexpr std::array<std::u16string_view, 10> kWorkerCaseNames{
    u"approve", u"reject", u"pause", u"resume", u"stop", u"retry", u"keepLocal", u"status", u"summarize", u"why"};

// One of the ten cases whose only payload is the optional worker.
template <std::size_t Index>
struct WorkerCase {
    static constexpr std::u16string_view kCaseName = kWorkerCaseNames[Index];
    // None: the speaker named no worker.
    std::optional<WorkerRef> worker;

    void encode(JsonObjectWriter& out) const { out.write(u"worker", worker); }
    static WorkerCase decode(const JsonObjectReader& in) { return WorkerCase{in.optional<WorkerRef>(u"worker")}; }
    friend bool operator==(const WorkerCase&, const WorkerCase&) = default;
};

// A case without payload, coded as an empty object.
template <std::size_t Index>
struct EmptyCase {
    static constexpr std::u16string_view kCaseName = Index == 0 ? std::u16string_view(u"unsupported") : u"unclear";
    void encode(JsonObjectWriter&) const {}
    static EmptyCase decode(const JsonObjectReader&) { return {}; }
    friend bool operator==(const EmptyCase&, const EmptyCase&) = default;
};
} // namespace intent_detail

// The meaning of one utterance. Coded as an object with exactly one member named after the
// case, whose value is an object: {"pause":{"worker":{"spokenName":"atlas"}}}, {"unclear":{}}.
struct ResolvedIntent {
    using Approve = intent_detail::WorkerCase<0>;
    using Reject = intent_detail::WorkerCase<1>;
    using Pause = intent_detail::WorkerCase<2>;
    using Resume = intent_detail::WorkerCase<3>;
    using Stop = intent_detail::WorkerCase<4>;
    using Retry = intent_detail::WorkerCase<5>;
    // What the speaker just said must not leave this device.
    using KeepLocal = intent_detail::WorkerCase<6>;
    using Status = intent_detail::WorkerCase<7>;
    using Summarize = intent_detail::WorkerCase<8>;
    using Why = intent_detail::WorkerCase<9>;
    // Any other request, for the worker's agent.
    struct Freeform {
        static constexpr std::u16string_view kCaseName = u"freeform";
        QString prompt;
        std::optional<WorkerRef> worker;

        void encode(JsonObjectWriter& out) const;
        static Freeform decode(const JsonObjectReader& in);
        friend bool operator==(const Freeform&, const Freeform&) = default;
    };
    // A clear command outside the vocabulary: no action is invented for it.
    using Unsupported = intent_detail::EmptyCase<0>;
    // The resolver cannot tell what was meant.
    using Unclear = intent_detail::EmptyCase<1>;

    using Value = std::variant<Approve, Reject, Pause, Resume, Stop, Retry, KeepLocal, Status, Summarize, Why,
                               Freeform, Unsupported, Unclear>;
    Value value;

    [[nodiscard]] static ResolvedIntent freeform(QString prompt, std::optional<WorkerRef> worker = std::nullopt)
    {
        return {Freeform{std::move(prompt), std::move(worker)}};
    }
    [[nodiscard]] static ResolvedIntent unsupported() { return {Unsupported{}}; }
    [[nodiscard]] static ResolvedIntent unclear() { return {Unclear{}}; }

    template <typename Case>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    // The worker the speaker named; none for a case without one.
    [[nodiscard]] std::optional<WorkerRef> worker() const;

    friend bool operator==(const ResolvedIntent&, const ResolvedIntent&) = default;
};

// Which kind of resolver produced a result.
QUILLMAR_ENUM(ResolverSource, ruleTable, onDevice, cloud)

// One resolver's answer. The confidence is a model's own estimate from 0 to 1, advisory only:
// nothing that accepts a result reads it.
struct ResolutionResult {
    ResolvedIntent intent;
    ResolverSource source = ResolverSource::ruleTable;
    std::optional<double> advisoryConfidence;

    void encode(JsonObjectWriter& out) const;
    static ResolutionResult decode(const JsonObjectReader& in);
};

} // namespace quillmar::voice
