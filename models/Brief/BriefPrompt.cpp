/*
 * Carries a plan to a language model and back. `user` and `responseFormat` describe the same
 * chapters with the same ids, and `decode` checks the answer against that same plan, so one plan
 * has to serve the whole round trip. On the way back `answerObject` cuts the JSON out of the
 * answer, `decodeChapter` trims each chapter to its budget with `sanitize` cleaning the prose, and
 * `transcript` renders the result last. What the model returns is checked again here even where
 * the schema already asks for it: shape, chapter ids, lengths and tags.
 */
#include "models/Brief/BriefPrompt.h"

#include "models/Brief/BriefText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <limits>

namespace quillmar::BriefPrompt {

namespace {

// The description is read as UTF-8 because one of them holds a long dash, which takes three bytes
// there and would become three wrong characters as Latin-1. The type is a plain ASCII keyword.
QJsonObject typed(const char* type, const char* description)
{
    return {{QStringLiteral("type"), QString::fromLatin1(type)},
            {QStringLiteral("description"), QString::fromUtf8(description)}};
}

// A closed object schema: only `properties`, every one of `required` present.
QJsonObject closedObject(const QJsonObject& properties, const QStringList& required)
{
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("additionalProperties"), false},
            {QStringLiteral("properties"), properties},
            {QStringLiteral("required"), QJsonArray::fromStringList(required)}};
}

// A missing member and one of another type both read as empty, so a number given as a summary is
// not turned into text and the caller has just one case to handle.
QString stringMember(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// The member as a list of objects: anything but an array of objects only reads as none.
QList<QJsonObject> objectList(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QList<QJsonObject> out;
    for (const QJsonValue& element : value.toArray()) {
        // One stray element costs the whole list, not just itself. Among the chapters that leaves
        // `decode` with nothing to return; among one chapter's items it loses only those items,
        // and the summary stays.
        if (!element.isObject())
            return {};
        out.append(element.toObject());
    }
    return out;
}

// The member as a list of strings: anything but an array of strings only reads as none.
QStringList stringList(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QStringList out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return {};
        out.append(element.toString());
    }
    return out;
}

} // namespace

const QString& system()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the language makes this first construction happen once even when threads race for it.
    // The empty entries become blank lines when joined.
    static const QString text = QStringList{
        QStringLiteral("You write one person's daily operations brief. They run a fleet of AI coding agents on their own "
                       "machines; the facts below are their OWN work \u2014 their sessions, tasks, workers, failures "
                       "and schedules \u2014 assembled on their phone. You are their chief of staff, not a status "
                       "page."),
        QString(),
        QStringLiteral("You are given a PLAN: a fixed set of chapters, each with the facts it may speak from and a hard "
                       "word budget. Write prose for exactly those chapters."),
        QString(),
        QStringLiteral("Rules, in the order they matter:"),
        QStringLiteral("- ONLY the facts. Never invent a worker, a task, a number, a time or an error. If a chapter's "
                       "facts are thin, its chapter is short \u2014 that is a correct brief, not a failed one."),
        QStringLiteral("- Lead with the point. The summary says what happened and why it matters; the items carry the "
                       "specifics. Never open a chapter by describing what the chapter is about."),
        QStringLiteral("- Respect the word budget for each chapter. It is a cap, not a target. Going under is fine."),
        QStringLiteral("- Numbers are exact or absent. Never round a token count or a dollar figure into \"a lot\"."),
        QStringLiteral("- Copy the #xxxxxxxx tags of the facts an item is about into that item's `tokens`. Copy them "
                       "EXACTLY. Never invent a tag, and never put a tag in the prose text itself \u2014 the app "
                       "renders them as buttons from the `tokens` list."),
        QStringLiteral("- Do not repeat the same event in two chapters. If a failure is in \"Needs attention\", the "
                       "activity chapter does not mention it again."),
        QStringLiteral("- When you are given what the user was told LAST TIME, connect to it in one clause where it is "
                       "genuinely the same thread of work (\"the teardown path you were on yesterday\u2026\"). Do not "
                       "force it, and never re-report yesterday's news as today's."),
        QStringLiteral("- No greeting, no sign-off, no \"let me know if\". They are reading, not chatting."),
    }.join(u'\n');
    return text;
}

