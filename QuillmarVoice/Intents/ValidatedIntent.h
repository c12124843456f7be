#pragma once
// A spoken intent bound to the real worker or the real pending approval it is about, ready to
// act on. Coded like the other enumerations with payloads: one member named after the case,
// holding an object, {"command":{"kind":"pause","workerID":"…"}}.

#include "QuillmarVoice/Intents/QuickCommandParser.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>
#include <variant>

namespace quillmar::voice {

struct ValidatedIntent {
    // One of the seven quick commands on this worker.
    struct Command {
        static constexpr std::u16string_view kCaseName = u"command";
        QuickCommandKind kind = QuickCommandKind::status;
        WorkerID workerID;

        void encode(JsonObjectWriter& out) const;
        static Command decode(const JsonObjectReader& in);
        friend bool operator==(const Command&, const Command&) = default;
    };
    // Decide this pending request of this worker. `requiresBiometrics` is the request's own
    // flag: whoever carries the decision out must confirm it biometrically when it is set.
    struct Approval {
        static constexpr std::u16string_view kCaseName = u"approval";
        QUuid approvalID;
        WorkerID workerID;
        ApprovalDecision::Verdict verdict = ApprovalDecision::Verdict::reject;
        bool requiresBiometrics = true;

        void encode(JsonObjectWriter& out) const;
        static Approval decode(const JsonObjectReader& in);
        friend bool operator==(const Approval&, const Approval&) = default;
    };
    // Pass the prompt on as a request, to the worker when one could be identified.
    struct Freeform {
        static constexpr std::u16string_view kCaseName = u"freeform";
        QString prompt;
        std::optional<WorkerID> workerID;

        void encode(JsonObjectWriter& out) const;
        static Freeform decode(const JsonObjectReader& in);
        friend bool operator==(const Freeform&, const Freeform&) = default;
    };
    // What was just said to this worker must stay on this device.
    struct KeepLocal {
        static constexpr std::u16string_view kCaseName = u"keepLocal";
        WorkerID workerID;

        void encode(JsonObjectWriter& out) const;
        static KeepLocal decode(const JsonObjectReader& in);
        friend bool operator==(const KeepLocal&, const KeepLocal&) = default;
    };

    using Value = std::variant<Command, Approval, Freeform, KeepLocal>;
    Value value;

    template <typename Case>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const ValidatedIntent&, const ValidatedIntent&) = default;
};

} // namespace quillmar::voice
