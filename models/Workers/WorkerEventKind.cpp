/*
 * Codes the payload of each event case to and from JSON and provides the functions that build the
 * cases. A builder wraps its payload struct in the variant `value`, and std::visit or std::get_if
 * later gets at it by type. A payload's encode and decode deal only with the members inside the
 * case, while caseName() supplies the name of the case held. Decoders look members up by key, so
 * they needn't follow the order in which the encoders write.
 */
#include "models/Workers/WorkerEventKind.h"

#include <utility>

namespace quillmar {

using WEK = WorkerEventKind;

// --- Cases without payload: the member's value must be an object, whose contents are
// ignored.

void WEK::Paused::encode(JsonObjectWriter&) const {}
WEK::Paused WEK::Paused::decode(const JsonObjectReader&) { return {}; }
void WEK::Resumed::encode(JsonObjectWriter&) const {}
WEK::Resumed WEK::Resumed::decode(const JsonObjectReader&) { return {}; }
void WEK::Idle::encode(JsonObjectWriter&) const {}
WEK::Idle WEK::Idle::decode(const JsonObjectReader&) { return {}; }

// --- Cases with payload. Each writes its members in key order, which the text writer
// takes as it comes instead of sorting.

void WEK::StartedTask::encode(JsonObjectWriter& out) const
{
    out.write(u"title", title);
}

WEK::StartedTask WEK::StartedTask::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"title")};
}

void WEK::FinishedTask::encode(JsonObjectWriter& out) const
{
    // This order is alphabetical and differs from the struct's, which starts with success. A new
    // member goes in at its alphabetical place, not at the end.
    out.write(u"affordances", affordances);
    out.write(u"citations", citations);
    out.write(u"failureKind", failureKind);
    out.write(u"failureResetHint", failureResetHint);
    out.write(u"retryable", retryable);
    out.write(u"success", success);
    out.write(u"summary", summary);
}

WEK::FinishedTask WEK::FinishedTask::decode(const JsonObjectReader& in)
{
    FinishedTask c;
    // Only success must be present. The others stay optional, so a missing retryable remains
    // distinct from an explicit false.
    c.success = in.required<bool>(u"success");
    c.summary = in.optional<QString>(u"summary");
    c.citations = in.optional<QList<Citation>>(u"citations");
    c.affordances = in.optional<QList<Affordance>>(u"affordances");
    c.retryable = in.optional<bool>(u"retryable");
    c.failureKind = in.optional<QString>(u"failureKind");
    c.failureResetHint = in.optional<QString>(u"failureResetHint");
    return c;
}

void WEK::NeedsApproval::encode(JsonObjectWriter& out) const
{
    out.write(u"requestID", requestID);
}

WEK::NeedsApproval WEK::NeedsApproval::decode(const JsonObjectReader& in)
{
    return {in.required<QUuid>(u"requestID")};
}

void WEK::NeedsClarification::encode(JsonObjectWriter& out) const
{
    out.write(u"question", question);
}

WEK::NeedsClarification WEK::NeedsClarification::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"question")};
}

void WEK::Searching::encode(JsonObjectWriter& out) const
{
    out.write(u"query", query);
}

WEK::Searching WEK::Searching::decode(const JsonObjectReader& in)
{
    // A search without a query is valid and is kept as none, not as empty text.
    return {in.optional<QString>(u"query")};
}

void WEK::Deploying::encode(JsonObjectWriter& out) const
{
    out.write(u"target", target);
}

WEK::Deploying WEK::Deploying::decode(const JsonObjectReader& in)
{
    return {in.optional<QString>(u"target")};
}

void WEK::ReviewProgress::encode(JsonObjectWriter& out) const
{
    out.write(u"label", label);
    out.write(u"percent", percent);
}

WEK::ReviewProgress WEK::ReviewProgress::decode(const JsonObjectReader& in)
{
    ReviewProgress c;
    // The number is passed on without clamping or a range check, so whoever displays it can't
    // assume bounds.
    c.percent = in.required<double>(u"percent");
    c.label = in.optional<QString>(u"label");
    return c;
}

void WEK::ReviewComplete::encode(JsonObjectWriter& out) const
{
    out.write(u"issueCount", issueCount);
}

WEK::ReviewComplete WEK::ReviewComplete::decode(const JsonObjectReader& in)
{
    // Zero is a valid count, but a missing one fails the decode instead of standing for zero.
    return {in.required<qint64>(u"issueCount")};
}

