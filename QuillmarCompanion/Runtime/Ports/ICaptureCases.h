#pragma once
// Refreshes the list of cases offered to the browser-capture extension.

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ICaptureCases {
public:
    virtual ~ICaptureCases() = default;
    [[nodiscard]] virtual QCoro::Task<void> publishCaptureCases() = 0;
};

} // namespace quillmar::runtime
