/*
 * Builds the prompts and the strict response format for a cloud model and turns its raw answer
 * back into an intent. An answer is first parsed into a non-empty JSON object, from which intent
 * and confidence are read separately; resolve repeats fetching and reading until one answer gives
 * an intent. The wire names are written out in the vocabulary, in the system prompt and in the
 * comparisons that read the intent, so a change to one has to be made in all three. The only
 * lasting state is the vocabulary and the system prompt, each built on first use.
 */
#include "QuillmarVoice/Intents/CloudIntentSchema.h"

#include "models/Coding/Coding.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <exception>

namespace quillmar::voice {

using namespace Qt::StringLiterals;

namespace {

// The answer's top level when it is a JSON object with at least one member, read once.
std::optional<QJsonObject> answerObject(const QString& answer)
{
    QJsonValue value;
    try {
        value = parseJson(answer.toUtf8());
    } catch (const DecodingError&) {
        // Text that is not JSON is an ordinary outcome with a language model, so it becomes "no
        // answer" instead of an exception for the callers.
        return std::nullopt;
    }
    // Valid JSON of another shape, such as an array, a number or {}, counts as no answer too.
    if (!value.isObject() || value.toObject().isEmpty())
        return std::nullopt;
    return value.toObject();
}

// A missing, null, non-string or blank name all mean that no worker was named, and none of them
// spoils the intent. " Ada " becomes "Ada"; whether such a worker exists is not checked here.
std::optional<WorkerRef> namedWorker(const QJsonObject& answer)
{
    const QJsonValue worker = answer.value(u"worker");
    if (!worker.isString())
        return std::nullopt;
    const QString name = worker.toString().trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return WorkerRef{name};
}

// Serves the intents that carry nothing but an optional worker, so each comparison below only has
// to pick its type.
template <typename Case>
ResolvedIntent workerCase(const QJsonObject& answer)
{
    return ResolvedIntent{Case{namedWorker(answer)}};
}

// The name must match exactly, without trimming: "Approve" or "approve " gives no intent, and
// resolve then spends another attempt.
std::optional<ResolvedIntent> intentOf(const QJsonObject& answer)
{
    const QJsonValue intent = answer.value(u"intent");
    if (!intent.isString())
        return std::nullopt;
    const QString name = intent.toString();
    using I = ResolvedIntent;
    if (name == u"approve")
        return workerCase<I::Approve>(answer);
    if (name == u"reject")
        return workerCase<I::Reject>(answer);
    if (name == u"pause")
        return workerCase<I::Pause>(answer);
    if (name == u"resume")
        return workerCase<I::Resume>(answer);
    if (name == u"stop")
        return workerCase<I::Stop>(answer);
    if (name == u"retry")
        return workerCase<I::Retry>(answer);
    if (name == u"status")
        return workerCase<I::Status>(answer);
    if (name == u"summarize")
        return workerCase<I::Summarize>(answer);
    if (name == u"why")
        return workerCase<I::Why>(answer);
    if (name == u"keep_local")
        return workerCase<I::KeepLocal>(answer);
    if (name == u"freeform") {
        // A freeform answer whose prompt is missing or null is still accepted, with an empty text.
        // For the other intents the prompt is not looked at.
        const QJsonValue prompt = answer.value(u"prompt");
        return I::freeform(prompt.isString() ? prompt.toString().trimmed() : QString(), namedWorker(answer));
    }
    // These last two intents carry no worker, so a name in the answer is dropped.
    if (name == u"unsupported")
        return I::unsupported();
    if (name == u"unclear")
        return I::unclear();
    // An unknown name is kept apart from "unclear": none makes resolve ask again, whereas
    // "unclear" is a valid answer that ends the attempts.
    return std::nullopt;
}

std::optional<double> confidenceOf(const QJsonObject& answer)
{
    const QJsonValue confidence = answer.value(u"confidence");
    if (!confidence.isDouble())
        return std::nullopt;
    // A number outside the range is pulled to its nearest end instead of being rejected, so 1.7
    // becomes 1 and -0.2 becomes 0.
    return std::clamp(confidence.toDouble(), 0.0, 1.0);
}

// Only a missing intent makes the answer unusable; without a readable confidence the result stands
// and its confidence is left empty.
std::optional<ResolutionResult> resultOf(const QString& answer)
{
    const std::optional<QJsonObject> object = answerObject(answer);
    if (!object)
        return std::nullopt;
    std::optional<ResolvedIntent> intent = intentOf(*object);
    if (!intent)
        return std::nullopt;
    return ResolutionResult{std::move(*intent), ResolverSource::cloud, confidenceOf(*object)};
}

// The type is a JSON value because it may be a single name or the array that nullable builds.
QJsonObject property(const QJsonValue& type, const QString& description)
{
    return QJsonObject{{u"type"_s, type}, {u"description"_s, description}};
}

// Gives a union such as ["string","null"]. The schema requires all its properties, so null is how
// the model states that a value does not apply.
QJsonArray nullable(const QString& type)
{
    return QJsonArray{type, u"null"_s};
}

} // namespace

// The list is built once and returned by reference, which stays valid for the life of the program.
// A name added only here would be offered to the model and then refused by intentOf.
const QStringList& CloudIntentSchema::vocabulary()
{
    static const QStringList names{u"approve"_s, u"reject"_s,    u"pause"_s,      u"resume"_s, u"stop"_s,
                                   u"retry"_s,   u"status"_s,    u"summarize"_s,  u"why"_s,    u"keep_local"_s,
                                   u"freeform"_s, u"unsupported"_s, u"unclear"_s};
    return names;
}

QJsonObject CloudIntentSchema::responseFormat()
{
    QJsonObject intent = property(u"string"_s, u"Exactly one intent from the fixed vocabulary."_s);
    // The enum ties the model to the same list that vocabulary returns, so schema and list cannot
    // drift apart.
    intent.insert(u"enum"_s, QJsonArray::fromStringList(vocabulary()));
    const QJsonObject properties{
        {u"intent"_s, intent},
        {u"worker"_s, property(nullable(u"string"_s), u"The spoken worker name copied verbatim from the provided "
                                                      u"list, or null when the user named no worker."_s)},
        {u"prompt"_s, property(nullable(u"string"_s), u"Only for intent 'freeform': the request to forward verbatim "
                                                      u"to the worker agent. Null otherwise."_s)},
        {u"confidence"_s, property(nullable(u"number"_s), u"Advisory 0\u20131 self-estimate. Advisory only."_s)},
    };
    // Strict mode expects each property under "required" and no additional ones, so a new property
    // must be entered in both places.
    const QJsonObject schema{
        {u"type"_s, u"object"_s},
        {u"additionalProperties"_s, false},
        {u"properties"_s, properties},
        {u"required"_s, QJsonArray{u"intent"_s, u"worker"_s, u"prompt"_s, u"confidence"_s}},
    };
    return QJsonObject{
        {u"type"_s, u"json_schema"_s},
        {u"json_schema"_s, QJsonObject{{u"name"_s, u"resolved_intent"_s}, {u"strict"_s, true}, {u"schema"_s, schema}}},
    };
}

QString CloudIntentSchema::systemPrompt()
{
    // The lines are joined with newlines, so each empty string leaves a blank line between
    // sections.
    static const QString prompt = QStringList{
        u"You are the intent parser for a voice assistant that controls background coding agents (\"workers\"). "
        u"You NEVER take actions. You classify the user's utterance into exactly ONE intent from a fixed vocabulary "
        u"and, when the user names a worker, echo that worker's spoken name. Reply ONLY with JSON matching the "
        u"provided schema."_s,
        QString(),
        u"Vocabulary:"_s,
        u"- approve / reject: the user approves or rejects a pending action."_s,
        u"- pause / resume / stop / retry: control a worker's execution."_s,
        u"- status / summarize / why: read-only questions about a worker or the whole fleet."_s,
        u"- keep_local: the user is saying that what they JUST said must not leave this device \u2014 \"keep that "
        u"here\", \"don't write that down anywhere\", \"keep that off the other machine\". Choose it ONLY for an "
        u"explicit instruction about where their words may go. A request to keep a secret, or to be careful, or to "
        u"not tell someone, is NOT this intent."_s,
        u"- freeform: any other request; put the request verbatim in \"prompt\" to forward to the agent."_s,
        u"- unsupported: a clear command outside this vocabulary (e.g. \"restart the worker\"). Never invent an "
        u"action for it."_s,
        u"- unclear: you cannot confidently determine the intent."_s,
        QString(),
        u"Rules:"_s,
        u"- \"worker\" MUST be one of the provided worker names, copied exactly, or null when the user did not name "
        u"one. Never invent a worker name."_s,
        u"- Prefer a specific control/read intent over freeform when the utterance clearly maps to one."_s,
        u"- When unsure, choose \"unclear\" rather than guessing."_s,
        u"- \"confidence\" is your own advisory 0\u20131 estimate; it never authorizes an action."_s,
    }.join(u'\n');
    return prompt;
}

QString CloudIntentSchema::userPrompt(const QString& transcript, const QStringList& workerNames)
{
    const QString workers = workerNames.isEmpty() ? u"(none)"_s : workerNames.join(u", "_s);
    // With workers Ada and Bo and the utterance pause Ada, the three lines are: Workers: Ada, Bo,
    // then Utterance: "pause Ada", then the closing instruction.
    return u"Workers: "_s + workers + u"\nUtterance: \""_s + transcript + u"\"\nReturn the JSON intent."_s;
}

std::optional<ResolvedIntent> CloudIntentSchema::decode(const QString& answer, const QList<WorkerSummary>&)
{
    const std::optional<QJsonObject> object = answerObject(answer);
    return object ? intentOf(*object) : std::nullopt;
}

// Read independently of the intent, so an answer with an unknown intent can still yield a
// confidence.
std::optional<double> CloudIntentSchema::confidence(const QString& answer)
{
    const std::optional<QJsonObject> object = answerObject(answer);
    return object ? confidenceOf(*object) : std::nullopt;
}

std::optional<ResolutionResult> CloudIntentSchema::decodeResult(const QString& answer, const QList<WorkerSummary>&)
{
    return resultOf(answer);
}

// The arguments are taken by value because a coroutine outlives the call expression: the closure
// has to stay alive in its frame across each await.
QCoro::Task<ResolutionResult> CloudIntentSchema::resolve(QList<WorkerSummary>, int retries, Fetch fetch)
{
    // Widened to 64 bits before adding one, so the largest int does not overflow. A negative count
    // such as -5 gives -4 and is raised to one attempt.
    const qint64 attempts = std::max<qint64>(qint64(retries) + 1, 1);
    for (qint64 attempt = 0; attempt < attempts; ++attempt) {
        std::optional<QString> answer;
        try {
            answer = co_await fetch();
        } catch (...) {
            // A failed request uses up its attempt; why it failed is not the resolution's concern.
            continue;
        }
        // The answer is set whenever this line is reached, because a failed fetch has already
        // moved on to the next attempt. A decoded "unclear" counts as success and is not asked
        // again.
        if (std::optional<ResolutionResult> result = resultOf(*answer))
            co_return std::move(*result);
    }
    co_return ResolutionResult{ResolvedIntent::unclear(), ResolverSource::cloud, std::nullopt};
}

} // namespace quillmar::voice