void WEK::ScreenshotAvailable::encode(JsonObjectWriter& out) const
{
    out.write(u"reference", reference);
}

WEK::ScreenshotAvailable WEK::ScreenshotAvailable::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"reference")};
}

void WEK::Progress::encode(JsonObjectWriter& out) const
{
    out.write(u"label", label);
    out.write(u"percent", percent);
}

WEK::Progress WEK::Progress::decode(const JsonObjectReader& in)
{
    Progress c;
    // The members are the same as in ReviewProgress; the case tells the two apart, not the
    // payload.
    c.percent = in.required<double>(u"percent");
    c.label = in.optional<QString>(u"label");
    return c;
}

void WEK::Error::encode(JsonObjectWriter& out) const
{
    out.write(u"message", message);
}

WEK::Error WEK::Error::decode(const JsonObjectReader& in)
{
    return {in.required<QString>(u"message")};
}

void WEK::Unknown::encode(JsonObjectWriter& out) const
{
    out.write(u"label", label);
    // Written only when set, so every other notice keeps its coding.
    if (byRuntime)
        out.write(u"byRuntime", true);
}

WEK::Unknown WEK::Unknown::decode(const JsonObjectReader& in)
{
    // Matches what the encoder leaves out: an unset mark isn't written, and its absence reads back
    // as false.
    return {in.required<QString>(u"label"), in.optional<bool>(u"byRuntime").value_or(false)};
}

void WEK::ToolInvoked::encode(JsonObjectWriter& out) const
{
    out.write(u"inputSummary", inputSummary);
    out.write(u"tool", tool);
    out.write(u"toolUseID", toolUseID);
}

WEK::ToolInvoked WEK::ToolInvoked::decode(const JsonObjectReader& in)
{
    ToolInvoked c;
    c.toolUseID = in.required<QString>(u"toolUseID");
    c.tool = in.required<QString>(u"tool");
    c.inputSummary = in.optional<QString>(u"inputSummary");
    return c;
}

void WEK::ToolFinished::encode(JsonObjectWriter& out) const
{
    out.write(u"outputSummary", outputSummary);
    out.write(u"success", success);
    out.write(u"tool", tool);
    out.write(u"toolUseID", toolUseID);
}

WEK::ToolFinished WEK::ToolFinished::decode(const JsonObjectReader& in)
{
    ToolFinished c;
    c.toolUseID = in.required<QString>(u"toolUseID");
    // Unlike an invocation, a finish may come without the tool's name; toolUseID and success are
    // still required.
    c.tool = in.optional<QString>(u"tool");
    c.success = in.required<bool>(u"success");
    c.outputSummary = in.optional<QString>(u"outputSummary");
    return c;
}

void WEK::UsageUpdated::encode(JsonObjectWriter& out) const
{
    out.write(u"usage", usage);
}

WEK::UsageUpdated WEK::UsageUpdated::decode(const JsonObjectReader& in)
{
    return {in.required<WorkerUsage>(u"usage")};
}

void WEK::ContextChanged::encode(JsonObjectWriter& out) const
{
    out.write(u"maxTokens", maxTokens);
    out.write(u"usedTokens", usedTokens);
}

WEK::ContextChanged WEK::ContextChanged::decode(const JsonObjectReader& in)
{
    ContextChanged c;
    // Nothing checks that usedTokens stays within maxTokens or that maxTokens is above zero, so
    // code that divides by it needs its own guard.
    c.usedTokens = in.required<qint64>(u"usedTokens");
    c.maxTokens = in.required<qint64>(u"maxTokens");
    return c;
}

void WEK::SessionUpdated::encode(JsonObjectWriter& out) const
{
    out.write(u"session", session);
}

WEK::SessionUpdated WEK::SessionUpdated::decode(const JsonObjectReader& in)
{
    // The session member must be there, but an empty object will do, as SessionInfo requires
    // nothing: {"session": {}} decodes, {} doesn't.
    return {in.required<SessionInfo>(u"session")};
}

