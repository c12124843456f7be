#pragma once
// The command runner's one failure: the program could not be started. Compared and hashed
// by its code.

#include "models/Foundation/Error.h"

#include <QHashFunctions>

namespace quillmar::process {

enum class CommandRunnerErrorCode {
    // No file at the path, a folder, a file that may not be executed, a relative path, or any
    // other refusal to start the program.
    spawnFailed,
};

class CommandRunnerError : public ErrorWithCode<CommandRunnerErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static CommandRunnerError spawnFailed();

    friend bool operator==(const CommandRunnerError& a, const CommandRunnerError& b) { return a.code() == b.code(); }
};

[[nodiscard]] inline size_t qHash(const CommandRunnerError& error, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(error.code()), seed);
}

} // namespace quillmar::process
