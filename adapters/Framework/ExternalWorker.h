#pragma once
// A worker whose runtime runs outside this process (in a box, on a runtime host, on another
// machine) and reaches the runtime through the ingest gateway. The gateway makes one per
// registered session and hands it over as the worker's adapter; runtime code that holds it
// as this type can also prompt it directly and learn whose it is.

#include "adapters/Framework/AgentAdapter.h"
#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::adapters {

class ExternalWorker : public AgentAdapter {
public:
    // The worker this handle speaks for; every frame it sends carries it.
    [[nodiscard]] virtual WorkerID workerID() const = 0;
    // The same operation as `send`, for code that holds the handle rather than the adapter.
    virtual QCoro::Task<> sendPrompt(QString text) = 0;
    // The result text the worker handed over for its run, once; none when it left none.
    [[nodiscard]] virtual std::optional<QString> takePendingAutomationOutput() { return std::nullopt; }
};

} // namespace quillmar::adapters
