/*
 * Describes to the model the tools a bot may call and reads back the arguments of its question
 * tool. specs picks the tools for one conversation from the jobs and flags it is given; each
 * helper above it supplies one tool's name, its description and its parameter schema as JSON text.
 * isReadOnly sorts tool names into those that only look something up and the rest, and question
 * turns a call's arguments into a checked BotQuestion or a refusal. The schemas are written by
 * hand, and AnthropicWire::toolDefinition throws when one is not a JSON object, so one slip there
 * fails the whole request.
 */
#include "QuillmarLLM/Bots/BotToolKit.h"

#include "models/Coding/Coding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace quillmar::bots::BotToolKit {

using llm::LLMToolSpec;

namespace {

// The schema of the three search tools.
const QString& querySchema()
{
    // Built once on first use and then shared, so the search tools cannot drift apart in their
    // parameters.
    static const QString schema = QStringLiteral(
        R"({"type":"object","properties":{"query":{"type":"string","description":"Words to look for."}},)"
        R"("required":["query"],"additionalProperties":false})");
    return schema;
}

// The schema asks for the exact name, but resolveFilename also accepts a different case or a
// partial name, so a slightly wrong answer from the model can still find its file.
LLMToolSpec readDocumentSpec()
{
    return {Name::readDocument.toString(),
            QStringLiteral("Read one of the files your own work produced, in full. Use it when the person asks about a "
                           "report you have not been shown, an older run's file, or a detail that the excerpt in front "
                           "of you does not cover. Names come from the file list you were given."),
            QStringLiteral(R"({"type":"object","properties":{"filename":{"type":"string",)"
                           R"("description":"The file's exact name, e.g. network-report.md"}},)"
                           R"("required":["filename"],"additionalProperties":false})")};
}

// There is no "required" list, so a call with an empty object is valid and gets the default. The
// 12 and 40 in the text are typed by hand and must be kept equal to defaultWorkerLogMessages and
// maxWorkerLogMessages, which workerLogLimit applies.
LLMToolSpec readWorkerLogSpec()
{
    return {Name::readWorkerLog.toString(),
            QStringLiteral("Read what your worker actually said while it ran, most recent last. Use it when a run "
                           "produced no file, when it failed and the person wants to know why, or when they ask what "
                           "you found rather than what you wrote down."),
            QStringLiteral(R"({"type":"object","properties":{"limit":{"type":"integer",)"
                           R"("description":"How many of its most recent messages to read. Default 12, max 40."}},)"
                           R"("additionalProperties":false})")};
}

// Expects at least one job, which specs checks; an empty list would produce an empty enum that no
// value can satisfy.
LLMToolSpec runJobSpec(const QStringList& jobs)
{
    // The names are needed in two forms. For the jobs Digest and Backup, the description ends with
    // "Digest", "Backup" and a full stop as prose, while the schema gets ["Digest","Backup"] as
    // JSON, which restricts the model to these names.
    QStringList quoted;
    QStringList enumerated;
    for (const QString& job : jobs) {
        quoted.append(u'"' + job + u'"');
        // Written through the JSON string writer, so that a name holding a quote or a backslash
        // cannot leave the schema malformed (which would stop the whole request); an ordinary
        // name reads as it is.
        enumerated.append(QString::fromUtf8(encodeJson(job)));
    }
    // The schema parts are raw literals, so the backslashes before the inner quotes reach the JSON
    // text, where they are needed as escapes. The description is an ordinary literal and plain
    // text, not JSON.
    return {Name::runJob.toString(),
            QStringLiteral("Offer to run one of your jobs. This does NOT run it: it puts a card in front of the person "
                           "with what you propose, and they tap to confirm. Use it when they ask for something one of "
                           "your jobs does. Your jobs: ") +
                quoted.join(u", ") + u'.',
            QStringLiteral(R"({"type":"object","properties":{"job":{"type":"string","enum":[)") +
                enumerated.join(u',') +
                QStringLiteral(
                    R"(],"description":"Which job to offer."},"when":{"type":"string","description":"Optional. )"
                    R"(A plain-English time to run it on a schedule instead of now, e.g. \"every Friday at 6\" or )"
                    R"(\"tomorrow at 9\". Omit to offer it now."}},"required":["job"],"additionalProperties":false})")};
}

LLMToolSpec askQuestionSpec()
{
    // Used in both the description and maxItems, so the prose and the schema state the same upper
    // bound. The lower bound of 2 is typed in both places and has to be changed in both.
    const QString maxChoices = QString::number(BotQuestion::kMaxChoices);
    return {Name::askQuestion.toString(),
            QStringLiteral("Ask the person ONE question when you need a decision from them before you can go on, and "
                           "getting it wrong would waste their time. Give 2 to ") +
                maxChoices +
                QStringLiteral(
                    " choices, the one you recommend FIRST \u2014 the app marks it and adds its own \"Something "
                    "else\" row, so never write \"(Recommended)\" yourself and never list the options inside the "
                    "question text (choices become buttons they tap; options written into the question are dead "
                    "prose they cannot). This does NOT wait for them: it puts a card up and returns, and their tap "
                    "arrives as their next message. Prefer deciding low-stakes questions yourself, and never use "
                    "this to confirm work \u2014 a job is offered with run_job."),
            QStringLiteral(R"({"type":"object","properties":{"question":{"type":"string",)"
                           R"("description":"The question, with no options listed in it."},)"
                           R"("choices":{"type":"array","items":{"type":"string"},"minItems":2,"maxItems":)") +
                maxChoices +
                QStringLiteral(R"(,"description":"What they can pick, the recommended one first."},)"
                               R"("multi_select":{"type":"boolean",)"
                               R"("description":"True when several answers can be picked at once. Default false."}},)"
                               R"("required":["question","choices"],"additionalProperties":false})")};
}