QString user(const BriefPlan& plan)
{
    QString out = QStringLiteral("SITUATION\n");
    out += plan.situation.isEmpty() ? QStringLiteral("- (nothing reported)") : plan.situation.join(u'\n');
    out += QStringLiteral("\n\nThis brief covers ") + plan.windowLabel + QStringLiteral(".\n");
    if (!plan.continuity.isEmpty()) {
        out += QStringLiteral("\nWHAT YOU TOLD THEM LAST TIME (do not repeat it; connect to it only where the "
                              "work is genuinely the same thread)\n");
        QStringList lines;
        // Continuity lines come from the plan as bare text and get their bullet here; the chapter
        // facts below already carry theirs.
        for (const QString& line : plan.continuity)
            lines.append(QStringLiteral("- ") + line);
        out += lines.join(u'\n') + u'\n';
    }
    out += QStringLiteral("\nCHAPTERS TO WRITE\n");
    for (const BriefPlan::Chapter& chapter : plan.chapters) {
        // The id after the hashes is the value the schema's enum allows and `decode` looks up, so
        // it must be written unchanged. The word count is the one `decodeChapter` enforces, with
        // summary and items drawing on it together.
        out += QStringLiteral("\n### ") + chapter.id() + QStringLiteral(" \u2014 \"") + chapter.title +
               QStringLiteral("\" (at most ") + QString::number(chapter.wordBudget) +
               QStringLiteral(" words, summary and items together)\n") + chapter.facts.join(u'\n') + u'\n';
    }
    if (plan.truncated)
        out += QStringLiteral("\nNote: these facts were clipped to fit. Where a list says \"more not listed\", say "
                              "\"at least N\" rather than treating it as complete.\n");
    return out;
}

// The schema is built from the inside out, because inserting a JSON object stores its value at
// that moment: a change made to `item` after it went into `items` would not reach the result.
QJsonObject responseFormat(const BriefPlan& plan)
{
    QJsonObject tokens = typed("array", "The #xxxxxxxx tags from the facts this item is about, copied exactly. Empty "
                                        "when the item is a count or a total rather than a specific thing.");
    tokens.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
    const QJsonObject item = closedObject(
        {{QStringLiteral("text"), typed("string", "One thing, in one or two sentences.")}, {QStringLiteral("tokens"), tokens}},
        {QStringLiteral("text"), QStringLiteral("tokens")});

    QJsonObject chapterID = typed("string", "The id of the chapter, copied from the plan.");
    // Limits the model to the planned ids, in the same spelling that `decode` turns back into
    // kinds.
    chapterID.insert(QStringLiteral("enum"), QJsonArray::fromStringList(plan.chapterIDs()));
    QJsonObject items = typed("array", "The individual things worth naming. Omit entirely when the summary already "
                                       "says everything.");
    // This "items" is the schema keyword for what an array holds; in the chapter object below the
    // same word names a property.
    items.insert(QStringLiteral("items"), item);
    const QJsonObject chapter = closedObject(
        {{QStringLiteral("chapter"), chapterID},
         {QStringLiteral("summary"),
          typed("string", "The chapter's lead \u2014 the point, in one or two sentences, before any detail.")},
         {QStringLiteral("items"), items}},
        {QStringLiteral("chapter"), QStringLiteral("summary"), QStringLiteral("items")});

    QJsonObject chapters = typed("array", "One entry per chapter you were given. Do not add chapters.");
    chapters.insert(QStringLiteral("items"), chapter);
    const QJsonObject root = closedObject(
        {{QStringLiteral("headline"),
          typed("string", "One sentence that says how much is worth knowing and what the single most important "
                          "thing is. No greeting, no 'here is your brief'.")},
         {QStringLiteral("chapters"), chapters}},
        {QStringLiteral("headline"), QStringLiteral("chapters")});

    return {{QStringLiteral("type"), QStringLiteral("json_schema")},
            {QStringLiteral("json_schema"), QJsonObject{{QStringLiteral("name"), QStringLiteral("quillmar_brief")},
                                                        {QStringLiteral("strict"), true},
                                                        {QStringLiteral("schema"), root}}}};
}