WEK::WorkerEventKind() = default;
// The builders below return a braced payload, which converts to the variant and then comes through
// here; that form needs this constructor to stay non-explicit.
WEK::WorkerEventKind(Value value) noexcept : value(std::move(value)) {}
WEK::WorkerEventKind(const WorkerEventKind& other) = default;
WEK::WorkerEventKind(WorkerEventKind&& other) noexcept = default;
WEK& WEK::operator=(const WorkerEventKind& other) = default;
WEK& WEK::operator=(WorkerEventKind&& other) noexcept = default;
WEK::~WorkerEventKind() = default;

// --- Case constructors.

WEK WEK::startedTask(QString title)
{
    return {StartedTask{std::move(title)}};
}

WEK WEK::finishedTask(bool success, std::optional<QString> summary, std::optional<QList<Citation>> citations,
                  std::optional<QList<Affordance>> affordances, std::optional<bool> retryable,
                  std::optional<QString> failureKind, std::optional<QString> failureResetHint)
{
    // Values go in by position, in the struct's order. failureKind and failureResetHint have the
    // same type, so swapping them would still compile.
    return {FinishedTask{success, std::move(summary), std::move(citations), std::move(affordances), retryable,
                         std::move(failureKind), std::move(failureResetHint)}};
}

WEK WEK::needsApproval(QUuid requestID)
{
    return {NeedsApproval{requestID}};
}

WEK WEK::needsClarification(QString question)
{
    return {NeedsClarification{std::move(question)}};
}

WEK WEK::paused()
{
    return {Paused{}};
}

WEK WEK::resumed()
{
    return {Resumed{}};
}

WEK WEK::searching(std::optional<QString> query)
{
    return {Searching{std::move(query)}};
}

WEK WEK::deploying(std::optional<QString> target)
{
    return {Deploying{std::move(target)}};
}

WEK WEK::reviewProgress(double percent, std::optional<QString> label)
{
    return {ReviewProgress{percent, std::move(label)}};
}

WEK WEK::reviewComplete(qint64 issueCount)
{
    return {ReviewComplete{issueCount}};
}

WEK WEK::screenshotAvailable(QString reference)
{
    return {ScreenshotAvailable{std::move(reference)}};
}

WEK WEK::progress(double percent, std::optional<QString> label)
{
    return {Progress{percent, std::move(label)}};
}

WEK WEK::error(QString message)
{
    return {Error{std::move(message)}};
}

WEK WEK::idle()
{
    return {Idle{}};
}

WEK WEK::unknown(QString label)
{
    // The mark is off here. Among the builders only runtimeNotice() turns it on, though a decoded
    // notice can carry it too.
    return {Unknown{std::move(label), false}};
}

WEK WEK::runtimeNotice(QString label)
{
    // Builds the same case as unknown(), so caseName() is equal for both and only byRuntime
    // separates them.
    return {Unknown{std::move(label), true}};
}

// Works on a copy, so the original keeps its mark. A notice labelled "x" comes back equal to what
// unknown("x") builds; for any other case std::get_if gives null and the copy is returned
// unchanged.
WEK WEK::withoutRuntimeMark() const
{
    WEK kind = *this;
    if (auto* notice = std::get_if<Unknown>(&kind.value))
        notice->byRuntime = false;
    return kind;
}

WEK WEK::toolInvoked(QString toolUseID, QString tool, std::optional<QString> inputSummary)
{
    return {ToolInvoked{std::move(toolUseID), std::move(tool), std::move(inputSummary)}};
}

WEK WEK::toolFinished(QString toolUseID, std::optional<QString> tool, bool success, std::optional<QString> outputSummary)
{
    return {ToolFinished{std::move(toolUseID), std::move(tool), success, std::move(outputSummary)}};
}

WEK WEK::usageUpdated(WorkerUsage usage)
{
    return {UsageUpdated{std::move(usage)}};
}

WEK WEK::contextChanged(qint64 usedTokens, qint64 maxTokens)
{
    return {ContextChanged{usedTokens, maxTokens}};
}

WEK WEK::sessionUpdated(SessionInfo session)
{
    return {SessionUpdated{std::move(session)}};
}

// The name comes from the payload type held, not from stored text. Each type in the variant has to
// provide kCaseName, or this no longer compiles, so a new case can't be added without a name.
QString WEK::caseName() const
{
    return std::visit(
        [](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            // The decay above is needed because decltype of the parameter is a const reference,
            // and a reference type can't qualify a static member.
            return textView(Case::kCaseName).toString();
        },
        value);
}

} // namespace quillmar
