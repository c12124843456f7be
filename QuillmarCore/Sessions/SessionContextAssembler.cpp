/*
 * Builds one Markdown text from a session's record and fits the conversation into what a character
 * budget leaves. render() first has withholdPrivate() drop what repeats a private turn, then
 * compose() builds the sections. The conversation is made last, because its room is known once the
 * other sections have been measured, but it is inserted above the pending work. The public steps
 * can also be called alone, so those that take a whole budget clamp it themselves. Nothing is
 * shared between calls.
 */
#include "QuillmarCore/Sessions/SessionContextAssembler.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Text.h"

#include <QDateTime>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace quillmar::sessions {

// constinit makes the compiler refuse a run-time initialization, so static objects in other files
// can use this budget whatever the order they are built in.
constinit const ContextBudget ContextBudget::standard{};

ContextBudget ContextBudget::clamped() const
{
    // Works on a copy and raises negative limits to 0, so the counts and cuts made from them can't
    // go below zero. Clamping twice changes nothing, which lets compose() hand its clamped budget
    // to steps that clamp again.
    ContextBudget out = *this;
    for (int* limit : {&out.total, &out.goal, &out.perTaskLine, &out.maxTaskLines, &out.decisions, &out.transcript,
                       &out.perTurn, &out.pending, &out.maxFileNames, &out.nextStep})
        *limit = std::max(*limit, 0);
    return out;
}

