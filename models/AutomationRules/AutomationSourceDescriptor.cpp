/*
 * Turns trigger source strings into targets and back, and builds the texts that name a trigger.
 * normalizedTarget is the centre: listLabel and sentence both go through it before they look up an
 * alias, so alias keys must be in the form it returns. canonicalSource goes the other way, from a
 * typed target to a source string, and does not call acceptsTypedTarget, so a caller that wants
 * bad input refused must ask that first. The operations read the descriptor's fields and change
 * none of them. The encode and decode pairs carry the same fields through JSON and must agree on
 * every key.
 */
#include "models/AutomationRules/AutomationSourceDescriptor.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// Both tokens are matched exactly, case included, so "{Target}" in a fragment would stay in the
// text as written.
constexpr QLatin1String kTargetToken("{target}");
constexpr QLatin1String kKindToken("{kind}");

// Removes trailing "/" and "/**" (a folder and everything under it is the folder) while more
// than one character is left: a lone "/" stays.
QString withoutTrailingSlashes(QString text)
{
    while (text.size() > 1) {
        if (text.endsWith(u"/**"))
            text.chop(2);
        else if (text.endsWith(u'/'))
            text.chop(1);
        else
            break;
    }
    return text;
}

bool containsWhitespace(QStringView text)
{
    // isSpace covers Unicode spaces such as the no-break space as well as blanks, tabs and line
    // breaks. Empty text contains none.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

} // namespace

