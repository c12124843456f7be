#include "adapters/ComputerUse/MCPWorkloadDescriptor.h"

namespace quillmar {

void MCPWorkloadDescriptor::encode(JsonObjectWriter& out) const
{
    out.write(u"command", command);
    out.write(u"arguments", arguments);
    out.write(u"environment", environment);
}

MCPWorkloadDescriptor MCPWorkloadDescriptor::decode(const JsonObjectReader& in)
{
    MCPWorkloadDescriptor workload;
    workload.command = in.required<QString>(u"command");
    workload.arguments = in.required<QStringList>(u"arguments");
    workload.environment = in.required<QMap<QString, QString>>(u"environment");
    return workload;
}

} // namespace quillmar
