#pragma once
// A fault in how the runtime's services were put together: a port read before it was bound,
// or bound twice. Always a programming error of the composition, never of the user.

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

enum class WiringErrorCode { unbound, boundTwice };

class WiringError : public ErrorWithCode<WiringErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static WiringError unbound(const QString& port);
    [[nodiscard]] static WiringError boundTwice(const QString& port);
};

} // namespace quillmar::runtime
