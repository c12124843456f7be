#pragma once
// How validating a spoken intent ended: bound and ready to act on, a question for the speaker
// first, or nothing to act on with a sentence to speak back. Coded with one member named after
// the case: {"bound":{"_0":…}}, {"clarify":{"_0":…}}, {"failed":{"reason":"…"}}.

#include "QuillmarVoice/Intents/PendingClarification.h"
#include "QuillmarVoice/Intents/ValidatedIntent.h"

#include <QString>

#include <string_view>
#include <variant>

namespace quillmar::voice {

struct ValidationOutcome {
    struct Bound {
        static constexpr std::u16string_view kCaseName = u"bound";
        ValidatedIntent intent;

        void encode(JsonObjectWriter& out) const;
        static Bound decode(const JsonObjectReader& in);
        friend bool operator==(const Bound&, const Bound&) = default;
    };
    struct Clarify {
        static constexpr std::u16string_view kCaseName = u"clarify";
        PendingClarification clarification;

        void encode(JsonObjectWriter& out) const;
        static Clarify decode(const JsonObjectReader& in);
        friend bool operator==(const Clarify&, const Clarify&) = default;
    };
    struct Failed {
        static constexpr std::u16string_view kCaseName = u"failed";
        // A full sentence, spoken or shown as it stands.
        QString reason;

        void encode(JsonObjectWriter& out) const;
        static Failed decode(const JsonObjectReader& in);
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    using Value = std::variant<Bound, Clarify, Failed>;
    Value value;

    [[nodiscard]] static ValidationOutcome bound(ValidatedIntent intent) { return {Bound{std::move(intent)}}; }
    [[nodiscard]] static ValidationOutcome clarify(PendingClarification clarification)
    {
        return {Clarify{std::move(clarification)}};
    }
    [[nodiscard]] static ValidationOutcome failed(QString reason) { return {Failed{std::move(reason)}}; }

    template <typename Case>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<Case>(value);
    }

    friend bool operator==(const ValidationOutcome&, const ValidationOutcome&) = default;
};

} // namespace quillmar::voice
