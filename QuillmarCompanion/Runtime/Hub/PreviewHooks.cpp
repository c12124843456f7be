/*
 * Builds the preview centre's three questions as closures that outlive this call. Each copies the
 * weak directory pointer and tests it first, using it as the sign that the runtime still exists,
 * even where the answer does not come from the directory.
 */
#include "QuillmarCompanion/Runtime/Hub/PreviewHooks.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

namespace quillmar::runtime {

PreviewHooks PreviewHooks::over(QPointer<const WorkerDirectory> directory,
                                std::function<std::optional<QString>()> engineProgram, UserDefaults& defaults)
{
    UserDefaults* const settings = &defaults;
    PreviewHooks hooks;
    hooks.stampedPreviewPort = [directory](const WorkerID& worker) -> std::optional<qint64> {
        if (!directory)
            return std::nullopt;
        for (const Worker& known : directory->workers()) {
            if (known.id == worker)
                return known.previewPort();
        }
        return std::nullopt;
    };
    hooks.containerCLIPath = [directory, engineProgram = std::move(engineProgram)]() -> std::optional<QString> {
        // An empty std::function throws when called, so a missing engine question is answered with
        // none before the call.
        if (!directory || !engineProgram)
            return std::nullopt;
        std::optional<QString> program = engineProgram();
        // An empty path counts as no program, so a caller that gets a value has a non-empty one.
        if (program && program->isEmpty())
            return std::nullopt;
        return program;
    };
    hooks.sandboxHostAddress = [directory, settings]() -> QString {
        // This test comes before the settings pointer is used, as that is a plain pointer which
        // cannot tell whether the defaults still exist.
        if (!directory)
            return {};
        return settings->string(HostResources::kSandboxHostAddressKey.toString())
            .value_or(HostResources::kDefaultSandboxHostAddress.toString());
    };
    return hooks;
}

} // namespace quillmar::runtime
