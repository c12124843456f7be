/*
 * Turns one sentence from the user into at most one app action by way of a language model's
 * structured answer. `mightBeAction` is a cheap local keyword test, `system` and `responseFormat`
 * make the instructions and the JSON schema, and `decode` checks the answer and builds the action.
 * The schema and the decoder share `vocabulary`, and the list of installed jobs given to `system`
 * should also be given to `decode`, which accepts only names that match it. The keyword tables,
 * the rules and the schema are built once on first use and then shared.
 */
#include "models/Listening/QuillmarActionIntent.h"

#include "models/Brief/BriefPrompt.h"
#include "models/Coding/Text.h"
#include "models/Listening/ScheduleSpeech.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

#include <algorithm>

namespace quillmar::QuillmarActionIntent {

namespace {

// Holds each keyword list twice: in written order for the public getters, and sorted for the
// binary search.
struct KeywordSets {
    QStringList trigger;
    QStringList strong;
    // Sorted copies, searched by view without building a text per word.
    QStringList sortedTrigger;
    QStringList sortedStrong;
};

const KeywordSets& keywordSets()
{
    // A static local is initialised once, even when several threads arrive together, and the
    // references handed out stay valid afterwards.
    static const KeywordSets sets = [] {
        KeywordSets built;
        // Words are matched whole, so each form needs its own entry: "schedule" does not cover
        // "scheduled". Entries must be lower case and made of letters only, because the sentence
        // is lowered and split at everything else.
        built.trigger = {
            QStringLiteral("schedule"), QStringLiteral("scheduled"), QStringLiteral("remind"),
            QStringLiteral("reminder"), QStringLiteral("every"),     QStringLiteral("daily"),
            QStringLiteral("weekly"),   QStringLiteral("nightly"),   QStringLiteral("monthly"),
            QStringLiteral("recurring"), QStringLiteral("repeat"),   QStringLiteral("each"),
            QStringLiteral("tomorrow"), QStringLiteral("tonight"),   QStringLiteral("morning"),
            QStringLiteral("weekday"),  QStringLiteral("weekdays"),  QStringLiteral("run"),
            QStringLiteral("rerun"),    QStringLiteral("launch"),    QStringLiteral("start"),
            QStringLiteral("kick"),     QStringLiteral("trigger"),   QStringLiteral("execute"),
            QStringLiteral("do"),       QStringLiteral("podcast"),   QStringLiteral("episode"),
            QStringLiteral("dive"),     QStringLiteral("teach"),
        };
        // These count even in a question, so the list is kept shorter than the one above; each of
        // them is in that list too.
        built.strong = {
            QStringLiteral("schedule"), QStringLiteral("remind"),  QStringLiteral("launch"),
            QStringLiteral("podcast"),  QStringLiteral("episode"), QStringLiteral("teach"),
        };
        built.sortedTrigger = built.trigger;
        // The default sort is case-sensitive and orders by code unit, which is the order the
        // comparison in `holds` expects.
        built.sortedTrigger.sort();
        built.sortedStrong = built.strong;
        built.sortedStrong.sort();
        return built;
    }();
    return sets;
}

bool holds(const QStringList& sorted, QStringView word)
{
    // `sorted` must be in ascending order; with an unsorted list the search could miss a word that
    // is present.
    return std::binary_search(sorted.cbegin(), sorted.cend(), word,
                              [](QStringView a, QStringView b) { return a < b; });
}

// Hands each maximal run of code points that `inRun` accepts to `take`, in order; stops early
// when `take` answers true.
template <typename InRun, typename Take>
void forEachRun(QStringView text, InRun&& inRun, Take&& take)
{
    qsizetype start = -1;
    const qsizetype size = text.size();
    // The loop takes one extra step at `i == size`, where nothing is a member, so a run that
    // touches the end of the text is still handed over.
    for (qsizetype i = 0; i <= size;) {
        char32_t codePoint = 0;
        qsizetype width = 1;
        if (i < size) {
            const QChar unit = text.at(i);
            codePoint = unit.unicode();
            // A valid surrogate pair is judged as one code point and skipped as two units; a lone
            // surrogate is judged by itself.
            if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1));
                width = 2;
            }
        }
        const bool member = i < size && inRun(codePoint);
        if (member && start < 0) {
            start = i;
        } else if (!member && start >= 0) {
            // The view points into `text`, so `take` must copy whatever it wants to keep beyond
            // the life of that text.
            if (take(text.sliced(start, i - start)))
                return;
            start = -1;
        }
        i += width;
    }
}