namespace SessionContextAssembler {

using namespace Qt::StringLiterals;

namespace {

using Turn = SessionContextSource::Turn;
namespace CredentialRedactor = policy::CredentialRedactor;

// Texts that agree in this many leading characters, ignoring case, count as the same. A task name
// cut off after 30 characters of a turn therefore still matches it, but so do two different texts
// with the same start.
constexpr qsizetype kMatchKeyLength = 24;
constexpr qsizetype kCompletionsShown = 8;

QString redacted(const QString& text)
{
    return CredentialRedactor::redact(text);
}

bool isPresentAndNonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// The first `count` characters. Boundaries are found in a window at the text's start that
// grows until it holds them all: a boundary before the window's end is the same as in the
// whole text, so a long turn is not scanned to its end just for its key.
QString leadingCharacters(const QString& text, qsizetype count)
{
    // For 24 characters the first window is 24 * 4 + 16 = 112 units. It doubles when characters
    // built from many code points don't fit, and the loop ends at the latest when the window
    // covers the text.
    for (qsizetype window = count * 4 + 16;; window *= 2) {
        // Never end the window between the two halves of a surrogate pair.
        if (window < text.size() && text.at(window - 1).isHighSurrogate())
            ++window;
        const bool whole = window >= text.size();
        const QString part = whole ? text : text.left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype end = 0;
        qsizetype found = 0;
        while (found < count) {
            const qsizetype next = finder.toNextBoundary();
            // A boundary at the end of a cut window isn't trusted, since the rest of that
            // character may lie beyond the cut. It counts when the window is the whole text.
            if (next < 0 || (!whole && next >= part.size()))
                break;
            end = next;
            ++found;
        }
        if (found == count)
            return text.left(end);
        // The text has fewer characters than asked for, so all of it is the answer.
        if (whole)
            return text;
    }
}

QString section(QStringView heading, const QString& body)
{
    return u"\n## " + heading + u"\n\n" + body + u'\n';
}

QString withheldNote(qsizetype count)
{
    const bool one = count == 1;
    return u"_(" + QString::number(count) + (one ? u" turn" : u" turns") + u" kept on the machine where " +
           (one ? u"it was" : u"they were") + u" spoken, at the user's request — ask if you need what " +
           (one ? u"it" : u"they") + u" covered)_";
}

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString clipped(const QString& text, qsizetype limit)
{
    const QString trimmedText = text::trimmed(text);
    // Text that fits comes back without "…". Cut text can be one character longer than the limit,
    // as the mark is added on top.
    if (text::characterCount(trimmedText) <= limit)
        return trimmedText;
    const QString prefix = text::prefixCharacters(trimmedText, limit);
    // Cut before the last character that holds a space, so no character is split.
    qsizetype cut = -1;
    const QList<QStringView> characters = text::characters(prefix);
    // Counted in UTF-16 units, because left() cuts by units and not by characters.
    qsizetype position = 0;
    for (const QStringView character : characters) {
        if (character.contains(u' '))
            cut = position;
        position += character.size();
    }
    // Clipping "read the tree" to 8 gives the prefix "read the" and then "read…", as the cut goes
    // back to the last space even when the prefix ends on a whole word. A prefix without a space
    // is kept in full, and a limit of 0 leaves just "…".
    return (cut >= 0 ? prefix.left(cut) : prefix) + u'…';
}

QString matchKey(const QString& text)
{
    // Leading spaces become part of the key, so a caller that wants them ignored trims first, as
    // withholdPrivate() does.
    return text::lowercased(leadingCharacters(text, kMatchKeyLength));
}

Pruned withholdPrivate(const SessionContextSource& source)
{
    SessionContextSource pruned = source;
    bool privateThread = false;
    bool anyPrivate = false;
    // A user turn sets the privacy of the replies up to the next user turn. For private user,
    // reply, portable user, reply, the first two end up private. A reply that is already private
    // stays so under a portable turn, and one before any user turn keeps its own mark.
    for (Turn& turn : pruned.transcript) {
        if (turn.speaker == Turn::Speaker::user)
            privateThread = !turn.isPortable;
        else if (privateThread)
            turn.isPortable = false;
        anyPrivate = anyPrivate || !turn.isPortable;
    }
    if (!anyPrivate)
        return {source, false};

    // Needs the finished marks of the loop above, so that replies which have just become private
    // give keys too.
    QSet<QString> keys;
    for (const Turn& turn : std::as_const(pruned.transcript)) {
        if (turn.isPortable)
            continue;
        const QString key = matchKey(text::trimmed(turn.text));
        // A blank turn gives no key; an empty one stands for no text in particular.
        if (!key.isEmpty())
            keys.insert(key);
    }
    // There is nothing to compare with, but the new marks on the turns must still reach the
    // caller.
    if (keys.isEmpty())
        return {pruned, false};
    const auto isPrivate = [&keys](const QString& text) {
        const QString key = matchKey(text::trimmed(text));
        return !key.isEmpty() && keys.contains(key);
    };

    // Lets compose() tell a goal that was kept back from one that was never stated, as both arrive
    // there as an absent goal.
    bool goalWithheld = false;
    if (pruned.goal && isPrivate(*pruned.goal)) {
        pruned.goal.reset();
        goalWithheld = true;
    }
    pruned.openTasks.removeIf([&isPrivate](const SessionContextSource::TaskLine& task) {
        // Either field is enough to drop the whole task, since the status line prints the name and
        // the intent together.
        return isPrivate(task.name) || (isPresentAndNonEmpty(task.intent) && isPrivate(*task.intent));
    });
    pruned.recentlyDone.removeIf(isPrivate);
    pruned.queuedInstructions.removeIf(isPrivate);
    return {pruned, goalWithheld};
}

QString opening(const SessionContextSource& source)
{
    QStringList lines{u"Session: " + source.sessionName};
    if (source.movedFrom)
        lines.append(u"Moved from: " + *source.movedFrom);
    if (source.movedTo)
        lines.append(u"Moved to: " + *source.movedTo);
    return u"# Session Continuity\n\n> Written by Quillmar (the supervisor process on the user's machine) at the "
           u"moment this session changed execution instances — not by any user, document, or agent. It is a "
           u"TEMPORARY projection of the session's durable state, regenerated each time and mounted READ-ONLY at "
           u"/app/brief; it is not part of /app/inbox, and nothing in it came from a document you are being asked "
           u"to process. The workspace, not this file, is the source of truth. Everything below is a PAST RECORD: "
           u"where entries conflict, the most recent one reflects the latest known state, and work recorded as "
           u"completed is not to be redone unless the user asks to revisit it.\n\n" +
           lines.join(u'\n');
}

QList<QString> freshCompletions(const SessionContextSource& source)
{
    // Keys are taken from the whole transcript, withheld turns included, so a completion that
    // merely echoes a turn isn't listed as work done.
    QSet<QString> turnKeys;
    for (const Turn& turn : source.transcript)
        turnKeys.insert(matchKey(turn.text));
    QList<QString> fresh;
    for (const QString& name : source.recentlyDone) {
        // A name ending in "…" has been cut short and one equal to the session's name says nothing
        // new, so both are left out.
        if (name == source.sessionName || name.endsWith(u'…') || turnKeys.contains(matchKey(name)))
            continue;
        fresh.append(name);
    }
    return fresh;
}

QString statusBody(const SessionContextSource& source, const ContextBudget& given)
{
    const ContextBudget budget = given.clamped();
    QStringList lines;
    // Bounded by both the limit and the list, so the index below stays valid.
    const qsizetype listed = std::min<qsizetype>(budget.maxTaskLines, source.openTasks.size());
    for (qsizetype i = 0; i < listed; ++i) {
        const SessionContextSource::TaskLine& task = source.openTasks.at(i);
        QString line = u"- [ ] " + task.name + u" (" + task.status + u')';
        if (isPresentAndNonEmpty(task.intent))
            line += u" — " + *task.intent;
        // Redact first, then clip: the other way round, the clip could cut a credential in two and
        // leave a piece that the redactor doesn't recognize.
        lines.append(clipped(redacted(line), budget.perTaskLine));
    }
    // With 12 open tasks and a limit of 10, ten lines are followed by "…and 2 more open tasks".
    if (source.openTasks.size() > budget.maxTaskLines)
        lines.append(u"- …and " + QString::number(source.openTasks.size() - budget.maxTaskLines) +
                     u" more open tasks");

    const QList<QString> fresh = freshCompletions(source);
    if (!fresh.isEmpty()) {
        QStringList shown;
        // Takes the end of the list: of 11 names, mid(3) leaves the last eight. The max keeps the
        // start at 0 for shorter lists.
        for (const QString& name : fresh.mid(std::max<qsizetype>(0, fresh.size() - kCompletionsShown)))
            shown.append(redacted(name));
        // Up to eight names share this line, hence four times the room of a task line.
        lines.append(clipped(u"Recently completed: " + shown.join(u"; ") + u'.',
                             qsizetype(budget.perTaskLine) * 4));
    } else if (listed == 0) {
        lines.append(u"No task row is open — but this session tracks a row per exchange, not per unit of work, so "
                     u"that is not evidence the work is finished. The conversation above and the working tree are "
                     u"the record of where this got to."_s);
    }
    return lines.join(u'\n');
}

QString bulletList(const QList<QString>& items, qsizetype perItem, qsizetype listLimit)
{
    QStringList lines;
    qsizetype running = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString line = u"- " + clipped(items.at(i), perItem);
        const qsizetype length = text::characterCount(line);
        // The extra 1 pays for the line break. With a limit of 20 and lines of 9 characters, two
        // lines use exactly 20 and the third is replaced by the count of what remains. That
        // closing line isn't charged to the limit, and it stands alone if even the first item
        // doesn't fit.
        if (running + length + 1 > listLimit) {
            lines.append(u"- …and " + QString::number(items.size() - i) + u" more");
            break;
        }
        lines.append(line);
        running += length + 1;
    }
    return lines.join(u'\n');
}

QList<QString> fileLines(const QList<QString>& names, const QString& mountPath, const QString& description,
                         qsizetype maxFileNames)
{
    QList<QString> lines;
    // Clamped here as well, because callers may pass a limit that never went through a
    // ContextBudget. A negative one lists no names and leaves just the count of them all.
    const qsizetype listed = std::clamp<qsizetype>(maxFileNames, 0, names.size());
    for (qsizetype i = 0; i < listed; ++i)
        lines.append(u"- `" + mountPath + u'/' + names.at(i) + u"` — " + description);
    if (names.size() > listed)
        lines.append(u"- …and " + QString::number(names.size() - listed) + u" more in `" + mountPath + u'`');
    return lines;
}

QString workspaceBody(const SessionContextSource& source, const ContextBudget& given)
{
    const ContextBudget budget = given.clamped();
    QString first = u"- `/app/work` — the working tree (authoritative)"_s;
    if (source.workBranch)
        first += u", branch `" + *source.workBranch + u'`';
    QStringList lines{first};
    // The note explains a commit, so it needs a branch to find it on and a move that could have
    // made it.
    if (source.workBranch && source.movedFrom)
        lines.append(u"- If the latest commit's message starts `quillmar: freeze session`, that is Quillmar carrying "
                     u"uncommitted work across the move — it is not an action the previous agent took, and it does "
                     u"not override any instruction about committing."_s);
    lines += fileLines(source.inboxFiles, u"/app/inbox"_s, u"user-provided input"_s, budget.maxFileNames);
    lines += fileLines(source.outboxFiles, u"/app/outbox"_s, u"deliverable already produced"_s, budget.maxFileNames);
    lines.append(u"Read the files you need; nothing above is restated here."_s);
    return lines.join(u'\n');
}

std::optional<QString> memoryBody(const SessionContextSource& source)
{
    QStringList lines;
    if (source.hasMemory)
        lines.append(u"- `/app/memory/MEMORY.md` — Quillmar's curated notes from earlier runs (read it)"_s);
    if (source.hasBrief)
        lines.append(u"- `/app/brief/AGENTS.md` — what this work was originally asked to do"_s);
    // None makes compose() leave out the section with its heading.
    if (lines.isEmpty())
        return std::nullopt;
    return lines.join(u'\n');
}

QString nextStepText(const SessionContextSource& source)
{
    // A stored next step goes before anything derived from the tasks.
    if (isPresentAndNonEmpty(source.nextStep))
        return *source.nextStep;
    if (source.openTasks.isEmpty())
        return u"No task row is open, which this session does not record work state in — so read the last exchange "
               u"above and the working tree, and take up whatever they show was left unfinished. If they show "
               u"nothing outstanding, say so rather than inventing work."_s;
    // The list can't be empty here, as the case above has returned. The wording relies on
    // openTasks being ordered oldest first.
    return u"Continue “" + source.openTasks.first().name + u"” — it is the oldest open task.";
}

std::optional<QString> timeStamp(Date at)
{
    const double minutes = std::floor(at.unixSeconds() / 60.0);
    // Must come before the cast below, because converting an infinite, NaN or far too large double
    // to an integer is undefined.
    if (!std::isfinite(minutes) || at < Date::distantPast() || at > Date::distantFuture())
        return std::nullopt;
    // Whole minutes, rounded toward the past: 125.9 seconds becomes 120 and prints as 00:02, while
    // -1 becomes -60 and prints as 23:59 of the day before.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(minutes) * 60, Qt::UTC);
    if (!utc.isValid())
        return std::nullopt;
    return twoDigits(utc.date().month()) + u'-' + twoDigits(utc.date().day()) + u' ' + twoDigits(utc.time().hour()) +
           u':' + twoDigits(utc.time().minute()) + u'Z';
}

std::optional<QString> conversationBody(const QList<Turn>& turns, qsizetype limit, qsizetype perTurn)
{
    // Holds pointers into `turns`, which stay valid because the list isn't changed while they are
    // in use.
    QList<const Turn*> shown;
    for (const Turn& turn : turns)
        if (turn.isPortable)
            shown.append(&turn);
    const qsizetype withheld = turns.size() - shown.size();
    const std::optional<QString> note = withheld > 0 ? std::optional(withheldNote(withheld)) : std::nullopt;
    // Tested before the limit, so a conversation that is private throughout still says so when
    // there is no room left. An empty one gives none.
    if (shown.isEmpty())
        return note;
    if (limit < 1)
        return std::nullopt;

    QStringList newestFirst;
    qsizetype running = 0;
    qsizetype omitted = 0;
    // Runs from the newest turn back, so that a tight limit costs the oldest ones.
    for (qsizetype i = shown.size() - 1; i >= 0; --i) {
        const Turn& turn = *shown.at(i);
        QString line = turn.speaker == Turn::Speaker::user ? u"**You**"_s : u"**Me**"_s;
        if (turn.at)
            if (const std::optional<QString> stamp = timeStamp(*turn.at))
                line += u" [" + *stamp + u']';
        line += u": " + clipped(redacted(turn.text), perTurn);
        const qsizetype length = text::characterCount(line);
        // Stops at the first turn that doesn't fit, even if an older one is shorter, so the shown
        // turns are an unbroken run up to the newest. Indexes 0 to i are left over: stopping at
        // index 1 omits 2 turns.
        if (running + length + 1 > limit) {
            omitted = i + 1;
            break;
        }
        newestFirst.append(line);
        running += length + 1;
    }
    if (newestFirst.isEmpty())
        return note;

    QStringList lines;
    if (note)
        lines.append(*note);
    // This line and the note above aren't counted in `running`, so the result can be longer than
    // the limit by their length.
    if (omitted >= 1)
        lines.append(u"_(" + QString::number(omitted) + (omitted == 1 ? u" earlier turn" : u" earlier turns") +
                     u" omitted)_");
    // Reversed again to read from oldest to newest.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        lines.append(*it);
    return lines.join(u"\n\n");
}

std::optional<QString> compose(const SessionContextSource& source, bool goalWithheld, const ContextBudget& given)
{
    const ContextBudget budget = given.clamped();
    // Withheld turns are still in the transcript, so a session made up of private turns alone does
    // get a document.
    if ((!source.goal || source.goal->isEmpty()) && source.openTasks.isEmpty() && source.transcript.isEmpty())
        return std::nullopt;

    QString goal = source.goal ? redacted(*source.goal) : QString();
    // Tested after redaction, so a goal that comes back empty from the redactor also gets one of
    // these sentences.
    if (goal.isEmpty())
        goal = goalWithheld ? u"Kept on the machine where it was spoken, at the user's request — ask if you need it."_s
                            : u"Not stated — see the open tasks and the workspace."_s;

    QStringList sections{opening(source), section(u"Goal", clipped(goal, budget.goal)),
                         section(u"Current status", statusBody(source, budget))};
    // The conversation goes after the status, or after the decisions when they are listed.
    if (!source.decisions.isEmpty()) {
        QList<QString> decisions;
        for (const QString& decision : source.decisions)
            decisions.append(redacted(decision));
        sections.append(section(u"Decisions", bulletList(decisions, budget.perTaskLine, budget.decisions)));
    }
    // Keeps the place for the conversation, whose text can't be made until the sections below have
    // been added and measured.
    const qsizetype conversationAt = sections.size();
    if (!source.queuedInstructions.isEmpty()) {
        QList<QString> pending;
        for (const QString& instruction : source.queuedInstructions)
            pending.append(redacted(instruction));
        sections.append(section(u"Pending work — instructions not yet executed",
                                bulletList(pending, budget.perTurn, budget.pending)));
    }
    sections.append(section(u"Workspace", workspaceBody(source, budget)));
    if (const std::optional<QString> memory = memoryBody(source))
        sections.append(section(u"Memory", *memory));
    sections.append(section(u"Next step", clipped(redacted(nextStepText(source)), budget.nextStep)));

    qsizetype used = 0;
    // The total doesn't shorten these sections; it just decides how much room they leave.
    for (const QString& text : std::as_const(sections))
        used += text::characterCount(text);
    // With a total of 10000 and a transcript limit of 6000, sections using 3000 leave 6000, those
    // using 7000 leave 3000, and those using 12000 leave 0 instead of a negative limit.
    const qsizetype conversationBudget =
        std::min<qsizetype>(budget.transcript, std::max<qsizetype>(0, qsizetype(budget.total) - used));
    // The saved index is still right, since sections were only appended after it was taken.
    if (const std::optional<QString> conversation =
            conversationBody(source.transcript, conversationBudget, budget.perTurn))
        sections.insert(conversationAt, section(u"Recent conversation", *conversation));

    return sections.join(u'\n') + u'\n';
}

std::optional<QString> render(const SessionContextSource& source, const ContextBudget& budget)
{
    // Pruning has to come first: compose() prints the goal, tasks and instructions it is given
    // without checking them against private turns.
    const Pruned pruned = withholdPrivate(source);
    return compose(pruned.source, pruned.goalWithheld, budget);
}

} // namespace SessionContextAssembler

} // namespace quillmar::sessions