// The match is exact, so "Interval" gives none. A control added to the enum also needs a branch
// here, or its raw value is not recognized.
std::optional<AutomationScheduleControl> automationScheduleControl(QStringView rawValue)
{
    if (rawValue == u"timeOfDay")
        return AutomationScheduleControl::timeOfDay;
    if (rawValue == u"interval")
        return AutomationScheduleControl::interval;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// JSON forms

void AutomationTargetSentinel::encode(JsonObjectWriter& out) const
{
    out.write(u"target", target);
    out.write(u"label", label);
    out.write(u"symbol", symbol);
    out.write(u"typedLabel", typedLabel);
    out.write(u"typedRowLabel", typedRowLabel);
    out.write(u"typedSymbol", typedSymbol);
    out.write(u"prompt", prompt);
    out.write(u"formCaption", formCaption);
    out.write(u"stepCaption", stepCaption);
}

AutomationTargetSentinel AutomationTargetSentinel::decode(const JsonObjectReader& in)
{
    AutomationTargetSentinel sentinel;
    // Only the target and its label are read as required; the other texts become empty when their
    // key is absent.
    sentinel.target = in.required<QString>(u"target");
    sentinel.label = in.required<QString>(u"label");
    sentinel.symbol = in.defaulted<QString>(u"symbol", {});
    sentinel.typedLabel = in.defaulted<QString>(u"typedLabel", {});
    sentinel.typedRowLabel = in.defaulted<QString>(u"typedRowLabel", {});
    sentinel.typedSymbol = in.defaulted<QString>(u"typedSymbol", {});
    sentinel.prompt = in.defaulted<QString>(u"prompt", {});
    sentinel.formCaption = in.defaulted<QString>(u"formCaption", {});
    sentinel.stepCaption = in.defaulted<QString>(u"stepCaption", {});
    return sentinel;
}

void AutomationTargetTextInput::encode(JsonObjectWriter& out) const
{
    out.write(u"placeholder", placeholder);
    out.write(u"formCaption", formCaption);
    out.write(u"stepCaption", stepCaption);
    out.write(u"requiredPrefix", requiredPrefix);
    out.write(u"allowsWhitespace", allowsWhitespace);
    out.write(u"sentinel", sentinel);
}

AutomationTargetTextInput AutomationTargetTextInput::decode(const JsonObjectReader& in)
{
    AutomationTargetTextInput input;
    input.placeholder = in.defaulted<QString>(u"placeholder", {});
    input.formCaption = in.defaulted<QString>(u"formCaption", {});
    input.stepCaption = in.defaulted<QString>(u"stepCaption", {});
    // Read as optional rather than defaulted, so that "no prefix rule" stays distinct from a
    // prefix. An empty prefix would behave like none in acceptsTypedTarget, since every string
    // starts with it.
    input.requiredPrefix = in.optional<QString>(u"requiredPrefix");
    input.allowsWhitespace = in.defaulted<bool>(u"allowsWhitespace", false);
    input.sentinel = in.optional<AutomationTargetSentinel>(u"sentinel");
    return input;
}

const AutomationTargetTextInput& AutomationTargetTextInput::repositoryInput()
{
    // Built on the first call and shared by all callers, so the returned reference stays valid.
    // The values are positional and must follow the field order of the struct. The owner/repo
    // shape is not enforced by this input: that comes from requiredPathComponents on the
    // descriptor that uses it.
    static const AutomationTargetTextInput input{
        QStringLiteral("owner/repo"),
        QStringLiteral("Watches the repo from this computer. Add a GitHub token in the Companion's Settings under "
                       "Automation sources."),
        QStringLiteral("The repository to watch, as owner/repo."),
        std::nullopt,
        false,
        std::nullopt,
    };
    return input;
}

// Each case writes only its own payload here; the name that tells the cases apart is the struct's
// kCaseName, which these functions do not write.
void AutomationTargetInputKind::NoTarget::encode(JsonObjectWriter& out) const { out.write(u"caption", caption); }
AutomationTargetInputKind::NoTarget AutomationTargetInputKind::NoTarget::decode(const JsonObjectReader& in)
{
    return NoTarget{in.required<QString>(u"caption")};
}
void AutomationTargetInputKind::Text::encode(JsonObjectWriter& out) const { out.write(u"input", input); }
AutomationTargetInputKind::Text AutomationTargetInputKind::Text::decode(const JsonObjectReader& in)
{
    return Text{in.required<AutomationTargetTextInput>(u"input")};
}
void AutomationTargetInputKind::CapturePack::encode(JsonObjectWriter& out) const { out.write(u"caption", caption); }
AutomationTargetInputKind::CapturePack AutomationTargetInputKind::CapturePack::decode(const JsonObjectReader& in)
{
    return CapturePack{in.required<QString>(u"caption")};
}
void AutomationTargetInputKind::Schedule::encode(JsonObjectWriter& out) const { out.write(u"controls", controls); }
AutomationTargetInputKind::Schedule AutomationTargetInputKind::Schedule::decode(const JsonObjectReader& in)
{
    return Schedule{in.required<QList<AutomationScheduleControl>>(u"controls")};
}

AutomationTargetInputKind AutomationTargetInputKind::noTarget(QString caption)
{
    return {NoTarget{std::move(caption)}};
}
AutomationTargetInputKind AutomationTargetInputKind::text(AutomationTargetTextInput input)
{
    return {Text{std::move(input)}};
}
AutomationTargetInputKind AutomationTargetInputKind::capturePack(QString caption)
{
    return {CapturePack{std::move(caption)}};
}
AutomationTargetInputKind AutomationTargetInputKind::schedule(QList<AutomationScheduleControl> controls)
{
    return {Schedule{std::move(controls)}};
}

// A field added to the descriptor has to be added here, in decode and in the record field list,
// under one and the same key in both directions.
void AutomationSourceDescriptor::encode(JsonObjectWriter& out) const
{
    out.write(u"eventType", eventType);
    out.write(u"scheme", scheme);
    out.write(u"label", label);
    out.write(u"symbol", symbol);
    out.write(u"pickerPhrases", pickerPhrases);
    out.write(u"subChoiceLabel", subChoiceLabel);
    out.write(u"subChoicePrompt", subChoicePrompt);
    out.write(u"targetInputKind", targetInputKind);
    out.write(u"sentenceFragment", sentenceFragment);
    out.write(u"showsTarget", showsTarget);
    out.write(u"listTargetAliases", listTargetAliases);
    out.write(u"listTargetFallback", listTargetFallback);
    out.write(u"sentenceTargetAliases", sentenceTargetAliases);
    out.write(u"sentenceTargetFallback", sentenceTargetFallback);
    out.write(u"sentenceShowsRawTarget", sentenceShowsRawTarget);
    out.write(u"requiredPathComponents", requiredPathComponents);
    out.write(u"trimsTrailingSlashes", trimsTrailingSlashes);
    out.write(u"trimsWhitespace", trimsWhitespace);
    out.write(u"defaultTarget", defaultTarget);
    out.write(u"shortensPathTarget", shortensPathTarget);
    out.write(u"targetIsAutomationID", targetIsAutomationID);
    out.write(u"pollingBacked", pollingBacked);
    out.write(u"credentialEnvVars", credentialEnvVars);
    out.write(u"requiresWebhookToken", requiresWebhookToken);
    out.write(u"foldsConditionsIntoSentence", foldsConditionsIntoSentence);
    out.write(u"isScheduleDriven", isScheduleDriven);
    out.write(u"authorable", authorable);
}

AutomationSourceDescriptor AutomationSourceDescriptor::decode(const JsonObjectReader& in)
{
    // The fallbacks below repeat the member initializers of the struct, so a decoded descriptor
    // with a key left out equals one built in code with that field untouched. Change a default in
    // both places.
    AutomationSourceDescriptor d;
    d.eventType = in.required<QString>(u"eventType");
    d.scheme = in.required<QString>(u"scheme");
    d.label = in.required<QString>(u"label");
    d.symbol = in.required<QString>(u"symbol");
    d.pickerPhrases = in.defaulted<QStringList>(u"pickerPhrases", {});
    d.subChoiceLabel = in.optional<QString>(u"subChoiceLabel");
    d.subChoicePrompt = in.optional<QString>(u"subChoicePrompt");
    // Without this key the source takes no target and has an empty caption, so takesTarget is
    // false and textInput gives none.
    d.targetInputKind = in.defaulted<AutomationTargetInputKind>(u"targetInputKind", AutomationTargetInputKind::noTarget({}));
    d.sentenceFragment = in.required<QString>(u"sentenceFragment");
    d.showsTarget = in.defaulted<bool>(u"showsTarget", false);
    d.listTargetAliases = in.defaulted<QMap<QString, QString>>(u"listTargetAliases", {});
    d.listTargetFallback = in.optional<QString>(u"listTargetFallback");
    d.sentenceTargetAliases = in.defaulted<QMap<QString, QString>>(u"sentenceTargetAliases", {});
    d.sentenceTargetFallback = in.optional<QString>(u"sentenceTargetFallback");
    d.sentenceShowsRawTarget = in.defaulted<bool>(u"sentenceShowsRawTarget", false);
    d.requiredPathComponents = in.defaulted<qint64>(u"requiredPathComponents", 0);
    d.trimsTrailingSlashes = in.defaulted<bool>(u"trimsTrailingSlashes", false);
    d.trimsWhitespace = in.defaulted<bool>(u"trimsWhitespace", false);
    d.defaultTarget = in.optional<QString>(u"defaultTarget");
    d.shortensPathTarget = in.defaulted<bool>(u"shortensPathTarget", false);
    d.targetIsAutomationID = in.defaulted<bool>(u"targetIsAutomationID", false);
    d.pollingBacked = in.defaulted<bool>(u"pollingBacked", false);
    d.credentialEnvVars = in.defaulted<QStringList>(u"credentialEnvVars", {});
    d.requiresWebhookToken = in.defaulted<bool>(u"requiresWebhookToken", false);
    d.foldsConditionsIntoSentence = in.defaulted<bool>(u"foldsConditionsIntoSentence", false);
    d.isScheduleDriven = in.defaulted<bool>(u"isScheduleDriven", false);
    // The one flag that falls back to true: a descriptor has to opt out of being offered.
    d.authorable = in.defaulted<bool>(u"authorable", true);
    return d;
}

// ---------------------------------------------------------------------------------------
// Operations

std::optional<QString> AutomationSourceDescriptor::normalizedTarget(const std::optional<QString>& source) const
{
    // The scheme is compared with case, so a source that spells it differently counts as foreign
    // and gets the default target.
    if (!source || !source->startsWith(scheme))
        return defaultTarget;
    QString remainder = source->mid(scheme.size());
    // Spaces go before slashes: "docs/ " becomes "docs/" and then "docs". In the reverse order the
    // blank would hide the slash and "docs/" would remain.
    if (trimsWhitespace)
        remainder = text::trimmedSpacesAndTabs(remainder);
    if (trimsTrailingSlashes)
        remainder = withoutTrailingSlashes(std::move(remainder));
    // With a path rule, empty parts are skipped and surplus ones dropped: for 2,
    // "/owner//repo/issues" becomes "owner/repo", while "owner" gives none. This branch always
    // returns, so an empty remainder here gives none and not the default target.
    if (requiredPathComponents >= 1) {
        const QStringList components = remainder.split(u'/', Qt::SkipEmptyParts);
        if (components.size() < requiredPathComponents)
            return std::nullopt;
        // The size check above guarantees that the count fits in qsizetype, so the cast loses
        // nothing.
        return QStringList(components.mid(0, static_cast<qsizetype>(requiredPathComponents))).join(u'/');
    }
    if (remainder.isEmpty())
        return defaultTarget;
    if (!defaultTarget)
        return remainder;
    // Any casing of the default is replaced by the default's own spelling, because alias lookups
    // compare with case. With the default "Any", both "any" and "ANY" come back as "Any".
    if (remainder.toLower() == defaultTarget->toLower())
        return defaultTarget;
    return remainder;
}

QString AutomationSourceDescriptor::canonicalSource(const QString& target, const QString& automationID) const
{
    // The typed target is ignored altogether here, whatever it holds.
    if (targetIsAutomationID)
        return scheme + automationID;
    QString cleaned = target;
    // The same two cleaning steps in the same order as in normalizedTarget, so that a stored
    // source reads back as the target it was made from. The path rule is not applied here.
    if (trimsWhitespace)
        cleaned = text::trimmedSpacesAndTabs(cleaned);
    if (trimsTrailingSlashes)
        cleaned = withoutTrailingSlashes(std::move(cleaned));
    // The default is stored in lower case; normalizedTarget restores its spelling by comparing
    // without case. With no default, an empty target yields the bare scheme.
    if (cleaned.isEmpty() && defaultTarget)
        cleaned = defaultTarget->toLower();
    return scheme + cleaned;
}

std::optional<QString> AutomationSourceDescriptor::displayTarget(const std::optional<QString>& target, bool shortens)
{
    if (!target || !shortens)
        return target;
    const QStringList components = target->split(u'/', Qt::SkipEmptyParts);
    // "/home/docs/" shows as "docs". A target made only of slashes has no components and is shown
    // whole, so "/" stays "/".
    return components.isEmpty() ? *target : components.last();
}

QString AutomationSourceDescriptor::listLabel(const std::optional<QString>& source) const
{
    const std::optional<QString> target = normalizedTarget(source);
    // An alias replaces the entire list text, label included, and applies even when showsTarget is
    // false.
    if (target) {
        const auto alias = listTargetAliases.constFind(*target);
        if (alias != listTargetAliases.cend())
            return *alias;
    }
    if (!showsTarget)
        return label;
    std::optional<QString> shown = displayTarget(target, shortensPathTarget);
    // The fallback stands in for an absent target only. A target that is present but empty leads
    // to the bare label below, which avoids a dangling ": ".
    if (!shown)
        shown = listTargetFallback;
    if (!shown || shown->isEmpty())
        return label;
    return label + u": " + *shown;
}

QString AutomationSourceDescriptor::sentence(const std::optional<QString>& source) const
{
    if (!sentenceFragment.contains(kTargetToken))
        return sentenceFragment;
    const std::optional<QString> target = normalizedTarget(source);
    QString replacement = sentenceTargetFallback.value_or(QString());
    // The end iterator stands for both "no target" and "no alias for it", so one comparison covers
    // the two cases.
    const auto alias = target ? sentenceTargetAliases.constFind(*target) : sentenceTargetAliases.cend();
    if (alias != sentenceTargetAliases.cend()) {
        // The order of preference is alias, then raw target if allowed, then the fallback set
        // above. An empty raw target leaves that fallback in place, and without a fallback the
        // token is replaced by nothing.
        replacement = *alias;
    } else if (sentenceShowsRawTarget) {
        const std::optional<QString> shown = displayTarget(target, shortensPathTarget);
        if (shown && !shown->isEmpty())
            replacement = *shown;
    }
    // replace edits the string in place and fills every occurrence, so it works on a copy and the
    // descriptor's fragment keeps its token.
    QString filled = sentenceFragment;
    return filled.replace(kTargetToken, replacement);
}

QString AutomationSourceDescriptor::fillingKind(const QString& text) const
{
    if (!text.contains(kKindToken))
        return text;
    // The label steps in only when there is no sub-choice label; one that is present but empty
    // gives an empty word.
    const QString word = subChoiceLabel.value_or(label).toLower();
    QString filled = text;
    return filled.replace(kKindToken, word);
}

bool AutomationSourceDescriptor::takesTarget() const
{
    return !std::holds_alternative<AutomationTargetInputKind::NoTarget>(targetInputKind.value);
}

std::optional<AutomationTargetTextInput> AutomationSourceDescriptor::textInput() const
{
    // get_if yields null for any other kind, which ends as none. The caller receives its own copy
    // of the input.
    if (const auto* typed = std::get_if<AutomationTargetInputKind::Text>(&targetInputKind.value))
        return typed->input;
    return std::nullopt;
}

std::optional<AutomationScheduleControl> AutomationSourceDescriptor::scheduleControl(qint64 index) const
{
    const auto* schedule = std::get_if<AutomationTargetInputKind::Schedule>(&targetInputKind.value);
    // The range is checked on the 64-bit index before it is narrowed below, so a negative or
    // oversized index gives none instead of reaching at().
    if (!schedule || index < 0 || index >= schedule->controls.size())
        return std::nullopt;
    return schedule->controls.at(static_cast<qsizetype>(index));
}

bool AutomationSourceDescriptor::acceptsTypedTarget(const QString& typed) const
{
    const auto* kind = std::get_if<AutomationTargetInputKind::Text>(&targetInputKind.value);
    // There is nothing typed to judge for the other kinds, so they accept anything.
    if (!kind)
        return true;
    const AutomationTargetTextInput& input = kind->input;
    const QString target = text::trimmed(typed);
    // The sentinel is tested before every other rule, so it passes even if it lacks the prefix or
    // has the wrong number of components.
    if (input.sentinel && target == input.sentinel->target)
        return true;
    if (target.isEmpty())
        return false;
    // The ends are already trimmed, so this refuses whitespace inside the target, as in "owner/my
    // repo".
    if (!input.allowsWhitespace && containsWhitespace(target))
        return false;
    if (input.requiredPrefix && !target.startsWith(*input.requiredPrefix))
        return false;
    if (requiredPathComponents < 1)
        return true;
    // Empty parts are kept here, unlike in normalizedTarget. For 2, "owner/repo/" splits into
    // three parts and fails the count, while "owner/" has two and fails the emptiness test below.
    const QStringList components = target.split(u'/');
    if (components.size() != requiredPathComponents)
        return false;
    return std::none_of(components.cbegin(), components.cend(), [](const QString& c) { return c.isEmpty(); });
}

QList<AutomationSourceDescriptor> AutomationSourceDescriptor::subChoices() const
{
    QList<AutomationSourceDescriptor> siblings;
    for (const AutomationSourceDescriptor& entry : builtInSources()) {
        // This descriptor's own catalog entry is included when it has a sub-choice label. The
        // result keeps catalog order and is empty when no entry qualifies.
        if (entry.scheme == scheme && entry.subChoiceLabel)
            siblings.append(entry);
    }
    return siblings;
}

} // namespace quillmar
