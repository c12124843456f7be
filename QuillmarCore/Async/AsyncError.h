#pragma once
// The failures of the async building blocks themselves. Components that have their own
// cancellation failure (the language-model providers' "Request cancelled.") give it to the
// stream they make instead.

#include "models/Foundation/Error.h"

namespace quillmar::async {

enum class AsyncErrorCode {
    cancelled,
    // A stream's producer went away without finishing it.
    abandoned,
};

class AsyncError : public ErrorWithCode<AsyncErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static AsyncError cancelled();
    [[nodiscard]] static AsyncError abandoned();
};

} // namespace quillmar::async
