#pragma once
// What happened to a worker, with the payload of each case. It codes as an object with one
// member named after the case, holding an object of the payload fields ("{"idle":{}}" for a
// case without payload). It checks nothing: every value is carried as given.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Workers/Affordance.h"
#include "models/Workers/Citation.h"
#include "models/Workers/SessionInfo.h"
#include "models/Workers/WorkerUsage.h"

#include <variant>

namespace quillmar {

// A case's name, coding, and equality and hashing over its payload members.
#define QUILLMAR_WORKER_EVENT_CASE_(Type, name, ...)                                                                  \
    static constexpr std::u16string_view kCaseName = u"" name;                                                        \
    void encode(JsonObjectWriter& out) const;                                                                         \
    static Type decode(const JsonObjectReader& in);                                                                   \
    QUILLMAR_RECORD_FIELDS(Type __VA_OPT__(, ) __VA_ARGS__)

struct WorkerEventKind {
    struct StartedTask {
        QUILLMAR_WORKER_EVENT_CASE_(StartedTask, "startedTask", title)
        QString title;
    };
    struct FinishedTask {
        QUILLMAR_WORKER_EVENT_CASE_(FinishedTask, "finishedTask", success, summary, citations, affordances, retryable,
                                    failureKind, failureResetHint)
        bool success = false;
        std::optional<QString> summary;
        std::optional<QList<Citation>> citations;
        std::optional<QList<Affordance>> affordances;
        // Whether running the task again may succeed; absent when nobody said.
        std::optional<bool> retryable;
        // "quota", "context-overflow", "capacity", "provider-server-error" or any other token.
        std::optional<QString> failureKind;
        // When the condition behind the failure is expected to clear, as free text.
        std::optional<QString> failureResetHint;
    };
    struct NeedsApproval {
        QUILLMAR_WORKER_EVENT_CASE_(NeedsApproval, "needsApproval", requestID)
        // The `id` of the approval request the worker waits on.
        QUuid requestID;
    };
    struct NeedsClarification {
        QUILLMAR_WORKER_EVENT_CASE_(NeedsClarification, "needsClarification", question)
        QString question;
    };
    struct Paused {
        QUILLMAR_WORKER_EVENT_CASE_(Paused, "paused")
    };
    struct Resumed {
        QUILLMAR_WORKER_EVENT_CASE_(Resumed, "resumed")
    };
    struct Searching {
        QUILLMAR_WORKER_EVENT_CASE_(Searching, "searching", query)
        std::optional<QString> query;
    };
    struct Deploying {
        QUILLMAR_WORKER_EVENT_CASE_(Deploying, "deploying", target)
        std::optional<QString> target;
    };
    struct ReviewProgress {
        QUILLMAR_WORKER_EVENT_CASE_(ReviewProgress, "reviewProgress", percent, label)
        // A fraction of 1.
        double percent = 0;
        std::optional<QString> label;
    };
    struct ReviewComplete {
        QUILLMAR_WORKER_EVENT_CASE_(ReviewComplete, "reviewComplete", issueCount)
        qint64 issueCount = 0;
    };
    struct ScreenshotAvailable {
        QUILLMAR_WORKER_EVENT_CASE_(ScreenshotAvailable, "screenshotAvailable", reference)
        QString reference;
    };
    struct Progress {
        QUILLMAR_WORKER_EVENT_CASE_(Progress, "progress", percent, label)
        // A fraction of 1.
        double percent = 0;
        std::optional<QString> label;
    };
    struct Error {
        QUILLMAR_WORKER_EVENT_CASE_(Error, "error", message)
        QString message;
    };
    struct Idle {
        QUILLMAR_WORKER_EVENT_CASE_(Idle, "idle")
    };
    // Anything the other cases do not describe, and the runtime's own notices; the label is
    // shown verbatim. `byRuntime` marks a notice the runtime wrote itself (a decision it
    // recorded): only such a notice is read as the program's own line, and every road an agent's
    // or a box's event takes into the runtime clears it (`withoutRuntimeMark`).
    struct Unknown {
        QUILLMAR_WORKER_EVENT_CASE_(Unknown, "unknown", label, byRuntime)
        QString label;
        bool byRuntime = false;
    };
    struct ToolInvoked {
        QUILLMAR_WORKER_EVENT_CASE_(ToolInvoked, "toolInvoked", toolUseID, tool, inputSummary)
        QString toolUseID;
        QString tool;
        std::optional<QString> inputSummary;
    };
    // Unlike the call, the result may omit the tool and carries `success`.
    struct ToolFinished {
        QUILLMAR_WORKER_EVENT_CASE_(ToolFinished, "toolFinished", toolUseID, tool, success, outputSummary)
        QString toolUseID;
        std::optional<QString> tool;
        bool success = false;
        std::optional<QString> outputSummary;
    };
    struct UsageUpdated {
        QUILLMAR_WORKER_EVENT_CASE_(UsageUpdated, "usageUpdated", usage)
        WorkerUsage usage;
    };
    struct ContextChanged {
        QUILLMAR_WORKER_EVENT_CASE_(ContextChanged, "contextChanged", usedTokens, maxTokens)
        qint64 usedTokens = 0;
        qint64 maxTokens = 0;
    };
    struct SessionUpdated {
        QUILLMAR_WORKER_EVENT_CASE_(SessionUpdated, "sessionUpdated", session)
        SessionInfo session;
    };

