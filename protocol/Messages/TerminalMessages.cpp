/*
 * Converts the terminal, file transfer and screenshot records to and from JSON objects. The types
 * share one pattern: encode writes a fixed set of keys, and decode passes the incoming object
 * through the same key step before reading those keys back into the struct by position.
 */
#include "protocol/Messages/TerminalMessages.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

void TerminalChunk::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"sessionID", sessionID);
    out.write(u"data", data);
    out.write(u"seq", seq);
}

TerminalChunk TerminalChunk::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // The sequence number travels with output only; terminal input has no such key.
    return TerminalChunk{in.required<WorkerID>(u"workerID"), in.required<QString>(u"sessionID"),
                         in.required<QByteArray>(u"data"), in.required<quint64>(u"seq")};
}

void TerminalInput::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"sessionID", sessionID);
    out.write(u"data", data);
}

TerminalInput TerminalInput::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return TerminalInput{in.required<WorkerID>(u"workerID"), in.required<QString>(u"sessionID"),
                         in.required<QByteArray>(u"data")};
}

void TerminalSession::encode(JsonObjectWriter& out) const
{
    // A session names itself under `id`, while chunks and input refer to a session under
    // `sessionID`.
    out.write(u"id", id);
    out.write(u"title", title);
    out.write(u"isAgent", isAgent);
}

TerminalSession TerminalSession::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return TerminalSession{in.required<QString>(u"id"), in.required<QString>(u"title"), in.required<bool>(u"isAgent")};
}

void TerminalTreeEntry::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"isDirectory", isDirectory);
    out.write(u"size", size);
}

TerminalTreeEntry TerminalTreeEntry::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // The size is required whatever isDirectory says, so a directory entry must carry one too.
    return TerminalTreeEntry{in.required<QString>(u"name"), in.required<bool>(u"isDirectory"),
                             in.required<qint64>(u"size")};
}

void TerminalFileBegin::encode(JsonObjectWriter& out) const
{
    out.write(u"workerID", workerID);
    out.write(u"transferID", transferID);
    out.write(u"filename", filename);
    out.write(u"totalBytes", totalBytes);
}

TerminalFileBegin TerminalFileBegin::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // The filename and total size are sent only here; the terminalFileChunk and terminalFileEnd
    // rows repeat just the worker and transfer IDs, so a receiver has to keep these values under
    // the transfer ID.
    return TerminalFileBegin{in.required<WorkerID>(u"workerID"), in.required<QUuid>(u"transferID"),
                             in.required<QString>(u"filename"), in.required<qint64>(u"totalBytes")};
}

void ScreenshotData::encode(JsonObjectWriter& out) const
{
    out.write(u"reference", reference);
    out.write(u"workerID", workerID);
    out.write(u"imageData", imageData);
    out.write(u"mimeType", mimeType);
    out.write(u"capturedAt", capturedAt);
}

ScreenshotData ScreenshotData::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // The capture time is the one value in these decoders read as optional, so a screenshot may
    // come without it.
    return ScreenshotData{in.required<QString>(u"reference"), in.required<WorkerID>(u"workerID"),
                          in.required<QByteArray>(u"imageData"), in.required<QString>(u"mimeType"),
                          in.optional<Date>(u"capturedAt")};
}

} // namespace quillmar
