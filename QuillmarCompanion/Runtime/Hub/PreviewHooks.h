#pragma once
// The preview centre's three questions to the runtime: the preview port a worker's record
// keeps, the container engine's program, and the address containers reach this computer at.
// Each holds the runtime's worker directory weakly: once it is gone the port and the program
// are none and the address is the empty text. None of them changes any state. Main thread.

#include "models/Coding/TypedID.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class WorkerDirectory;

struct PreviewHooks {
    // "previewPort" of the first listed worker with the id, read as the coding layer reads
    // integers (an optional sign, digits only, no range check); none without such a worker,
    // key or number.
    std::function<std::optional<qint64>(const WorkerID&)> stampedPreviewPort;
    // The engine's program; none without an engine status or a path in it.
    std::function<std::optional<QString>()> containerCLIPath;
    // The text stored under the sandbox host address key when there is one (an empty text
    // too), else its default.
    std::function<QString()> sandboxHostAddress;

    // `engineProgram` answers the detected engine's program path; `defaults` outlives the
    // runtime.
    [[nodiscard]] static PreviewHooks over(QPointer<const WorkerDirectory> directory,
                                           std::function<std::optional<QString>()> engineProgram,
                                           UserDefaults& defaults);
};

} // namespace quillmar::runtime
