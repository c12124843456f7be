/*
 * Keeps the status message now shown beside the full run of messages set, for tests to read.
 */
#include "RecordingStatusLine.h"

namespace quillmar::runtime::tests {

RecordingStatusLine::RecordingStatusLine() = default;
RecordingStatusLine::~RecordingStatusLine() = default;

void RecordingStatusLine::addStorageWarning(const QString& warning)
{
    storageWarnings.append(warning);
}

const std::optional<QString>& RecordingStatusLine::statusMessage() const
{
    return current;
}

void RecordingStatusLine::setStatusMessage(std::optional<QString> message)
{
    // The history line is copied out before the message is moved into `current`; a message set
    // twice is noted twice.
    lines.append(message.value_or(QStringLiteral("<none>")));
    current = std::move(message);
}

MacRuntimeStatus RecordingStatusLine::macRuntimeStatus() const
{
    return runtimeStatus ? runtimeStatus() : MacRuntimeStatus{};
}

} // namespace quillmar::runtime::tests