// Controls and bidirectional controls dropped, runs of white space (line breaks included) made
// one space, both ends trimmed.
QString collapsed(const QString& raw)
{
    QString out;
    out.reserve(raw.size());
    bool pendingSpace = false;
    for (const QChar c : raw) {
        // White space is tested before controls because line breaks and tabs belong to both
        // groups: "a", a line break and "b" give "a b" rather than "ab".
        if (c.isSpace()) {
            // Nothing is pending while the output is empty, which trims the start. A pending space
            // is written only ahead of a later kept character, which trims the end.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (text::isControl(c) || text::isBidirectionalControl(c))
            continue;
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

QString normalizedJobName(const QString& name)
{
    // Case, punctuation and spacing stop mattering: "Nightly-Build #2" and "nightly build 2" both
    // become "nightly build 2".
    return alphanumericWords(text::lowercased(name)).join(u' ');
}

// An optional sign and one or more ASCII digits, within the signed 64-bit range.
std::optional<qint64> wholeNumber(QStringView digits)
{
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.sliced(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c.unicode() - u'0';
        // The test comes before the multiplication, so `value` cannot wrap. For a positive number,
        // 922337203685477580 may be followed by 7 but not by 8.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    if (negative)
        return value == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(value);
    return static_cast<qint64>(value);
}

QJsonObject nullableText(const char* description)
{
    // The schema requires every member to be present, so null is how the model says that a field
    // does not apply. The description is read as UTF-8 because some of them contain dashes outside
    // ASCII.
    return QJsonObject{{QStringLiteral("type"), QJsonArray{QStringLiteral("string"), QStringLiteral("null")}},
                       {QStringLiteral("description"), QString::fromUtf8(description)}};
}

} // namespace

const Parsed& Parsed::unrecognized()
{
    // One default-constructed value serves every failed decode; `decode` returns by value, so its
    // callers receive their own copy.
    static const Parsed none;
    return none;
}

const QStringList& vocabulary()
{
    // The order matters: `decode` switches on the index in this list, with 0 for scheduling, 1 for
    // running a job, 2 for a deep dive and 3 for none. A new intent needs a matching case there.
    static const QStringList names{QStringLiteral("schedule_task"), QStringLiteral("run_job"),
                                   QStringLiteral("deep_dive"), QStringLiteral("none")};
    return names;
}

QString system(const QStringList& installedJobs, Date now, const QTimeZone& zone, const QLocale& locale)
{
    // The clock is converted to the given zone before formatting, so the date and hour in the
    // prompt are local ones and "tomorrow" is counted from the right day.
    const QDateTime local = now.toDateTime().toTimeZone(zone);
    const QString time = locale.toString(local.date(), QLocale::LongFormat) + u' '
                         + ScheduleSpeech::timeText(local.time().hour(), local.time().minute(), locale);
    QStringList jobLines;
    jobLines.reserve(installedJobs.size());
    for (const QString& job : installedJobs)
        jobLines.append(QStringLiteral("- ") + job);
    // An empty list is spelled out instead of leaving a bare heading, which tells the model that
    // running a job is not an option.
    const QString jobs = jobLines.isEmpty()
                             ? QStringLiteral("(the user has no installed jobs — 'run_job' is not available)")
                             : jobLines.join(u'\n');
    // The rules do not depend on the arguments, so they are joined once; only the time, the zone
    // and the jobs vary between calls.
    static const QString rules = QStringList{
        QStringLiteral("The vocabulary — nothing outside it exists:"),
        QStringLiteral("- \"schedule_task\": the user wants a piece of work created and put on a clock. Includes "
                       "\"remind me to…\", \"every weekday at 8…\", \"set up a nightly…\"."),
        QStringLiteral("- \"run_job\": the user wants one of the INSTALLED JOBS above to run now."),
        QStringLiteral("- \"deep_dive\": the user wants a TOPIC researched and delivered as something they can "
                       "listen to — \"make me a 15-minute podcast about OpenTofu\", \"teach me Kubernetes\", "
                       "\"give me a deep dive on what happened in AI today\". This is about a SUBJECT, never about "
                       "the user's own work: \"read me today's brief\" is not a deep dive, it is the brief, and it "
                       "is \"none\"."),
        QStringLiteral("- \"none\": anything else, including every question about what happened, what failed, what "
                       "to work on, and every request this app cannot do (moving a session to another machine, "
                       "making an automation)."),
        QString(),
        QStringLiteral("Rules:"),
        QStringLiteral("- For \"run_job\", copy `job_name` VERBATIM from the list above. If nothing in the list "
                       "matches what they asked for, answer \"none\" and say why in `note`. Never substitute a "
                       "similar job."),
        QStringLiteral("- For \"deep_dive\", put the subject in `topic` in the user's own words — do not rewrite "
                       "it into your own summary, and do not answer the topic yourself. Set `minutes` only if they "
                       "asked for a length."),
        QStringLiteral("- For \"schedule_task\", `when` must be phrased the way a person speaks a time — \"every "
                       "weekday at 8\", \"tomorrow at 9am\", \"every friday at 6\". Do NOT emit ISO timestamps or "
                       "cron. If the user gave no time at all, set `when` to null."),
        QStringLiteral("- `task_name` is a short label, in the user's own words. Do not rewrite what they want "
                       "into your own summary."),
        QStringLiteral("- When in doubt, answer \"none\". A question wrongly treated as a command costs the user "
                       "real work."),
    }.join(u'\n');
    // The jobs must come before the rules, which refer to them as the list above.
    return QStringLiteral("You read ONE sentence from the user of an agent-operations app and decide whether it "
                          "asks for one of exactly two actions, or whether it is a question to be answered.\n\n"
                          "Right now it is ")
           + time + QStringLiteral(" (") + QString::fromUtf8(zone.id())
           + QStringLiteral(").\n\nInstalled jobs that can be run:\n") + jobs + QStringLiteral("\n\n") + rules;
}

QJsonObject responseFormat()
{
    static const QJsonObject format = [] {
        QJsonObject properties;
        // The allowed values come from `vocabulary`, so the schema cannot offer an intent that the
        // decoder does not know.
        properties.insert(QStringLiteral("intent"),
                          QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                                      {QStringLiteral("enum"), QJsonArray::fromStringList(vocabulary())},
                                      {QStringLiteral("description"),
                                       QStringLiteral("Exactly one intent from the fixed vocabulary.")}});
        properties.insert(QStringLiteral("task_name"),
                          nullableText("For 'schedule_task': a short row label for the task, in the user's own "
                                       "words. Null otherwise."));
        properties.insert(QStringLiteral("task_details"),
                          nullableText("For 'schedule_task': the fuller statement handed to whoever runs it, if "
                                       "the user gave one. Null otherwise."));
        properties.insert(QStringLiteral("when"),
                          nullableText("For 'schedule_task': the time phrase the way a person speaks it — 'every "
                                       "weekday at 8', 'tomorrow at 9am', 'every friday at 6'. NEVER an ISO "
                                       "timestamp or cron. Null when no time was given."));
        properties.insert(QStringLiteral("job_name"),
                          nullableText("For 'run_job': the job name copied VERBATIM from the provided list of "
                                       "installed jobs. Null otherwise."));
        properties.insert(QStringLiteral("topic"),
                          nullableText("For 'deep_dive': what the episode should be ABOUT, in the user's own words "
                                       "— 'Kubernetes', 'everything I need to know about OpenTofu'. Do not "
                                       "rewrite it. Null otherwise."));
        // The schema asks for an integer or null, yet `minutes` also reads a number sent as text,
        // in case an answer does not keep to the schema.
        properties.insert(QStringLiteral("minutes"),
                          QJsonObject{{QStringLiteral("type"),
                                       QJsonArray{QStringLiteral("integer"), QStringLiteral("null")}},
                                      {QStringLiteral("description"),
                                       QStringLiteral("For 'deep_dive': how many minutes of audio the user asked "
                                                      "for. Null when they did not say a length — do not guess "
                                                      "one.")}});
        properties.insert(QStringLiteral("note"), nullableText("One short sentence describing what you understood."));
        // Strict mode expects extra members to be forbidden and every property to be listed as
        // required, so a property added above must be added to `required` as well.
        const QJsonObject root{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("additionalProperties"), false},
            {QStringLiteral("properties"), properties},
            {QStringLiteral("required"),
             QJsonArray{QStringLiteral("intent"), QStringLiteral("task_name"), QStringLiteral("task_details"),
                        QStringLiteral("when"), QStringLiteral("job_name"), QStringLiteral("topic"),
                        QStringLiteral("minutes"), QStringLiteral("note")}},
        };
        return QJsonObject{
            {QStringLiteral("type"), QStringLiteral("json_schema")},
            {QStringLiteral("json_schema"), QJsonObject{{QStringLiteral("name"), QStringLiteral("quillmar_action")},
                                                        {QStringLiteral("strict"), true},
                                                        {QStringLiteral("schema"), root}}},
        };
    }();
    return format;
}

Parsed decode(QStringView answer, const QStringList& installedJobs)
{
    const std::optional<QJsonObject> object = BriefPrompt::answerObject(answer);
    if (!object)
        return Parsed::unrecognized();
    // The match is exact and case-sensitive. An intent that is missing, not a string or unknown
    // gives -1, and the whole answer is dropped, note included.
    const QJsonValue intent = object->value(QStringLiteral("intent"));
    const qsizetype kind = intent.isString() ? vocabulary().indexOf(intent.toString()) : -1;
    if (kind < 0)
        return Parsed::unrecognized();
    Parsed parsed;
    // The note is read before the action and kept even if no action follows, so a refused job can
    // still come with its explanation.
    const QJsonValue note = object->value(QStringLiteral("note"));
    if (note.isString())
        parsed.note = cleanNote(note.toString());
    switch (kind) {
    case 0:
        // A task needs a name; without one the action keeps its default. Details and time may be
        // absent, and the time stays a spoken phrase that is not parsed here.
        if (std::optional<QString> name = text(object->value(QStringLiteral("task_name"))))
            parsed.action.value = Action::ScheduleTask{*std::move(name), text(object->value(QStringLiteral("task_details"))),
                                                       text(object->value(QStringLiteral("when")))};
        break;
    case 1:
        // The name must both be given and match an installed job. A name the model made up leaves
        // the action at its default instead of running something else.
        if (const std::optional<QString> asked = text(object->value(QStringLiteral("job_name")))) {
            if (std::optional<QString> job = matchJob(*asked, installedJobs))
                parsed.action.value = Action::RunJob{*std::move(job)};
        }
        break;
    case 2:
        // The topic is cleaned and cut to its limit, and an unusable length is passed on as absent
        // without rejecting the topic.
        if (const std::optional<QString> topic = text(object->value(QStringLiteral("topic"))))
            parsed.action.value = Action::DeepDive{cleanTopic(*topic), minutes(object->value(QStringLiteral("minutes")))};
        break;
    default:
        break;
    }
    return parsed;
}

std::optional<QString> text(const QJsonValue& member)
{
    // A missing key yields an undefined value, which is not a string, so absent, null and wrongly
    // typed members all end here.
    if (!member.isString())
        return std::nullopt;
    // In `text::` the lookup considers only namespaces and types, so this function's own name does
    // not hide the `text` namespace.
    return text::trimmedUnlessBlank(member.toString());
}

QString cleanNote(const QString& note)
{
    const QString cleaned = collapsed(note);
    if (text::characterCount(cleaned) <= maxNoteCharacters)
        return cleaned;
    // The ellipsis comes on top of the limit, so a shortened note is one character longer than
    // `maxNoteCharacters`.
    return text::prefixCharacters(cleaned, maxNoteCharacters) + u'…';
}

QString cleanTopic(const QString& topic)
{
    const QString cleaned = collapsed(topic);
    if (text::characterCount(cleaned) <= maxTopicCharacters)
        return cleaned;
    // The cut can fall right after a word and leave a space at the end; trimming it first puts the
    // ellipsis directly against the last word.
    return text::trimmedSpacesAndTabs(text::prefixCharacters(cleaned, maxTopicCharacters)) + u'…';
}

std::optional<qint64> minutes(const QJsonValue& member)
{
    std::optional<qint64> asked;
    if (member.isDouble()) {
        const double cut = std::trunc(member.toDouble());
        // Fractions are cut off, so 15.9 becomes 15 and 0.5 becomes 0, which counts as no length.
        // The negated comparison would turn NaN away as well.
        if (!(cut >= 1))
            return std::nullopt;
        // Also past the 64-bit range: a length is as long as it gets.
        asked = cut >= static_cast<double>(maximumMinutes) ? maximumMinutes : static_cast<qint64>(cut);
    } else if (member.isString()) {
        // The text must be a number and nothing else: "15" is accepted, "15 min" is not.
        asked = wholeNumber(text::trimmedSpacesAndTabs(member.toString()));
    }
    if (!asked || *asked < 1)
        return std::nullopt;
    // The clamp comes after the test for values below 1, so zero and negatives mean that no length
    // was asked for, while a positive length below the minimum is raised to it.
    return std::clamp(*asked, minimumMinutes, maximumMinutes);
}

std::optional<QString> matchJob(const QString& asked, const QStringList& installedJobs)
{
    const QString wanted = normalizedJobName(asked);
    // A name without letters or digits normalises to nothing and would otherwise equal an
    // installed job whose name does the same.
    if (wanted.isEmpty())
        return std::nullopt;
    for (const QString& job : installedJobs) {
        // The installed spelling is returned, not the model's. If two jobs normalise alike, the
        // first in the list wins.
        if (normalizedJobName(job) == wanted)
            return job;
    }
    return std::nullopt;
}

QStringList alphanumericWords(const QString& source)
{
    QStringList words;
    // Letters and digits form words and everything else separates them: "GPT-4 run" gives "GPT",
    // "4" and "run". Answering false keeps the scan going to the end.
    forEachRun(
        source, [](char32_t c) { return text::isLetter(c) || text::isNumber(c); },
        [&words](QStringView run) {
            words.append(run.toString());
            return false;
        });
    return words;
}

const QStringList& triggerWords()
{
    return keywordSets().trigger;
}

const QStringList& strongWords()
{
    return keywordSets().strong;
}

bool mightBeAction(QStringView sentence)
{
    const KeywordSets& sets = keywordSets();
    // This copy must outlive the scan, since the words passed to the callback are views into it.
    const QString lower = sentence.toString().toLower();
    bool strong = false;
    bool trigger = false;
    forEachRun(lower, [](char32_t c) { return text::isLetter(c); }, [&](QStringView word) {
        // Plain assignment is enough because the scan stops at the first strong word, so a true
        // value is not overwritten by a later word.
        strong = holds(sets.sortedStrong, word);
        trigger = trigger || strong || holds(sets.sortedTrigger, word);
        return strong;
    });
    // A question mark anywhere cancels ordinary triggers but not strong ones: "What failed this
    // morning?" is no action, while "Can you remind me at 8?" may be one.
    return strong || (trigger && !lower.contains(u'?'));
}

} // namespace quillmar::QuillmarActionIntent