    using Value = std::variant<StartedTask, FinishedTask, NeedsApproval, NeedsClarification, Paused, Resumed,
                               Searching, Deploying, ReviewProgress, ReviewComplete, ScreenshotAvailable, Progress,
                               Error, Idle, Unknown, ToolInvoked, ToolFinished, UsageUpdated, ContextChanged,
                               SessionUpdated>;
    Value value;

    // Out of line (WorkerEventKind.cpp): copying, moving or destroying the variant builds a
    // chain per case, which every includer of an event would otherwise build.
    WorkerEventKind();
    WorkerEventKind(Value value) noexcept; // NOLINT: a case is a kind
    WorkerEventKind(const WorkerEventKind& other);
    WorkerEventKind(WorkerEventKind&& other) noexcept;
    WorkerEventKind& operator=(const WorkerEventKind& other);
    WorkerEventKind& operator=(WorkerEventKind&& other) noexcept;
    ~WorkerEventKind();

    // One constructor per case, payload fields in order.
    [[nodiscard]] static WorkerEventKind startedTask(QString title);
    [[nodiscard]] static WorkerEventKind finishedTask(bool success, std::optional<QString> summary = std::nullopt,
                                                      std::optional<QList<Citation>> citations = std::nullopt,
                                                      std::optional<QList<Affordance>> affordances = std::nullopt,
                                                      std::optional<bool> retryable = std::nullopt,
                                                      std::optional<QString> failureKind = std::nullopt,
                                                      std::optional<QString> failureResetHint = std::nullopt);
    [[nodiscard]] static WorkerEventKind needsApproval(QUuid requestID);
    [[nodiscard]] static WorkerEventKind needsClarification(QString question);
    [[nodiscard]] static WorkerEventKind paused();
    [[nodiscard]] static WorkerEventKind resumed();
    [[nodiscard]] static WorkerEventKind searching(std::optional<QString> query = std::nullopt);
    [[nodiscard]] static WorkerEventKind deploying(std::optional<QString> target = std::nullopt);
    [[nodiscard]] static WorkerEventKind reviewProgress(double percent, std::optional<QString> label = std::nullopt);
    [[nodiscard]] static WorkerEventKind reviewComplete(qint64 issueCount);
    [[nodiscard]] static WorkerEventKind screenshotAvailable(QString reference);
    [[nodiscard]] static WorkerEventKind progress(double percent, std::optional<QString> label = std::nullopt);
    [[nodiscard]] static WorkerEventKind error(QString message);
    [[nodiscard]] static WorkerEventKind idle();
    [[nodiscard]] static WorkerEventKind unknown(QString label);
    // A notice of the runtime's own, marked as such.
    [[nodiscard]] static WorkerEventKind runtimeNotice(QString label);
    // The kind as an agent or a box may report it: a notice loses the runtime's mark.
    [[nodiscard]] WorkerEventKind withoutRuntimeMark() const;
    [[nodiscard]] static WorkerEventKind toolInvoked(QString toolUseID, QString tool,
                                                     std::optional<QString> inputSummary = std::nullopt);
    [[nodiscard]] static WorkerEventKind toolFinished(QString toolUseID, std::optional<QString> tool, bool success,
                                                      std::optional<QString> outputSummary = std::nullopt);
    [[nodiscard]] static WorkerEventKind usageUpdated(WorkerUsage usage);
    [[nodiscard]] static WorkerEventKind contextChanged(qint64 usedTokens, qint64 maxTokens);
    [[nodiscard]] static WorkerEventKind sessionUpdated(SessionInfo session);

    template <typename Case>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<Case>(value);
    }
    // The payload when the kind is that case, otherwise null.
    template <typename Case>
    [[nodiscard]] const Case* as() const
    {
        return std::get_if<Case>(&value);
    }
    // "startedTask" … "sessionUpdated".
    [[nodiscard]] QString caseName() const;

    QUILLMAR_RECORD_FIELDS(WorkerEventKind, value)
};

#undef QUILLMAR_WORKER_EVENT_CASE_

} // namespace quillmar
