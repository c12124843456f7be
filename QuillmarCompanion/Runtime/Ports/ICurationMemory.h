#pragma once
// The curated memory notebooks: the memory text of a list of scopes, read in order.

#include "models/Knowledge/MemoryScope.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICurationMemory {
public:
    virtual ~ICurationMemory() = default;
    // The memory text of the scopes; none when their notebooks hold nothing.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> memoryContext(QList<MemoryScope> scopes) = 0;
};

} // namespace quillmar::runtime
