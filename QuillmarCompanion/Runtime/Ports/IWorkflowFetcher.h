#pragma once
// The download of an automation file the user asked to import: one GET of an allowed address,
// whose body is handed back whole. Which addresses are allowed and how much is read is the
// fetcher's own rule.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

namespace quillmar::runtime {

struct WorkflowFetch {
    enum class Outcome {
        // The body of a 200 answer, at most the fetcher's limit.
        fetched,
        // The address is not one the fetcher goes to; nothing was sent.
        notAllowed,
        // No usable answer: a transport failure, a time-out, another status or a body too long.
        unreachable,
    };

    Outcome outcome = Outcome::unreachable;
    QByteArray body;

    friend bool operator==(const WorkflowFetch&, const WorkflowFetch&) = default;
};

class IWorkflowFetcher {
public:
    virtual ~IWorkflowFetcher() = default;
    // Never throws.
    [[nodiscard]] virtual QCoro::Task<WorkflowFetch> fetch(QString rawURL) = 0;
};

} // namespace quillmar::runtime
