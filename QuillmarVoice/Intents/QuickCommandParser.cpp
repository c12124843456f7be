/*
 * Reads an utterance as a quick command, an approval verdict, a keep-local request or free-form
 * text, by exact lookup of whole phrases. parse() splits off a name before a comma, cuts the rest
 * into words, drops fillers and looks up the joined words; if that fails and no name was found, it
 * tries the first and then the last word as the name. Table phrases must have the form tokens()
 * produces, with lower case, no apostrophes and single spaces, or they can never match.
 */
#include "QuillmarVoice/Intents/QuickCommandParser.h"

#include "models/Coding/Text.h"
#include "protocol/Messages/WorkerCommand.h"


namespace quillmar::voice {

using namespace Qt::StringLiterals;

namespace {

using Verdict = ApprovalDecision::Verdict;
using Verb = QuickCommandParser::Verb;

// Phrases are listed without apostrophes because tokens() turns "what's" into "whats". A phrase
// containing a filler word could not match, since parse() removes fillers first, and a phrase
// listed twice would keep the later verb.
QHash<QString, Verb> buildPhrases()
{
    const std::pair<Verb, QStringList> table[] = {
        {{QuickCommandKind::status},
         {u"status"_s, u"whats your status"_s, u"what is your status"_s, u"hows it going"_s, u"how is it going"_s,
          u"how are you doing"_s, u"wheres it at"_s, u"progress"_s, u"update"_s}},
        {{QuickCommandKind::pause}, {u"pause"_s, u"hold on"_s, u"hold"_s, u"wait"_s, u"hang on"_s}},
        {{QuickCommandKind::resume}, {u"resume"_s, u"continue"_s, u"keep going"_s, u"carry on"_s, u"go on"_s}},
        {{QuickCommandKind::retry}, {u"retry"_s, u"try again"_s, u"run it again"_s}},
        {{QuickCommandKind::stop}, {u"stop"_s, u"halt"_s, u"cancel"_s, u"abort"_s}},
        {{QuickCommandKind::summarize}, {u"summarize"_s, u"summary"_s, u"recap"_s, u"sum up"_s, u"tldr"_s}},
        {{QuickCommandKind::why}, {u"why"_s, u"explain"_s, u"why did you do that"_s, u"explain yourself"_s}},
        {{Verdict::approve},
         {u"approve"_s, u"approved"_s, u"yes"_s, u"go ahead"_s, u"do it"_s, u"ship it"_s, u"looks good"_s,
          u"lgtm"_s}},
        {{Verdict::reject}, {u"reject"_s, u"rejected"_s, u"no"_s, u"deny"_s, u"decline"_s}},
        {{Verb::KeepLocal{}},
         {u"keep that here"_s, u"keep this here"_s, u"keep that on this device"_s, u"keep this on this device"_s,
          u"keep that local"_s, u"keep that private"_s, u"keep that off other machines"_s,
          u"dont write that anywhere"_s, u"do not write that anywhere"_s, u"dont save that anywhere"_s,
          u"dont store that anywhere"_s, u"dont send that anywhere"_s}},
    };
    QHash<QString, Verb> phrases;
    for (const auto& [verb, words] : table) {
        for (const QString& phrase : words)
            phrases.insert(phrase, verb);
    }
    return phrases;
}

bool isWordScalar(char32_t scalar)
{
    // Marks count as part of a word so that an accent stored as its own scalar does not split it.
    // Everything else, such as spaces, punctuation and symbols, separates words.
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

ParsedUtterance fromVerb(const Verb& verb, std::optional<QString> wakeName)
{
    // Only one branch runs, so the name is moved once. The last branch takes whatever is neither a
    // command nor a verdict, so a further kind of verb would need its own branch before it.
    return std::visit(
        [&](const auto& meaning) -> ParsedUtterance {
            using Meaning = std::decay_t<decltype(meaning)>;
            if constexpr (std::is_same_v<Meaning, QuickCommandKind>)
                return {ParsedUtterance::Command{meaning, std::move(wakeName)}};
            else if constexpr (std::is_same_v<Meaning, Verdict>)
                return {ParsedUtterance::Approval{meaning, std::move(wakeName)}};
            else
                return {ParsedUtterance::KeepLocal{std::move(wakeName)}};
        },
        verb.value);
}

std::optional<Verb> lookUp(const QStringList& words, qsizetype from, qsizetype count)
{
    const QHash<QString, Verb>& phrases = QuickCommandParser::phrases();
    const auto found = phrases.constFind(words.mid(from, count).join(u' '));
    if (found == phrases.cend())
        return std::nullopt;
    return *found;
}

} // namespace

std::optional<QuickCommandKind> quickCommandKind(QStringView rawValue)
{
    return enumFromRawValue<QuickCommandKind>(rawValue);
}

WorkerCommand workerCommand(QuickCommandKind kind, const WorkerID& worker)
{
    // The two enumerations list the seven commands in the same order.
    return WorkerCommand{static_cast<WorkerCommand::Kind>(static_cast<int>(kind)), worker};
}

const QHash<QString, Verb>& QuickCommandParser::phrases()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const QHash<QString, Verb> table = buildPhrases();
    return table;
}

const QSet<QString>& QuickCommandParser::fillerWords()
{
    // parse() drops these wherever they stand, not only at the start, and so they are missing from
    // free-form text as well.
    static const QSet<QString> words{u"hey"_s, u"ok"_s, u"okay"_s, u"please"_s,
                                     u"hi"_s,  u"yo"_s, u"um"_s,   u"uh"_s};
    return words;
}

const QSet<char32_t>& QuickCommandParser::apostrophes()
{
    // The last of these is classed as a letter and would stay inside the word if it were not
    // dropped; the other two would split "what's" into "what" and "s".
    static const QSet<char32_t> scalars{U'\u0027', U'\u2019', U'\u02BC'};
    return scalars;
}

QStringList QuickCommandParser::tokens(const QString& text)
{
    const QString lower = text::lowercased(text);
    const QSet<char32_t>& dropped = apostrophes();
    QStringList words;
    QString word;
    for (qsizetype i = 0; i < lower.size();) {
        // One scalar value: a surrogate pair is read as the one scalar it encodes.
        const qsizetype width =
            lower[i].isHighSurrogate() && i + 1 < lower.size() && lower[i + 1].isLowSurrogate() ? 2 : 1;
        const char32_t scalar = width == 2 ? QChar::surrogateToUcs4(lower[i], lower[i + 1]) : lower[i].unicode();
        const QStringView units = QStringView(lower).sliced(i, width);
        // Advances before the `continue` statements below; moved after them, the loop would never
        // end.
        i += width;
        // Skips the apostrophe without ending the word, so the letters on both sides join up.
        if (dropped.contains(scalar))
            continue;
        if (isWordScalar(scalar)) {
            word.append(units);
            continue;
        }
        // The exchange empties `word` for the next one, and the check keeps a run of separators
        // from adding empty words.
        if (!word.isEmpty())
            words.append(std::exchange(word, QString()));
    }
    // A text that ends inside a word has no separator to close it.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

std::pair<std::optional<QString>, QString> QuickCommandParser::leadingWakeName(const QString& utterance)
{
    const qsizetype comma = utterance.indexOf(u',');
    if (comma < 0)
        return {std::nullopt, utterance};
    const QStringList before = tokens(utterance.first(comma));
    // "Nova, stop" gives the name "nova" and the remainder " stop". More than one word before the
    // comma is not a name, so "Hey Nova, stop" stays whole; parse() then drops "hey" and finds
    // "nova" as the first word.
    if (before.size() != 1)
        return {std::nullopt, utterance};
    return {before.first(), utterance.sliced(comma + 1)};
}

ParsedUtterance QuickCommandParser::parse(const QString& utterance) const
{
    auto [wakeName, remainder] = leadingWakeName(utterance);
    QStringList words = tokens(remainder);
    const QSet<QString>& fillers = fillerWords();
    words.removeIf([&](const QString& word) { return fillers.contains(word); });
    // Nothing but fillers or punctuation was said; the result is an empty prompt that still
    // carries a name given before a comma.
    if (words.isEmpty())
        return {ParsedUtterance::Freeform{QString(), std::move(wakeName)}};

    // The whole phrase goes first: otherwise "hold on" would match "hold" below and become a pause
    // for a worker called "on".
    if (const std::optional<Verb> verb = lookUp(words, 0, words.size()))
        return fromVerb(*verb, std::move(wakeName));
    // Two words are needed so that one is left for the phrase. The parser has no list of workers,
    // so the spare word is taken as a name unchecked.
    if (!wakeName && words.size() >= 2) {
        if (const std::optional<Verb> verb = lookUp(words, 1, words.size() - 1))
            return fromVerb(*verb, words.first());
        // Reached only when the first word did not work as the name: "nova hold on" matches above,
        // "hold on nova" here.
        if (const std::optional<Verb> verb = lookUp(words, 0, words.size() - 1))
            return fromVerb(*verb, words.last());
    }
    // The prompt is rebuilt from the words, so "Fix the login-test, please" becomes "fix the login
    // test".
    return {ParsedUtterance::Freeform{words.join(u' '), std::move(wakeName)}};
}

} // namespace quillmar::voice
