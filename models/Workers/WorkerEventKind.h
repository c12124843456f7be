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

#define QUILLMAR_WORKER_EVENT_CASE_(Type, name)                                                                       \
    static constexpr std::u16string_view kCaseName = u"" name;                                                        \
    void encode(JsonObjectWriter& out) const;                                                                         \
    static Type decode(const JsonObjectReader& in);                                                                   \
    friend bool operator==(const Type&, const Type&) = default;

struct WorkerEventKind {
    struct StartedTask {
        QUILLMAR_WORKER_EVENT_CASE_(StartedTask, "startedTask")
        QString title;
        friend size_t qHash(const StartedTask& c, size_t seed = 0) { return hashing::recordHash(seed, c.title); }
    };
    struct FinishedTask {
        QUILLMAR_WORKER_EVENT_CASE_(FinishedTask, "finishedTask")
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
        friend size_t qHash(const FinishedTask& c, size_t seed = 0)
        {
            return hashing::recordHash(seed, c.success, c.summary, c.citations, c.affordances, c.retryable,
                                       c.failureKind, c.failureResetHint);
        }
    };
    struct NeedsApproval {
        QUILLMAR_WORKER_EVENT_CASE_(NeedsApproval, "needsApproval")
        // The `id` of the approval request the worker waits on.
        QUuid requestID;
        friend size_t qHash(const NeedsApproval& c, size_t seed = 0) { return hashing::recordHash(seed, c.requestID); }
    };
    struct NeedsClarification {
        QUILLMAR_WORKER_EVENT_CASE_(NeedsClarification, "needsClarification")
        QString question;
        friend size_t qHash(const NeedsClarification& c, size_t seed = 0) { return hashing::recordHash(seed, c.question); }
    };
    struct Paused {
        QUILLMAR_WORKER_EVENT_CASE_(Paused, "paused")
        friend size_t qHash(const Paused&, size_t seed = 0) { return seed; }
    };
    struct Resumed {
        QUILLMAR_WORKER_EVENT_CASE_(Resumed, "resumed")
        friend size_t qHash(const Resumed&, size_t seed = 0) { return seed; }
    };
    struct Searching {
        QUILLMAR_WORKER_EVENT_CASE_(Searching, "searching")
        std::optional<QString> query;
        friend size_t qHash(const Searching& c, size_t seed = 0) { return hashing::recordHash(seed, c.query); }
    };
    struct Deploying {
        QUILLMAR_WORKER_EVENT_CASE_(Deploying, "deploying")
        std::optional<QString> target;
        friend size_t qHash(const Deploying& c, size_t seed = 0) { return hashing::recordHash(seed, c.target); }
    };
    struct ReviewProgress {
        QUILLMAR_WORKER_EVENT_CASE_(ReviewProgress, "reviewProgress")
        // A fraction of 1.
        double percent = 0;
        std::optional<QString> label;
        friend size_t qHash(const ReviewProgress& c, size_t seed = 0) { return hashing::recordHash(seed, c.percent, c.label); }
    };
    struct ReviewComplete {
        QUILLMAR_WORKER_EVENT_CASE_(ReviewComplete, "reviewComplete")
        qint64 issueCount = 0;
        friend size_t qHash(const ReviewComplete& c, size_t seed = 0) { return hashing::recordHash(seed, c.issueCount); }
    };
    struct ScreenshotAvailable {
        QUILLMAR_WORKER_EVENT_CASE_(ScreenshotAvailable, "screenshotAvailable")
        QString reference;
        friend size_t qHash(const ScreenshotAvailable& c, size_t seed = 0) { return hashing::recordHash(seed, c.reference); }
    };
    struct Progress {
        QUILLMAR_WORKER_EVENT_CASE_(Progress, "progress")
        // A fraction of 1.
        double percent = 0;
        std::optional<QString> label;
        friend size_t qHash(const Progress& c, size_t seed = 0) { return hashing::recordHash(seed, c.percent, c.label); }
    };
    struct Error {
        QUILLMAR_WORKER_EVENT_CASE_(Error, "error")
        QString message;
        friend size_t qHash(const Error& c, size_t seed = 0) { return hashing::recordHash(seed, c.message); }
    };
    struct Idle {
        QUILLMAR_WORKER_EVENT_CASE_(Idle, "idle")
        friend size_t qHash(const Idle&, size_t seed = 0) { return seed; }
    };
    // Anything the other cases do not describe, and the runtime's own notices; the label is
    // shown verbatim.
    struct Unknown {
        QUILLMAR_WORKER_EVENT_CASE_(Unknown, "unknown")
        QString label;
        friend size_t qHash(const Unknown& c, size_t seed = 0) { return hashing::recordHash(seed, c.label); }
    };
    struct ToolInvoked {
        QUILLMAR_WORKER_EVENT_CASE_(ToolInvoked, "toolInvoked")
        QString toolUseID;
        QString tool;
        std::optional<QString> inputSummary;
        friend size_t qHash(const ToolInvoked& c, size_t seed = 0)
        {
            return hashing::recordHash(seed, c.toolUseID, c.tool, c.inputSummary);
        }
    };
    // Unlike the call, the result may omit the tool and carries `success`.
    struct ToolFinished {
        QUILLMAR_WORKER_EVENT_CASE_(ToolFinished, "toolFinished")
        QString toolUseID;
        std::optional<QString> tool;
        bool success = false;
        std::optional<QString> outputSummary;
        friend size_t qHash(const ToolFinished& c, size_t seed = 0)
        {
            return hashing::recordHash(seed, c.toolUseID, c.tool, c.success, c.outputSummary);
        }
    };
    struct UsageUpdated {
        QUILLMAR_WORKER_EVENT_CASE_(UsageUpdated, "usageUpdated")
        WorkerUsage usage;
        friend size_t qHash(const UsageUpdated& c, size_t seed = 0) { return hashing::recordHash(seed, c.usage); }
    };
    struct ContextChanged {
        QUILLMAR_WORKER_EVENT_CASE_(ContextChanged, "contextChanged")
        qint64 usedTokens = 0;
        qint64 maxTokens = 0;
        friend size_t qHash(const ContextChanged& c, size_t seed = 0)
        {
            return hashing::recordHash(seed, c.usedTokens, c.maxTokens);
        }
    };
    struct SessionUpdated {
        QUILLMAR_WORKER_EVENT_CASE_(SessionUpdated, "sessionUpdated")
        SessionInfo session;
        friend size_t qHash(const SessionUpdated& c, size_t seed = 0) { return hashing::recordHash(seed, c.session); }
    };

    using Value = std::variant<StartedTask, FinishedTask, NeedsApproval, NeedsClarification, Paused, Resumed,
                               Searching, Deploying, ReviewProgress, ReviewComplete, ScreenshotAvailable, Progress,
                               Error, Idle, Unknown, ToolInvoked, ToolFinished, UsageUpdated, ContextChanged,
                               SessionUpdated>;
    Value value;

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

    friend bool operator==(const WorkerEventKind&, const WorkerEventKind&) = default;
    friend size_t qHash(const WorkerEventKind& kind, size_t seed = 0)
    {
        return hashing::recordHash(seed, kind.value);
    }
};

#undef QUILLMAR_WORKER_EVENT_CASE_

} // namespace quillmar