// The summary is cut first and the items share what it leaves. With a budget of 100 the caps are
// 40 and 25 words: a summary of 40 leaves 60, which items of 25, 25 and 10 words use up, and the
// loop ends there.
BriefChapter decodeChapter(const QJsonObject& entry, const BriefPlan::Chapter& chapter, const QSet<QString>& knownTokens)
{
    const qint64 budget = chapter.wordBudget;
    // The fixed caps meet the formulas at their thresholds, so nothing jumps: 2 * 50 / 5 is 20 and
    // 60 / 4 is 15. Multiplying before dividing keeps the fraction: 53 gives 106 / 5 = 21, where
    // 53 / 5 first would give 20.
    const qint64 summaryCap = budget < 50 ? 20 : 2 * budget / 5;
    const qint64 itemCap = budget < 60 ? 15 : budget / 4;
    // Budgets are 64-bit and the limit passed on is an int, so the value is clamped before the
    // cast; a negative budget becomes 0.
    const auto wordLimit = [](qint64 words) { return int(std::clamp<qint64>(words, 0, std::numeric_limits<int>::max())); };

    BriefChapter out;
    out.id = randomUuid();
    out.type = chapter.type;
    out.title = chapter.title;
    // Cleaning comes before cutting so that tags take up none of the allowed words. Tags found in
    // a summary are discarded here, as only items carry references.
    out.summary = BriefText::clipped(sanitize(stringMember(entry, QLatin1StringView("summary")), knownTokens).text,
                                     wordLimit(summaryCap));
    qint64 used = BriefText::wordCount(out.summary);
    for (const QJsonObject& item : objectList(entry, QLatin1StringView("items"))) {
        // Tested before each item, which also keeps `budget - used` above zero in the cut below.
        if (out.items.size() >= kMaxItemsPerChapter || used >= budget)
            break;
        const Sanitized text = sanitize(stringMember(item, QLatin1StringView("text")), knownTokens);
        const QString cut = BriefText::clipped(text.text, wordLimit(std::min(budget - used, itemCap)));
        // An item that held nothing but tags is empty by now; it is skipped along with its tokens
        // and uses up neither a place nor words.
        if (cut.isEmpty())
            continue;
        QStringList tokens;
        // `text.tokens` was gathered from the whole item text, so a tag that stood beyond the cut
        // still counts. Tokens the model listed come first.
        for (const QString& token : stringList(item, QLatin1StringView("tokens")) + text.tokens) {
            if (knownTokens.contains(token) && !tokens.contains(token))
                tokens.append(token);
        }
        out.items.append(BriefItem{randomUuid(), cut, tokens});
        // Counts the words really kept, not the cap, so a short item leaves more room for the
        // next.
        used += BriefText::wordCount(cut);
    }
    return out;
}

std::optional<Brief> decode(QStringView answer, const BriefPlan& plan, Date generatedAt)
{
    const std::optional<QJsonObject> root = answerObject(answer);
    if (!root)
        return std::nullopt;
    // The plan's references are the only tags accepted, which keeps a tag the model made up from
    // reaching an item.
    QSet<QString> known;
    for (const FactPack::Reference& reference : plan.references)
        known.insert(reference.token);

    QList<BriefChapter> chapters;
    QList<BriefChapter::Kind> claimed;
    for (const QJsonObject& entry : objectList(*root, QLatin1StringView("chapters"))) {
        const QJsonValue id = entry.value(QLatin1StringView("chapter"));
        if (!id.isString())
            continue;
        const std::optional<BriefChapter::Kind> kind = enumFromRawValue<BriefChapter::Kind>(id.toString());
        if (!kind)
            continue;
        // The id may name a real kind that this plan lacks, so both tests are needed. An entry
        // that fails is passed over and the others still count.
        const std::optional<BriefPlan::Chapter> planned = plan.chapterOfKind(*kind);
        if (!planned || claimed.contains(*kind))
            continue;
        // Claimed before decoding on purpose: if this waited for the emptiness test, a second
        // entry of the same kind could take the place of an empty first one.
        claimed.append(*kind);
        BriefChapter chapter = decodeChapter(entry, *planned, known);
        if (!chapter.isEmpty())
            chapters.append(std::move(chapter));
    }
    if (chapters.isEmpty())
        return std::nullopt;
    // The model may answer in any order, and the transcript follows this list, so the sort has to
    // come before it.
    std::stable_sort(chapters.begin(), chapters.end(), [](const BriefChapter& a, const BriefChapter& b) {
        return BriefChapter::orderIndex(a.type) < BriefChapter::orderIndex(b.type);
    });

    // Read from the finished chapters, so a token from an item dropped for budget or count brings
    // in no reference. It must also run before `chapters` is moved into the brief.
    QSet<QString> used;
    for (const BriefChapter& chapter : chapters) {
        for (const BriefItem& item : chapter.items) {
            for (const QString& token : item.referenceTokens)
                used.insert(token);
        }
    }
    Brief brief;
    brief.id = randomUuid();
    brief.generatedAt = generatedAt;
    brief.periodStart = plan.periodStart;
    brief.periodEnd = plan.periodEnd;
    brief.status = Brief::Status::ready;
    // May come out empty when the answer has no usable headline; the brief is still returned, and
    // `transcript` leaves that line out.
    brief.headline =
        BriefText::clipped(sanitize(stringMember(*root, QLatin1StringView("headline")), known).text, kHeadlineWords);
    brief.chapters = std::move(chapters);
    // Walks the plan's list rather than the set, because a `QSet` has no order and the references
    // should stay in pack order.
    for (const FactPack::Reference& reference : plan.references) {
        if (used.contains(reference.token))
            brief.references.append(reference);
    }
    // Comes last because it reads the headline and chapters set above.
    brief.transcript = transcript(brief);
    return brief;
}

