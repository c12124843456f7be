#pragma once
// How to launch an MCP server as a child process: the program, its arguments in order and
// the environment variables it is given.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace quillmar {

struct MCPWorkloadDescriptor {
    QString command;
    QStringList arguments;
    QMap<QString, QString> environment;

    void encode(JsonObjectWriter& out) const;
    // Strict: every key is required.
    static MCPWorkloadDescriptor decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(MCPWorkloadDescriptor, command, arguments, environment)
};

} // namespace quillmar
