/*
 * Keeps an agent's memory notebook with the help of a language model: it extracts facts from
 * conversation turns, consolidates the facts already noted, or rewrites the whole page from a
 * scratch log. Each public operation hands its work to a coroutine that builds the prompt, calls
 * the model through ask and turns the answer into facts or new notebook text. MemoryExtraction
 * holds the parsing and editing, which need no model. The methods only return results, so saving
 * them is left to the caller. The prompts and the parsers depend on each other: an answer format
 * changed in one must be changed in the other.
 */
#include "QuillmarCore/Knowledge/MemoryCurator.h"

#include "models/Knowledge/MemoryNotebook.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <initializer_list>

namespace quillmar::knowledge {

namespace {

namespace notebook = MemoryNotebook;

QString joinedLines(std::initializer_list<QStringView> lines)
{
    QString out;
    // A flag is used because an empty first line leaves the text empty: the lines "" and "a" must
    // give a line feed and then "a", which a test for empty text would lose.
    bool first = true;
    for (const QStringView line : lines) {
        if (!first)
            out += u'\n';
        out += line;
        first = false;
    }
    return out;
}

// Matches the whole answer in any letter case, so "none" counts but "None of these changed" does
// not. The caller trims first.
bool isNone(const QString& trimmedAnswer)
{
    return trimmedAnswer.compare(u"none", Qt::CaseInsensitive) == 0;
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isBlankLine(QStringView line)
{
    for (const QChar c : line)
        if (!isSpaceOrTab(c))
            return false;
    return true;
}

// The model's answer, or none when the call fails in any way; the failure is not reported.
QCoro::Task<std::optional<QString>> ask(MemoryCurator::LLM llm, QString system, QString user)
{
    // Every exception ends here, so callers see a failed call as a missing answer and leave the
    // notebook as it was. The arguments are taken by value because the coroutine may be suspended
    // long after its caller's variables are gone.
    try {
        co_return co_await llm(std::move(system), std::move(user));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<QStringList> extracting(MemoryCurator::LLM llm, QList<TurnPair> turns, bool autonomous,
                                    std::optional<QString> instructions)
{
    // Without turns the model is not called at all.
    if (turns.isEmpty())
        co_return QStringList();
    QStringList exchanges;
    for (const TurnPair& turn : turns)
        exchanges.append(u"User said:\n" + turn.input + u"\n\nAssistant replied:\n" + turn.reply);
    // Given instructions replace the extraction prompt entirely, but the addendum for autonomous
    // turns is still added after them.
    QString system = instructions.value_or(MemoryCurator::extractionPrompt());
    if (autonomous)
        system += u"\n\n" + MemoryCurator::autonomousAddendum();
    const std::optional<QString> answer = co_await ask(std::move(llm), std::move(system), exchanges.join(u"\n\n---\n\n"));
    // A failed call and an answer of NONE both give an empty list, so the caller cannot tell them
    // apart.
    co_return answer ? MemoryExtraction::parseFacts(*answer) : QStringList();
}

QCoro::Task<std::optional<QString>> consolidating(MemoryCurator::LLM llm, QString text, Date now)
{
    const QStringList facts = notebook::factLines(text);
    if (facts.isEmpty())
        co_return std::nullopt;
    QStringList numbered;
    // Numbers start at 1 and follow the order of the facts in the text. applyActions counts the
    // fact lines again to find the same facts, so both must agree on what a fact line is, or an
    // action would hit the wrong fact.
    for (qsizetype n = 0; n < facts.size(); ++n)
        numbered.append(QString::number(n + 1) + u". " + notebook::factText(facts[n]));
    const std::optional<QString> answer =
        co_await ask(std::move(llm), MemoryCurator::consolidationPrompt(), numbered.join(u'\n'));
    if (!answer)
        co_return std::nullopt;
    // An answer of NONE yields no actions, but the text still goes through applyActions and gets a
    // fresh marker. Only a missing answer or a notebook without facts returns none.
    co_return MemoryExtraction::applyActions(MemoryExtraction::parseActions(*answer), text, now);
}

QCoro::Task<std::optional<QString>> rewriting(MemoryCurator::LLM llm, QString text,
                                              QList<MemoryCurator::ScratchLogEntry> entries,
                                              std::optional<QString> instructions)
{
    if (entries.isEmpty())
        co_return std::nullopt;
    const std::optional<QString> answer =
        co_await ask(std::move(llm), instructions.value_or(MemoryCurator::rewritePrompt()),
                     MemoryCurator::rewriteInput(text, entries));
    if (!answer)
        co_return std::nullopt;
    // An empty answer must not pass as a notebook, since the result stands for the complete new
    // page and would wipe the old one if saved.
    QString trimmed = answer->trimmed();
    if (trimmed.isEmpty() || isNone(trimmed))
        co_return std::nullopt;
    co_return trimmed;
}

// A fact number as a 64-bit integer; none beyond that, never wrapped.
std::optional<qint64> factNumber(QStringView digits)
{
    bool ok = false;
    // The pattern lets through digits of any length, so the conversion can overflow:
    // 99999999999999999999 sets ok to false and gives none.
    const qint64 number = digits.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

namespace MemoryExtraction {

// Splitting the answer into facts is left to the notebook's own entry rules; this adds only the
// NONE check and drops empty entries.
QStringList parseFacts(const QString& answer)
{
    const QString trimmed = answer.trimmed();
    QStringList facts;
    if (trimmed.isEmpty() || isNone(trimmed))
        return facts;
    for (QString& fact : notebook::entries(trimmed))
        if (!fact.isEmpty())
            facts.append(std::move(fact));
    return facts;
}

// Reads one action per line and ignores lines of any other form, so chatter around the actions
// does no harm. "update 3 : Likes tea" becomes an update of fact 3, while "DELETE 4 because it is
// old" is ignored, as nothing may follow the number. A NONE line is skipped without cancelling the
// actions around it.
QList<ConsolidationAction> parseActions(const QString& answer)
{
    static const QRegularExpression update(QStringLiteral(R"(^UPDATE\s+([0-9]+)\s*:\s*(.+)$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression remove(QStringLiteral(R"(^DELETE\s+([0-9]+)\s*$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression add(QStringLiteral(R"(^ADD\s*:\s*(.+)$)"), QRegularExpression::CaseInsensitiveOption);
    QList<ConsolidationAction> actions;
    for (const QString& raw : answer.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || isNone(line))
            continue;
        if (const QRegularExpressionMatch match = update.match(line); match.hasMatch()) {
            // A number that does not fit drops this line's action; the line is not tried against
            // the other patterns.
            if (const std::optional<qint64> number = factNumber(match.capturedView(1)))
                actions.append(ConsolidationAction::update(*number, match.captured(2).trimmed()));
        } else if (const QRegularExpressionMatch removal = remove.match(line); removal.hasMatch()) {
            if (const std::optional<qint64> number = factNumber(removal.capturedView(1)))
                actions.append(ConsolidationAction::remove(*number));
        } else if (const QRegularExpressionMatch addition = add.match(line); addition.hasMatch()) {
            actions.append(ConsolidationAction::add(addition.captured(1).trimmed()));
        }
    }
    return actions;
}

// Keeps a date the fact already starts with and otherwise puts the given day in front: "Likes tea"
// with 2024-06-02 becomes "- (2024-06-02) Likes tea". Only the shape of the date is checked, not
// whether such a day exists.
QString formatFactLine(const QString& fact, const QString& day)
{
    static const QRegularExpression dated(QStringLiteral(R"(^\([0-9]{4}-[0-9]{2}-[0-9]{2}\))"));
    if (dated.match(fact).hasMatch())
        return u"- " + fact;
    return u"- (" + day + u") " + fact;
}

// Collects the actions first and then walks the original text once, so the numbers keep their
// meaning whatever is deleted. With facts A, B and C, "DELETE 1" and "UPDATE 2: D" leave D and C.
// Numbers that match no fact, such as 0 or 9 here, have no effect.
QString applyActions(const QList<ConsolidationAction>& actions, const QString& text, Date now)
{
    const QString today = notebook::dateString(now);
    QHash<qint64, QString> updates;
    QSet<qint64> removals;
    QStringList additions;
    for (const ConsolidationAction& action : actions) {
        switch (action.kind) {
        case ConsolidationAction::Kind::update:
            // A second update of the same fact replaces the first.
            updates.insert(action.index, action.text);
            break;
        case ConsolidationAction::Kind::remove:
            removals.insert(action.index);
            break;
        case ConsolidationAction::Kind::add:
            additions.append(action.text);
            break;
        }
    }

    QStringList out;
    qint64 number = 0;
    for (const QString& line : text.split(u'\n')) {
        // Old markers are dropped, each with one blank line before it, because a single new marker
        // is written at the end. Markers are not fact lines and must not be counted.
        if (notebook::isConsolidationMarker(line)) {
            if (!out.isEmpty() && isBlankLine(out.last()))
                out.removeLast();
            continue;
        }
        if (!notebook::isFactLine(line)) {
            out.append(line);
            continue;
        }
        // Counted before the removal test, so a deleted fact still uses up its number and those
        // after it do not shift.
        ++number;
        // Removal is tested first, so it wins over an update of the same fact.
        if (removals.contains(number))
            continue;
        // A revised fact without a date of its own keeps the old line's capture date, so rewording
        // does not make it look new; today is used only when the old line had none.
        if (const auto updated = updates.constFind(number); updated != updates.cend())
            out.append(formatFactLine(*updated, notebook::captureDate(notebook::factText(line)).value_or(today)));
        else
            out.append(line);
    }
    // New facts go after the last line of the notebook, in the order the model gave them.
    for (const QString& addition : additions)
        out.append(formatFactLine(addition, today));

    // Removed facts and markers can leave several blank lines together; any run of empty lines
    // shrinks to one, anywhere in the notebook.
    static const QRegularExpression manyLineFeeds(QStringLiteral("\n{3,}"));
    const QString joined = out.join(u'\n').replace(manyLineFeeds, QStringLiteral("\n\n"));
    // The marker goes last, so facts appended later stand after it and can be counted as new since
    // this consolidation.
    return notebook::withoutTrailingBlanks(joined) + u"\n\n" + notebook::consolidationMarker(now);
}

} // namespace MemoryExtraction

// The text is built on first use and kept for the life of the program, so the returned reference
// stays valid; the other prompts work the same way. Its bullet list and its NONE are what
// parseFacts reads.
const QString& MemoryCurator::extractionPrompt()
{
    static const QString text = joinedLines({
        u"You extract durable facts worth remembering about the user across FUTURE conversations.",
        u"Given one or more consecutive exchanges (user message + assistant reply), output ONLY a markdown bullet list",
        u"(`- fact`), one concise standalone fact per line, written in the third person",
        u"(e.g. `- Prefers terse replies`, `- Owns the billing service`, `- Working on the Q3 launch`).",
        u"Include preferences, identifiers, ongoing projects, and how they like to work.",
        u"WRITE FACTS, NOT INSTRUCTIONS: `- Prefers concise replies` informs a future session;",
        u"`- Always reply concisely` is a standing order that a future session will obey over what",
        u"the user is asking for that day. State what is true about the person, in the declarative.",
        u"EXCLUDE session state that is stale within a week: issue and PR numbers, commit hashes,",
        u"\"phase N done\", process ids, today's error. Those belong to the conversation, not to memory.",
        u"PROVENANCE: a preference, intent, or instruction is a valid fact ONLY when the user's own",
        u"message in these exchanges states it. Never derive one from the assistant's reply \u2014 an",
        u"assistant saying \"per X's preference\" or describing its own strategy (\"queued silently to",
        u"avoid spam\") is NOT evidence that anyone holds that preference. Likewise EXCLUDE second-hand",
        u"claims about a person who did not speak in these exchanges.",
        u"EXCLUDE secrets/credentials, one-off trivia, and anything already obvious.",
        u"EXCLUDE system mechanics you can look up when needed: API endpoints/headers, credential or",
        u"broker plumbing, state-file paths, tool invocation details, schemas. For a standing system",
        u"the user relies on (a cron, a watcher, an integration), record its EXISTENCE and purpose as",
        u"one fact \u2014 not its internals. A user-stated convention (\"always via the broker, never raw",
        u"tokens\") is a preference and belongs in memory; how the broker works does not.",
        u"If nothing is worth remembering, output exactly: NONE",
    });
    return text;
}

// Added after the extraction prompt, so it narrows what may be recorded but leaves the bullet
// format to the text before it.
const QString& MemoryCurator::autonomousAddendum()
{
    static const QString text = joinedLines({
        u"These exchanges are AUTONOMOUS turns: no human spoke. The \"User said\" content is a system or",
        u"bot trigger and the reply is the assistant working alone. Record only operational facts",
        u"(state, blockers, queues, outcomes). Output NO preference/intent/instruction facts about any",
        u"person; when only such facts appear, output exactly: NONE",
    });
    return text;
}

// The three action forms must stay in step with the patterns in parseActions: a reworded form
// would be ignored there without any error. The numbered list it describes is the one built in
// consolidating.
const QString& MemoryCurator::consolidationPrompt()
{
    static const QString text = joinedLines({
        u"You consolidate an agent's long-term memory notebook. The input is a numbered list",
        u"of remembered facts (each may start with a (YYYY-MM-DD) capture date).",
        u"Output ONLY actions, one per line, in these exact forms:",
        u"UPDATE <n>: <revised fact>",
        u"DELETE <n>",
        u"ADD: <new fact>",
        u"If nothing needs changing, output exactly: NONE",
        u"",
        u"Rules:",
        u"- Prefer UPDATE over DELETE+ADD when a fact has evolved or two facts should merge",
        u"  (UPDATE one, DELETE the other).",
        u"- Keep facts atomic: one standalone fact per line. Split a compound fact with an",
        u"  UPDATE plus ADDs.",
        u"- DELETE facts that are stale, contradicted by newer facts, exact or near",
        u"  duplicates, or trivially derivable from other facts.",
        u"- DELETE session state that was never durable: issue and PR numbers, commit hashes, \"phase N",
        u"  done\", process ids, a day's error. UPDATE any fact phrased as an order (`Always \u2026`, `Never",
        u"  \u2026`) into the declarative fact behind it (`Prefers \u2026`, `Asked that \u2026`), so a future session",
        u"  is informed by it rather than commanded by it.",
        u"- DELETE pure system mechanics that can be looked up when needed (API endpoints/headers,",
        u"  credential/broker plumbing, state-file paths, tool invocation details) \u2014 but KEEP",
        u"  user-stated conventions about them, and keep one existence-level fact for a standing",
        u"  system the user relies on (a cron, a watcher, an integration).",
        u"- NEVER delete or weaken a fact the user explicitly asked to remember.",
        u"- Preserve any `(said in \u2026)` suffix verbatim \u2014 it records where a fact was stated and",
        u"  scopes it. Keep it through an UPDATE, and never merge two facts that carry different",
        u"  `(said in \u2026)` sources.",
        u"- Do not reword facts that are already fine. When in doubt, leave a fact alone.",
    });
    return text;
}

// Unlike consolidation, this asks for the whole page rather than actions, so a fact the model
// leaves out is gone from the result. The inputs it names are laid out by rewriteInput.
const QString& MemoryCurator::rewritePrompt()
{
    static const QString text = joinedLines({
        u"You maintain an agent's long-term memory notebook (the `# Memory` page).",
        u"You are given the current notebook and a scratch log of recent automatic captures.",
        u"Output the COMPLETE new notebook as markdown: keep the existing `# Memory` header style,",
        u"keep every still-true long-term fact, and graduate from the scratch log only what proved",
        u"durable \u2014 stable preferences, identifiers, ongoing projects, how the person likes to work.",
        u"Drop one-off trivia, transient task state, and anything stale or contradicted. Drop pure",
        u"system mechanics that can be looked up when needed (API endpoints, credential plumbing,",
        u"state-file paths) \u2014 keep user-stated conventions and the existence of standing systems.",
        u"Keep facts as concise `- (YYYY-MM-DD) fact` bullets. Never include secrets or credentials.",
        u"Preserve any `(said in \u2026)` suffix on a fact verbatim \u2014 it scopes where the fact was stated.",
        u"Output ONLY the new notebook content. If nothing should change, output exactly: NONE",
    });
    return text;
}

// Limits what may be recorded but sets no answer format, so it has to accompany a prompt that
// does.
const QString& MemoryCurator::controlPlaneScopeRule()
{
    static const QString text = joinedLines({
        u"SCOPE: this notebook is about HOW THIS PERSON OPERATES QUILLMAR \u2014 never about what their",
        u"work is about.",
        u"RECORD only control-plane choices:",
        u"  \u00b7 where they run work (a named Mac, a Linux box, a cloud machine) and when they override",
        u"    the default placement;",
        u"  \u00b7 what they approve and what they refuse, and the shape of a refusal;",
        u"  \u00b7 when they schedule things, and corrections they make to a schedule (\"not Fridays\");",
        u"  \u00b7 which jobs, solutions, runtimes and models they reach for;",
        u"  \u00b7 how they want to be told things (terse, notify or not, brief or detailed).",
        u"NEVER record what the work is ABOUT: client or company names, subject matter, file contents,",
        u"what a project does, or any conclusion drawn from their documents or their agents' output.",
        u"THE TEST: a control-plane fact still makes sense to someone who cannot see this person's",
        u"screen. If a candidate fact only makes sense because you read their content, drop it.",
        u"KEEP examples: `- Runs the invoice job on Monday mornings`, `- Prefers the ThinkPad for iOS",
        u"builds`, `- Refuses shell commands that touch ~/.ssh`, `- Asked not to schedule on Fridays`.",
        u"DROP examples: `- Client is Acme Corp`, `- Working on a merger filing`, `- The report says",
        u"revenue fell`.",
    });
    return text;
}

QCoro::Task<QStringList> MemoryCurator::extract(QList<TurnPair> turns, bool autonomous,
                                                std::optional<QString> instructions) const
{
    // Not a coroutine itself: it passes a copy of the model callable to a free function, so the
    // running task does not refer back to this curator. consolidate and rewrite do the same.
    return extracting(llm, std::move(turns), autonomous, std::move(instructions));
}

// Zero or a negative threshold turns consolidation off. With a threshold of 20, 19 facts since the
// last marker are not enough and 20 are. The marker written by applyActions is what starts the
// count again, once the new text is saved.
bool MemoryCurator::needsConsolidation(const QString& text) const
{
    return consolidateAfter > 0 && notebook::countSinceConsolidation(text) >= consolidateAfter;
}

QCoro::Task<std::optional<QString>> MemoryCurator::consolidate(QString text, Date now) const
{
    return consolidating(llm, std::move(text), now);
}

QString MemoryCurator::rewriteInput(const QString& text, const QList<ScratchLogEntry>& entries)
{
    const QString notebookText = text.trimmed();
    QStringList log;
    for (const ScratchLogEntry& entry : entries)
        log.append(u"## " + entry.heading + u'\n' + entry.text);
    // A blank notebook is sent as "(empty)", so the model sees that there is no page yet rather
    // than a heading with nothing below it.
    return u"Current notebook:\n" + (notebookText.isEmpty() ? QStringLiteral("(empty)") : notebookText)
           + u"\n\nScratch log:\n" + log.join(u"\n\n");
}

QCoro::Task<std::optional<QString>> MemoryCurator::rewrite(QString text, QList<ScratchLogEntry> entries,
                                                           std::optional<QString> instructions) const
{
    return rewriting(llm, std::move(text), std::move(entries), std::move(instructions));
}

} // namespace quillmar::knowledge
