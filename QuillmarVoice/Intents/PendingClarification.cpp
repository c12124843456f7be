/*
 * Matches a spoken answer to one option of an open question, and writes and reads the question as
 * JSON. matchedOption() normalises the answer and each label before comparing them. The keys used
 * by each encode() must stay the same as those its decode() reads.
 */
#include "QuillmarVoice/Intents/PendingClarification.h"

#include "QuillmarVoice/Intents/VoiceRouteClassifier.h"

#include "models/Coding/Text.h"

namespace quillmar::voice {

namespace {

QString firstWord(const QString& normalisedLabel)
{
    // Returns on the first piece; a label without any word falls through and comes back as it is.
    for (const QStringView piece : QStringView(normalisedLabel).tokenize(u' ', Qt::SkipEmptyParts))
        return piece.toString();
    return normalisedLabel;
}

} // namespace

bool beginsWithCharacters(const QString& text, const QString& prefix)
{
    const QList<QStringView> whole = text::characters(text);
    const QList<QStringView> start = text::characters(prefix);
    // Guards the comparison below, which is not told where `whole` ends and would read past it. An
    // empty prefix matches any text.
    if (start.size() > whole.size())
        return false;
    return std::equal(start.begin(), start.end(), whole.begin());
}

QString PendingClarification::Option::id() const
{
    // Requests of one worker share its worker ID, so the approval ID takes precedence to keep
    // their options apart.
    return uuidText(approvalID ? *approvalID : workerID.rawValue());
}

void PendingClarification::Option::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"label", label);
    out.write(u"approvalID", approvalID);
}

PendingClarification::Option PendingClarification::Option::decode(const JsonObjectReader& in)
{
    return Option{in.required<WorkerID>(u"workerID"), in.required<QString>(u"label"),
                  in.optional<QUuid>(u"approvalID")};
}

std::optional<PendingClarification::Option> PendingClarification::matchedOption(const QString& answer) const
{
    const QString spoken = WakeNameResolver::normalised(answer);
    if (spoken.isEmpty())
        return std::nullopt;
    const Option* found = nullptr;
    for (const Option& option : options) {
        const QString label = WakeNameResolver::normalised(option.label);
        // For the label "blue jay" the answers "blue" and "blue jay" match, while "jay" does not.
        if (!beginsWithCharacters(label, spoken) && firstWord(label) != spoken)
            continue;
        // A second match makes the answer ambiguous: "blue" settles nothing between "blue jay" and
        // "blue fox".
        if (found)
            return std::nullopt;
        found = &option;
    }
    if (!found)
        return std::nullopt;
    return *found;
}

void PendingClarification::encode(JsonObjectWriter& out) const
{
    out.write(u"originalIntent", originalIntent);
    out.write(u"question", question);
    out.write(u"options", options);
    out.write(u"createdAt", createdAt);
    out.write(u"expiry", expiry);
}

PendingClarification PendingClarification::decode(const JsonObjectReader& in)
{
    // The values are given by position, so they must follow the order in which the fields are
    // declared.
    return PendingClarification{in.required<ResolvedIntent>(u"originalIntent"), in.required<QString>(u"question"),
                                in.required<QList<Option>>(u"options"), in.required<Date>(u"createdAt"),
                                in.required<double>(u"expiry")};
}

} // namespace quillmar::voice
