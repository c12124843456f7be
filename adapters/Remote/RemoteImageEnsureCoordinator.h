#pragma once
// Where the image work for one host and image is de-duplicated for the whole process: a
// second request for a key whose work is running waits for that work and gets its outcome,
// and a content version proven current during this run of the app answers at once. The
// runtime owns the one instance and hands it to every provisioner it builds.
//
// Main thread only: its operations run on the thread's event loop one at a time, and a wait
// for running work lets the others in. The work itself runs as a task of its own, not tied to
// any caller: a caller that stops waiting does not stop it, and its outcome still updates the
// coordinator.

#include "adapters/Remote/RemoteImageError.h"

#include <qcorotask.h>

#include <QHash>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmar::remote {

class RemoteImageEnsureCoordinator {
public:
    using Work = std::function<QCoro::Task<RemoteImageResult>()>;

    RemoteImageEnsureCoordinator();

    // `image` with `rebuilt` false at once when `version` is given and is the one proven for
    // the key; else the outcome of the work running for the key, or of `work` started now.
    // A success by a given version records it as proven; a failure leaves nothing behind.
    [[nodiscard]] QCoro::Task<RemoteImageResult> run(QString key, QString image, std::optional<QString> version,
                                                     Work work);

    [[nodiscard]] bool isInFlight(const QString& key) const;
    [[nodiscard]] std::optional<QString> provenVersion(const QString& key) const;

private:
    struct Flight {
        bool done = false;
        std::optional<RemoteImageResult> result;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct State {
        QHash<QString, std::shared_ptr<Flight>> inFlight;
        QHash<QString, QString> proven;
    };
    class FlightWait;

    static QCoro::Task<void> fly(std::shared_ptr<State> state, QString key, std::optional<QString> version,
                                 std::shared_ptr<Flight> flight, Work work);
    static QCoro::Task<RemoteImageResult> outcome(std::shared_ptr<Flight> flight);

    std::shared_ptr<State> m_state;
};

} // namespace quillmar::remote