std::optional<QJsonObject> answerObject(QStringView answer, std::optional<qsizetype> maxBytes)
{
    const qsizetype first = answer.indexOf(u'{');
    const qsizetype last = answer.lastIndexOf(u'}');
    // Also refuses a closing brace that stands before the opening one, for which the length below
    // would be zero or negative.
    if (first < 0 || last < 0 || last <= first)
        return std::nullopt;
    // Spans everything between the outer braces: "Sure: {"a":1} done" yields {"a":1}, but two
    // separate objects with prose between them form one stretch that does not parse, so the result
    // is none.
    const QStringView stretch = answer.sliced(first, last - first + 1);
    // A UTF-8 form is never shorter than the UTF-16 units it comes from, so a stretch already
    // over the cap in units needs no encoding to be refused.
    if (maxBytes && stretch.size() > *maxBytes)
        return std::nullopt;
    const QByteArray bytes = stretch.toUtf8();
    // Still needed after the check in units: ten "é" are 10 units but 20 bytes, so a cap of 15 is
    // only exceeded here.
    if (maxBytes && bytes.size() > *maxBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

Sanitized sanitize(const QString& text, const QSet<QString>& knownTokens)
{
    // Collected before anything is removed, since the cleaned text no longer holds the tags.
    // Unknown ones are removed from the prose too and only left out of `tokens`.
    const QStringList found = BriefText::referenceTokens(text);
    QString cleaned = text;
    for (const QString& tag : found)
        cleaned.remove(tag);
    // Brackets are emptied by the tag removal, so they go after it, and the punctuation is mended
    // only once runs of space are single. With "#1a2b3c4d" found as a tag, "Build failed
    // (#1a2b3c4d) , retry ." loses the tag, then "()", becomes "Build failed , retry ." and ends
    // as "Build failed, retry."
    cleaned.remove(QStringLiteral("()"));
    cleaned.remove(QStringLiteral("[]"));
    QStringList pieces;
    for (const QStringView word : BriefText::words(cleaned))
        pieces.append(word.toString());
    cleaned = pieces.join(u' ');
    cleaned.replace(QStringLiteral(" ,"), QStringLiteral(","));
    cleaned.replace(QStringLiteral(" ."), QStringLiteral("."));

    Sanitized out{BriefText::trimmed(cleaned), {}};
    for (const QString& tag : found) {
        if (knownTokens.contains(tag))
            out.tokens.append(tag);
    }
    return out;
}

QString transcript(const Brief& brief)
{
    QString out;
    if (!brief.headline.isEmpty())
        out += brief.headline + u'\n';
    for (const BriefChapter& chapter : brief.chapters) {
        // The leading line break makes the empty line between blocks. Without a headline it would
        // open the text, and the final trim takes it off together with the last line break.
        out += u'\n' + chapter.title + u'\n';
        if (!chapter.summary.isEmpty())
            out += chapter.summary + u'\n';
        // Only the item's text is written, not its `referenceTokens`; the text itself was already
        // cleaned of tags in `decodeChapter`.
        for (const BriefItem& item : chapter.items)
            out += QStringLiteral("\u2022 ") + item.text + u'\n';
    }
    return BriefText::trimmed(out);
}

} // namespace quillmar::BriefPrompt
