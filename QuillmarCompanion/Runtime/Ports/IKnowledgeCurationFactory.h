#pragma once
// Creates the memory-curation service that consolidates captured knowledge items.

#include "QuillmarCompanion/Runtime/Ports/IMemoryPolicy.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class IKnowledgeCuration {
public:
    virtual ~IKnowledgeCuration() = default;
    // Buffers one finished exchange (the worker's reply, the user's turn when there was one)
    // for curation into notes under the scope; a blank reply is ignored.
    virtual QCoro::Task<void> recordExchange(MemoryScope scope, QString reply, std::optional<QString> userTurn,
                                             bool autonomous) = 0;
};

struct KnowledgeCurationSetup {
    // The parent folder of the curated stores (not created by the runtime).
    QString storeParent;
    // Quiet time after the last item before a consolidation runs.
    int quietPeriodSeconds = 180;
    // Items that trigger a consolidation without waiting for the quiet time.
    int consolidationItems = 10;
    // The burst buffer's two limits.
    int burstItems = 10;
    int burstSeconds = 180;

    friend bool operator==(const KnowledgeCurationSetup&, const KnowledgeCurationSetup&) = default;
};

class IKnowledgeCurationFactory {
public:
    virtual ~IKnowledgeCurationFactory() = default;
    [[nodiscard]] virtual std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) = 0;
};

} // namespace quillmar::runtime
