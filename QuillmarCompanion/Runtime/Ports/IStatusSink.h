#pragma once
// How a service reports to the status service: a storage problem the user should see.

#include <QString>

namespace quillmar::runtime {

class IStatusSink {
public:
    virtual ~IStatusSink() = default;
    // Records a storage problem (one sentence naming what is missing and why).
    virtual void addStorageWarning(const QString& warning) = 0;
};

} // namespace quillmar::runtime
