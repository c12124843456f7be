/*
 * Codes a run's verdict as a one-key object, using the numeric value of its kind as the index into
 * the name table in both directions.
 */
#include "models/Automation/RunVerdict.h"

#include "models/Coding/Hashing.h"

namespace quillmar {

namespace {

// Must stay in the order of RunVerdict::Kind and as long as it, or verdicts would be written and
// read under the wrong name.
constexpr std::array<std::u16string_view, 6> kRunVerdictCaseNames = {
    u"succeeded", u"failed", u"skipped", u"cancelled", u"gateDeclined", u"exhausted",
};

} // namespace

QString RunVerdict::caseName() const
{
    return textView(kRunVerdictCaseNames[static_cast<std::size_t>(m_kind)]).toString();
}

QJsonValue Codec<RunVerdict>::encode(const RunVerdict& value, const CodingContext&, const CodingPathNode*)
{
    QJsonObject payload;
    if (value.kind() == RunVerdict::Kind::skipped)
        payload.insert(u"reason", value.reason());
    return one_key::encode(kRunVerdictCaseNames[static_cast<std::size_t>(value.kind())], payload);
}

RunVerdict Codec<RunVerdict>::decode(const JsonReader& reader)
{
    return one_key::decode(reader, kRunVerdictCaseNames, [](std::size_t index, const JsonObjectReader& payload) {
        const auto kind = static_cast<RunVerdict::Kind>(index);
        // Only "skipped" has a payload, and its reason is required; the others ignore what their
        // object contains.
        if (kind == RunVerdict::Kind::skipped)
            return RunVerdict::skipped(payload.required<QString>(u"reason"));
        return RunVerdict::of(kind);
    });
}

} // namespace quillmar