// The promise that results name their bot relies on the "[name] line" form that searchAcross
// writes; if that form changes, this text has to change with it.
LLMToolSpec searchHistorySpec()
{
    return {Name::searchHistory.toString(),
            QStringLiteral("Search what this person said to your OTHER bots, when they refer to something that was not "
                           "said to you. Use it for \"I told one of you\u2026\" or when they mention a decision you have "
                           "no record of. Results name the bot each line came from; say which one when you use them, "
                           "and never imply you were there."),
            querySchema()};
}

// Takes the same query as the history search but covers work sessions, so here the name in front
// of a line is that of a session.
LLMToolSpec searchWorkSpec()
{
    return {Name::searchWork.toString(),
            QStringLiteral("Search everything said inside the WORK sessions on this person's computer \u2014 every run, by "
                           "every agent, not just yours. Use it when they ask what was decided, when something was "
                           "last done, or why a job did what it did, and you have no record of it. Results name the "
                           "session each line came from."),
            querySchema()};
}

// Both members are required, so the person gets a reason along with each rule. The reason is kept
// in a member of its own because it must not become part of the rule.
LLMToolSpec proposeRuleSpec()
{
    return {Name::proposeRule.toString(),
            QStringLiteral(
                "Ask the person to add ONE standing rule to how you work. This does NOT change anything: it puts the "
                "rule on their memory screen, and it only takes effect if they keep it. Use it in exactly two cases: "
                "they have corrected you twice on the same thing, or they asked you to remember a way of working. "
                "Never use it for a FACT about them, their setup or their preferences in general (those are "
                "remembered on their own), never for something that applies only to this conversation, and never "
                "more than once in a turn. One sentence, written as the rule itself and not as a request."),
            QStringLiteral(R"({"type":"object","properties":{"rule":{"type":"string",)"
                           R"("description":"The rule, one sentence, in the form you would follow it."},)"
                           R"("because":{"type":"string","description":"Why you are asking, in one sentence. The )"
                           R"(person reads this while deciding; it does not become part of the rule."}},)"
                           R"("required":["rule","because"],"additionalProperties":false})")};
}

// Unlike the two searches above, this one promises no source name, since all the lines come from
// this one conversation.
LLMToolSpec recallSpec()
{
    return {Name::recall.toString(),
            QStringLiteral("Search everything this person has said to you before, across the whole conversation, "
                           "including parts that have scrolled out of view. Use it when they refer to something you "
                           "discussed earlier and you cannot see it."),
            querySchema()};
}

} // namespace

QList<LLMToolSpec> specs(const QStringList& jobs, bool readDocument, bool readWorkerLog, bool searchHistory,
                         bool searchWork, bool proposeRule)
{
    // The order is fixed and does not depend on what the model did before, so equal arguments give
    // an equal list. That matters for prompt caching, which works on an unchanged prefix. With no
    // jobs and all flags false, the list holds just the question tool and recall.
    QList<LLMToolSpec> tools;
    if (readDocument)
        tools.append(readDocumentSpec());
    if (readWorkerLog)
        tools.append(readWorkerLogSpec());
    if (!jobs.isEmpty())
        tools.append(runJobSpec(jobs));
    tools.append(askQuestionSpec());
    if (searchHistory)
        tools.append(searchHistorySpec());
    if (searchWork)
        tools.append(searchWorkSpec());
    if (proposeRule)
        tools.append(proposeRuleSpec());
    // Added without a condition and last, so when the list goes to AnthropicWire::requestBody as
    // it is, the cache mark for the tools lands on this one.
    tools.append(recallSpec());
    return tools;
}

// The comparison is exact and case-sensitive. Running a job, asking a question, proposing a rule
// and any unknown name all give false, so a new lookup tool has to be added here to count as
// read-only.
bool isReadOnly(QStringView name)
{
    return name == Name::readDocument || name == Name::readWorkerLog || name == Name::recall ||
           name == Name::searchHistory || name == Name::searchWork;
}

// Only the JSON types are sorted out here; whether the question and the number of choices are
// acceptable is left to BotQuestion::make, whose refusal is passed on to the caller.
std::variant<BotQuestion, BotQuestion::Refusal> question(const llm::LLMToolCall& call)
{
    const QJsonObject arguments = call.arguments();
    QStringList choices;
    const QJsonValue listed = arguments.value(u"choices");
    // Entries that are not strings are skipped instead of converted: ["A", 3, "B"] gives A and B.
    // A missing or non-array value leaves the list empty.
    if (listed.isArray()) {
        for (const QJsonValue& choice : listed.toArray()) {
            if (choice.isString())
                choices.append(choice.toString());
        }
    }
    const QJsonValue asked = arguments.value(u"question");
    const QJsonValue multiSelect = arguments.value(u"multi_select");
    // A missing question is passed on as an empty string. Only a JSON true switches on multiple
    // selection; the string "true" or the number 1 counts as false.
    return BotQuestion::make(asked.isString() ? asked.toString() : QString(), choices,
                             multiSelect.isBool() && multiSelect.toBool());
}

} // namespace quillmar::bots::BotToolKit
