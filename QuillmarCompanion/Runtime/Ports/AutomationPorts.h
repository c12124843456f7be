#pragma once
// What the automation workers reach besides the runtime's services: the error given to a
// dispatch waiting for its worker, the one-shot answer it waits on, the catalog lookup of an
// automation's job, the adapters that hold a run's output, and the host's text recognition of
// an automation's triggering files.


#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Error.h"
#include "models/Solutions/Solution.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace quillmar::runtime {

using automationkit::AutomationEngineError;
using automationkit::AutomationEngineErrorCode;

// The dispatch's wait for the worker of one run: answered with the worker's id or an error,
// at most once; later answers are dropped.
class AutomationSpawnContinuation {
public:
    using Answer = std::variant<WorkerID, AutomationEngineError>;

    explicit AutomationSpawnContinuation(std::function<void(Answer)> deliver) : m_deliver(std::move(deliver)) {}

    // True when this call delivered the answer.
    bool resume(Answer answer)
    {
        if (!m_deliver)
            return false;
        const std::function<void(Answer)> deliver = std::exchange(m_deliver, nullptr);
        deliver(std::move(answer));
        return true;
    }

private:
    std::function<void(Answer)> m_deliver;
};

// The catalog's solution of an automation's job (refreshed once on a miss); none when the
// job does not resolve.
class IAutomationJobs {
public:
    virtual ~IAutomationJobs() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<Solution>> solutionOfJob(QString jobID) = 0;
};

// An attached adapter that may hold the output an automation run left for its worker.
class AutomationOutputSource {
public:
    virtual ~AutomationOutputSource() = default;
    // The output, forgotten by the adapter once taken; none when there is none.
    [[nodiscard]] virtual std::optional<QString> takePendingAutomationOutput() = 0;
};

// The host's text recognition: for each name in order, the "ocr.json" sidecar of a PDF or an
// image of the folder. Stops before the next file once `stop` is cancelled; a file that fails
// is logged and the next one follows. Throws nothing.
class IHostOCR {
public:
    virtual ~IHostOCR() = default;
    [[nodiscard]] virtual QCoro::Task<void> recognizeFiles(QString folder, QStringList names,
                                                           async::CancellationToken stop) = 0;
};

// The knowledge owner's writer of the note an automation run leaves for its solution.
class IAutomationNotes {
public:
    virtual ~IAutomationNotes() = default;
    virtual void writeSolutionNote(QString solutionID, QString title, QString body) = 0;
};

} // namespace quillmar::runtime
