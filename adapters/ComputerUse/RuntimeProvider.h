#pragma once
// A provider of virtual machines on which an agent does computer use: it describes itself,
// manages named machines, reports a machine's health, says how to launch the MCP server that
// drives a machine and hands out a screenshot of one.

#include "adapters/ComputerUse/MCPWorkloadDescriptor.h"
#include "adapters/ComputerUse/VMDescriptor.h"

#include "models/Workers/RuntimeHealth.h"
#include "models/Workers/RuntimeManifest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcorotask.h>

namespace quillmar::computeruse {

class RuntimeProvider {
public:
    RuntimeProvider() = default;
    RuntimeProvider(const RuntimeProvider&) = default;
    RuntimeProvider& operator=(const RuntimeProvider&) = default;
    virtual ~RuntimeProvider() = default;

    [[nodiscard]] virtual RuntimeManifest manifest() const = 0;
    [[nodiscard]] virtual QCoro::Task<> create(QString name) const = 0;
    [[nodiscard]] virtual QCoro::Task<QList<VMDescriptor>> list() const = 0;
    // Returns once the machine runs.
    [[nodiscard]] virtual QCoro::Task<> start(QString name) const = 0;
    [[nodiscard]] virtual QCoro::Task<> stop(QString name) const = 0;
    // Deletes the machine.
    [[nodiscard]] virtual QCoro::Task<> remove(QString name) const = 0;
    // Never throws.
    [[nodiscard]] virtual QCoro::Task<RuntimeHealth> status(QString name) const = 0;
    [[nodiscard]] virtual QCoro::Task<MCPWorkloadDescriptor> mcpWorkload(QString name) const = 0;
    // Image bytes in whatever form the provider's source gives.
    [[nodiscard]] virtual QCoro::Task<QByteArray> screenshot(QString name) const = 0;
};

} // namespace quillmar::computeruse
