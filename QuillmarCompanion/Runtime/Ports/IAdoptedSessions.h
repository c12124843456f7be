#pragma once
// The ingest gateway's sessions of workers that reach this computer over a relay channel
// instead of HTTP, as the worker adoption centre drives them. Once adopted a worker is an
// ordinary gateway session whose server frames go to the downstream the centre gave. Main
// thread, except the downstream, which the gateway calls on its own thread.

#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include "models/Coding/TypedID.h"
#include "models/Workers/RuntimeManifest.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace quillmar::runtime {

// The gateway's receipt for an adopted worker; checked whenever it is presented.
struct AdoptedSession {
    WorkerID workerID;
    QString sessionToken;
    QString workerName;
    friend bool operator==(const AdoptedSession&, const AdoptedSession&) = default;
};
// The gateway refused the worker; `frame` is the `error` frame to send back.
struct AdoptionRejected {
    IngestServerFrame frame;
};
using AdoptionOutcome = std::variant<AdoptedSession, AdoptionRejected>;

class IAdoptedSessions {
public:
    // Thread-safe; must not wait on another thread.
    using Downstream = std::function<void(const IngestServerFrame& frame)>;

    virtual ~IAdoptedSessions() = default;
    // Registers the worker as an HTTP registration would; `downstream` is sent `registered`
    // before this returns.
    [[nodiscard]] virtual AdoptionOutcome adoptWorker(const QString& workerName, const RuntimeManifest& manifest,
                                                      Downstream downstream) = 0;
    // One frame of an adopted session; the answer to send back, if any.
    [[nodiscard]] virtual std::optional<IngestServerFrame> ingestAdoptedFrame(const IngestClientFrame& frame,
                                                                              const AdoptedSession& session) = 0;
    // Ends the session; a stale receipt does nothing.
    virtual void releaseAdoptedSession(const AdoptedSession& session) = 0;
};

} // namespace quillmar::runtime
