/*
 * Writes the prompt that asks a planner for a step plan and turns the file it writes back into a
 * tree of steps. parse finds the JSON through lenientJSON, picks the list of items and hands it to
 * readSteps, which settles names, drops duplicates and limits depth. One step budget, passed by
 * reference through the recursion, covers the whole tree. Unusable items are skipped, and parse
 * answers none only when the file is too large, holds no JSON container or yields no step. Walks
 * over input or trees of unknown depth use explicit stacks, so deep nesting cannot exhaust the
 * call stack there.
 */
#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include "models/Coding/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace quillmar::tasks::TaskPlanEmission {

namespace {

// The names a planner may give the sub-items of a step, in the order they are looked for.
const QStringList& subItemKeys()
{
    // subItems reads these keys and flattenRawSteps strips them, so a key added here takes effect
    // in both.
    static const QStringList keys{QStringLiteral("steps"), QStringLiteral("substeps"), QStringLiteral("subtasks"),
                                  QStringLiteral("children")};
    return keys;
}

// The first of the keys whose value is an array.
std::optional<QJsonArray> subItems(const QJsonObject& object)
{
    for (const QString& key : subItemKeys()) {
        const QJsonValue value = object.value(key);
        // An empty array also ends the search: with "steps" empty and "children" filled, the
        // result is the empty array.
        if (value.isArray())
            return value.toArray();
    }
    return std::nullopt;
}

// The first of the keys whose value is a string; a key holding anything else is passed over.
std::optional<QString> firstString(const QJsonObject& object, std::initializer_list<const char16_t*> keys)
{
    for (const char16_t* key : keys) {
        const QJsonValue value = object.value(QStringView(key));
        // An empty string ends the search too. An item with an empty "name" and a filled "title"
        // gets the empty name, and settledName then turns to the intent.
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}

// A JSON number that is a whole number a 64-bit integer holds. `toInteger` answers its
// default for anything else, so two different defaults tell the cases apart.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // 42 gives 42 both times and is accepted; 2.5 gives 0 and then 1, so it is refused. A real 0
    // gives 0 twice and passes.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

std::optional<QJsonValue> parsedContainer(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Text before or after the JSON is a parse error too, which is what sends lenientJSON on to
    // its narrower attempts.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    if (document.isObject())
        return QJsonValue(document.object());
    return std::nullopt;
}

// The text from the first `open` through the last `close`, when both are there in that order.
std::optional<QString> between(const QString& text, QChar open, QChar close)
{
    const qsizetype first = text.indexOf(open);
    if (first < 0)
        return std::nullopt;
    const qsizetype last = text.lastIndexOf(close);
    // Covers both a missing `close`, where last is -1, and one that stands only before `open`. In
    // "a {x} b" first is 2 and last is 4, so three characters are taken.
    if (last <= first)
        return std::nullopt;
    return text.mid(first, last - first + 1);
}

// The first character upper-cased, the rest as it is.
QString capitalised(const QString& text)
{
    const QList<QStringView> characters = text::characters(text);
    if (characters.isEmpty())
        return text;
    // A character may span several UTF-16 units, so the rest starts after its full size rather
    // than at index 1. Upper-casing may also lengthen it.
    const QStringView first = characters.first();
    return first.toString().toUpper() + text.mid(first.size());
}

// One raw item read as a step, before its name is settled and its sub-items are read.
struct RawStep {
    // Empty when the item has no string under a name key; settledName then looks for a substitute.
    QString name;
    std::optional<QString> intent;
    std::optional<QString> tracker;
    std::optional<QString> job;
    std::optional<QString> contract;
    std::optional<QString> role;
    std::optional<QString> when;
    // Kept as raw JSON because readSteps decides by its depth whether to nest or flatten it. None
    // when no sub-item key holds an array.
    std::optional<QJsonArray> subItems;
};

// Accepts a bare string, which becomes a step with just a name, or an object, whose fields are
// looked up under several spellings. Numbers, booleans, nulls and nested arrays give none, and
// readSteps passes over them. Texts are taken untrimmed here; trimming happens when the step is
// built.
std::optional<RawStep> rawStep(const QJsonValue& item)
{
    RawStep raw;
    if (item.isString()) {
        raw.name = item.toString();
        return raw;
    }
    if (!item.isObject())
        return std::nullopt;
    const QJsonObject object = item.toObject();
    raw.name = firstString(object, {u"name", u"title", u"step"}).value_or(QString());
    raw.intent = firstString(object, {u"intent", u"detail", u"description"});
    raw.tracker = firstString(object, {u"tracker", u"issue", u"ticket", u"url", u"issue_url"});
    // A numeric "number" is used only when no tracker key holds a string: 42 becomes "#42", while
    // 4.5 leaves the tracker empty.
    if (!raw.tracker) {
        if (const std::optional<qint64> number = integerValue(object.value(QStringLiteral("number"))))
            raw.tracker = QString(u'#' + QString::number(*number));
    }
    raw.job = firstString(object, {u"job", u"jobID", u"job_id", u"capability"});
    raw.contract = firstString(object, {u"contract", u"contractID", u"contract_id"});
    raw.role = firstString(object, {u"role", u"roleID", u"role_id", u"assignee", u"member"});
    raw.when = firstString(object, {u"when", u"schedule", u"time", u"cron"});
    raw.subItems = subItems(object);
    return raw;
}

// The step's name: its own, else a title made from its intent, else its role capitalised.
QString settledName(const RawStep& raw)
{
    // Trimming comes first so that a name of white space counts as missing. An item with no name,
    // intent or role ends up with an empty name, which readSteps drops.
    const QString name = text::trimmed(raw.name);
    if (!name.isEmpty())
        return name;
    if (const std::optional<QString> intent = text::trimmedUnlessBlank(raw.intent))
        return text::shortTitle(*intent, 60);
    if (const std::optional<QString> role = text::trimmedUnlessBlank(raw.role))
        return capitalised(*role);
    return {};
}

// Appends each step before its sub-steps: A holding B and C, followed by D, gives A, B, C, D. The
// stack points into the caller's lists, so these must not change during the walk. The copies keep
// their own sub-steps, so A in the output still holds B and C.
void flattenInto(QList<Step>& out, const QList<Step>& steps)
{
    // Pre-order without recursion: the pending siblings wait on a stack of ranges.
    std::vector<std::pair<const QList<Step>*, qsizetype>> pending{{&steps, 0}};
    while (!pending.empty()) {
        auto& [list, index] = pending.back();
        if (index >= list->size()) {
            pending.pop_back();
            continue;
        }
        // The index moves on before the sub-steps are pushed, so the walk resumes at the next
        // sibling. The push may reallocate the stack and leave `list` and `index` dangling, so
        // neither may be used after it.
        const Step& step = list->at(index++);
        out.append(step);
        if (!step.steps.isEmpty())
            pending.emplace_back(&step.steps, 0);
    }
}

} // namespace

// -- The prompt

QString Capability::promptLine() const
{
    // With all parts present the line reads "- id — name (solution): purpose · needs a, b"; a
    // missing or empty purpose and an empty requirement list leave out their part.
    QString line = QStringLiteral("- ") + id + QStringLiteral(" \u2014 ") + name + QStringLiteral(" (") + solution +
                   u')';
    if (purpose && !purpose->isEmpty())
        line += QStringLiteral(": ") + *purpose;
    if (!requirements.isEmpty())
        line += QStringLiteral(" \u00B7 needs ") + requirements.join(QStringLiteral(", "));
    return line;
}

QString prompt(const QString& goal, const std::optional<QString>& details, const QList<Capability>& capabilities)
{
    QStringList lines{QStringLiteral("Break this goal into the steps needed to finish it."), QString(),
                      QStringLiteral("Goal: ") + goal};
    if (details && !details->isEmpty())
        lines << QString() << QStringLiteral("Details: ") + *details;
    // Decides the job list, the example shape and the two closing rules together, so the planner
    // sees "job" in the example only when there are ids to copy.
    const bool listed = !capabilities.isEmpty();
    if (listed) {
        lines << QString() << QStringLiteral("This machine can already run these jobs:") << QString();
        // The minimum is needed because first() must not be asked for more entries than the list
        // has. Capabilities beyond the limit are left out of the prompt.
        for (const Capability& capability : capabilities.first(std::min(capabilities.size(), maxListedCapabilities)))
            lines << capability.promptLine();
    }
    lines << QString()
          << QStringLiteral("Write the plan to ./outbox/") + fileName.toString() +
                 QStringLiteral(" as JSON in this exact shape, and write nothing else to that file:");
    lines << QString()
          << (listed ? QStringLiteral(R"({"steps":[{"name":"Short label","intent":"What this step actually does",)"
                                      R"("steps":[{"name":"A smaller piece","job":"solution/job"}]}]})")
                     : QStringLiteral(R"({"steps":[{"name":"Short label","intent":"What this step actually does",)"
                                      R"("steps":[{"name":"A smaller piece, only when it needs one"}]}]})"));
    lines << QString() << QStringLiteral("Rules:");
    // The step and depth limits are printed from the same constants that parse and readSteps
    // apply, so a changed limit reaches the prompt and the reader together.
    lines << QStringLiteral("- Between 2 and ") + QString::number(maxTotalSteps) +
                 QStringLiteral(" steps IN TOTAL, counting every sub-step. Each one a real unit of work, in the order "
                                "it must happen.");
    lines << QStringLiteral("- `name` is a short checklist label. `intent` is the instruction whoever runs it will "
                            "follow.");
    lines << QStringLiteral("- A step may hold its own `steps` when it genuinely breaks down, up to ") +
                 QString::number(maxDepth) +
                 QStringLiteral(" levels deep. Do not nest for the sake of it: a step nobody would split stays flat.");
    lines << QStringLiteral("- Work happens at the deepest steps. A step with sub-steps is a heading \u2014 give it no "
                            "`job`.");
    lines << QStringLiteral("- Plan only. Do NOT start doing the work yet.");
    lines << QStringLiteral("- If the goal is already a single step, say so with one step rather than inventing filler.");
    lines << QStringLiteral("- `when` is optional and only for a step the goal actually gives a time for. Write it the "
                            "way a person says it (\"every friday at 6\", \"tomorrow at 9am\") \u2014 never an ISO "
                            "timestamp and never cron. Leave it out entirely if no time was stated; do NOT invent a "
                            "schedule.");
    if (listed) {
        lines << QStringLiteral("- `job` is optional. Use it when one of the jobs above does the step, copying its id "
                                "EXACTLY as written; an id that isn't in that list is discarded and the step becomes a "
                                "note for a person.");
        lines << QStringLiteral("- A step needing something the job requires is fine \u2014 say so in `intent`. It will "
                                "be marked as needing that input rather than failing when it runs.");
    }
    return lines.join(u'\n');
}

// -- Reading a plan file

std::optional<QList<Step>> parse(const QByteArray& bytes)
{
    // Tested before any decoding, so an oversized file costs no parsing; a file of exactly
    // maxFileBytes is still read.
    if (bytes.size() > maxFileBytes)
        return std::nullopt;
    const std::optional<QJsonValue> json = lenientJSON(bytes);
    if (!json)
        return std::nullopt;
    QJsonArray items;
    // lenientJSON returns nothing but arrays and objects, so the other branch can take the value
    // as an object.
    if (json->isArray()) {
        items = json->toArray();
    } else {
        const QJsonObject object = json->toObject();
        // The first key holding an array wins even when that array is empty, and the plan is then
        // refused below.
        for (const char16_t* key : {u"steps", u"plan", u"tasks"}) {
            const QJsonValue value = object.value(QStringView(key));
            if (value.isArray()) {
                items = value.toArray();
                break;
            }
        }
    }
    if (items.isEmpty())
        return std::nullopt;
    // A variable of its own because readSteps counts it down across all levels.
    qsizetype remaining = maxTotalSteps;
    QList<Step> steps = readSteps(items, 0, remaining);
    if (steps.isEmpty())
        return std::nullopt;
    return steps;
}

// Tries the narrowest assumption first: the whole file, then a fenced block, then the text between
// the outermost brackets. An attempt that does not parse falls through to the next, so prose
// around the plan does not lose it.
std::optional<QJsonValue> lenientJSON(const QByteArray& bytes)
{
    if (std::optional<QJsonValue> whole = parsedContainer(bytes))
        return whole;
    const QString text = QString::fromUtf8(bytes);
    if (const std::optional<QString> fenced = fencedJSON(text)) {
        if (std::optional<QJsonValue> block = parsedContainer(fenced->toUtf8()))
            return block;
    }
    // One search from each end for each pair, so a file of unbalanced brackets costs one scan.
    for (const auto& [open, close] : {std::pair{u'{', u'}'}, std::pair{u'[', u']'}}) {
        if (const std::optional<QString> slice = between(text, QChar(open), QChar(close))) {
            if (std::optional<QJsonValue> value = parsedContainer(slice->toUtf8()))
                return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> fencedJSON(const QString& text)
{
    const QString fence = QStringLiteral("```");
    // The tagged openings go first, so a block marked as JSON is preferred to an earlier plain
    // one. Just the first occurrence of each opening is tried; if it is unclosed or blank, the
    // next opening gets its turn.
    for (const QString& opening : {QStringLiteral("```json"), QStringLiteral("```JSON"), fence}) {
        const qsizetype start = text.indexOf(opening);
        if (start < 0)
            continue;
        const qsizetype contentStart = start + opening.size();
        // The search starts after the opening, which itself begins with the fence and would
        // otherwise be found as its own end.
        const qsizetype end = text.indexOf(fence, contentStart);
        if (end < 0)
            continue;
        const QString content = text::trimmed(text.mid(contentStart, end - contentStart));
        if (!content.isEmpty())
            return content;
    }
    return std::nullopt;
}

// Reads one list of siblings, where the top level has depth 0, and recurses for sub-items.
// `remaining` is shared by all levels and drops by one per kept step, in reading order: with 3
// left, A holding B and C uses them all and a following D is dropped. Skipped items cost nothing.
QList<Step> readSteps(const QJsonArray& items, qsizetype depth, qsizetype& remaining)
{
    QList<Step> steps;
    QSet<QString> keptNames;
    // The items still to read, the next one last: sub-items spliced in at the third level go
    // on top, so they are read next, and the splice costs no copy of the rest of the list.
    std::vector<QJsonValue> pending;
    pending.reserve(size_t(items.size()));
    // Pushed from the back so that pop_back yields the items in their written order.
    for (qsizetype i = items.size(); i > 0; --i)
        pending.push_back(items.at(i - 1));

    while (!pending.empty()) {
        if (remaining < 1)
            break;
        const QJsonValue item = std::move(pending.back());
        pending.pop_back();
        const std::optional<RawStep> raw = rawStep(item);
        if (!raw)
            continue;
        const QString name = settledName(*raw);
        if (name.isEmpty())
            continue;
        const QString key = text::lowercased(name);
        // Names are compared without regard to case and only within this list, so the same name
        // may occur under different parents. The first one stays; a later one is dropped together
        // with its sub-items.
        if (keptNames.contains(key))
            continue;
        keptNames.insert(key);
        // Counted before the sub-items are read, so a parent always has its own place before its
        // children spend the rest.
        --remaining;

        Step step;
        // Cut only after the duplicate test, which therefore compares the full names.
        step.name = text::prefixCharacters(name, 200);
        step.intent = text::trimmedUnlessBlank(raw->intent);
        step.tracker = text::trimmedUnlessBlank(raw->tracker);
        step.job = text::trimmedUnlessBlank(raw->job);
        step.contract = text::trimmedUnlessBlank(raw->contract);
        step.when = text::trimmedUnlessBlank(raw->when);
        step.role = text::trimmedUnlessBlank(raw->role);
        if (raw->subItems) {
            // Limits the recursion to maxDepth levels. At the deepest one, sub-items become
            // siblings right after their parent: X holding Y, followed by W, reads as X, Y, W, and
            // X keeps no sub-steps. They then pass the same name test and budget as the rest.
            if (depth + 1 < maxDepth) {
                step.steps = readSteps(*raw->subItems, depth + 1, remaining);
            } else {
                const QJsonArray flat = flattenRawSteps(*raw->subItems);
                for (qsizetype i = flat.size(); i > 0; --i)
                    pending.push_back(flat.at(i - 1));
            }
        }
        steps.append(std::move(step));
    }
    return steps;
}

QJsonArray flattenRawSteps(const QJsonArray& items)
{
    QJsonArray flat;
    // Pre-order over arbitrarily deep input without recursion: each open level is an array
    // and the index of its next item.
    std::vector<std::pair<QJsonArray, qsizetype>> open{{items, 0}};
    while (!open.empty()) {
        auto& [level, index] = open.back();
        if (index >= level.size()) {
            open.pop_back();
            continue;
        }
        const QJsonValue item = level.at(index++);
        // Strings and unusable values are passed on unchanged; rawStep sorts them out when they
        // are read.
        if (!item.isObject()) {
            flat.append(item);
            continue;
        }
        QJsonObject object = item.toObject();
        // Has to be read before the keys are removed. Every sub-item key goes, not just the one
        // that was chosen, so readSteps finds nothing left to flatten in these items again.
        const std::optional<QJsonArray> below = subItems(object);
        for (const QString& key : subItemKeys())
            object.remove(key);
        flat.append(object);
        if (below)
            open.emplace_back(*below, 0);
    }
    return flat;
}

// -- The tree

qsizetype Step::size() const
{
    // The step counts itself, so a leaf gives 1, and A holding B and C, with D under C, gives 4.
    // The visiting order does not affect the sum, so a plain stack is enough.
    qsizetype total = 0;
    std::vector<const Step*> pending{this};
    while (!pending.empty()) {
        const Step* step = pending.back();
        pending.pop_back();
        ++total;
        for (const Step& child : step->steps)
            pending.push_back(&child);
    }
    return total;
}

// Returns copies in reading order, headings included, so the length of the result equals the sum
// of size() over the given steps.
QList<Step> flatten(const QList<Step>& steps)
{
    QList<Step> out;
    flattenInto(out, steps);
    return out;
}

} // namespace quillmar::tasks::TaskPlanEmission
