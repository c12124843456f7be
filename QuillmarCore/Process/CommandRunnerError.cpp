/*
 * Builds the runner's one error, pairing its code with a fixed English message.
 */
#include "QuillmarCore/Process/CommandRunnerError.h"

namespace quillmar::process {

CommandRunnerError CommandRunnerError::spawnFailed()
{
    return CommandRunnerError(CommandRunnerErrorCode::spawnFailed, QStringLiteral("The program could not be started."));
}

} // namespace quillmar::process
