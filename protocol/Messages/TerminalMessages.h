#pragma once
// The records of a worker's terminals on the phone link: output chunks, typed input, the list
// of a worker's terminals, folder listings, a file dropped into a terminal, and the image
// behind a worker's screenshot.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

// Raw output of one terminal ("main" or a further session), numbered by its host.
struct TerminalChunk {
    WorkerID workerID;
    QString sessionID;
    QByteArray data;
    quint64 seq = 0;

    void encode(JsonObjectWriter& out) const;
    static TerminalChunk decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const { return std::tuple(workerID, hashing::CanonicalText{sessionID}, data, seq); }
    QUILLMAR_RECORD_EQUALITY(TerminalChunk)
};

// Bytes written to one terminal's input as if typed.
struct TerminalInput {
    WorkerID workerID;
    QString sessionID;
    QByteArray data;

    void encode(JsonObjectWriter& out) const;
    static TerminalInput decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const { return std::tuple(workerID, hashing::CanonicalText{sessionID}, data); }
    QUILLMAR_RECORD_EQUALITY(TerminalInput)
};

struct TerminalSession {
    QString id;
    QString title;
    // Opened to run a command (for "main": the worker is an agent program).
    bool isAgent = false;

    void encode(JsonObjectWriter& out) const;
    static TerminalSession decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(hashing::CanonicalText{id}, hashing::CanonicalText{title}, isAgent);
    }
    QUILLMAR_RECORD_EQUALITY(TerminalSession)
};

struct TerminalTreeEntry {
    QString name;
    bool isDirectory = false;
    // 0 when the host cannot tell.
    qint64 size = 0;

    void encode(JsonObjectWriter& out) const;
    static TerminalTreeEntry decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const { return std::tuple(hashing::CanonicalText{name}, isDirectory, size); }
    QUILLMAR_RECORD_EQUALITY(TerminalTreeEntry)
};

// Opens a file transfer into a worker's own terminal.
struct TerminalFileBegin {
    WorkerID workerID;
    QUuid transferID;
    QString filename;
    qint64 totalBytes = 0;

    void encode(JsonObjectWriter& out) const;
    static TerminalFileBegin decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(workerID, transferID, hashing::CanonicalText{filename}, totalBytes);
    }
    QUILLMAR_RECORD_EQUALITY(TerminalFileBegin)
};

struct ScreenshotData {
    // The reference asked for, repeated.
    QString reference;
    WorkerID workerID;
    QByteArray imageData;
    QString mimeType;
    std::optional<Date> capturedAt;

    void encode(JsonObjectWriter& out) const;
    static ScreenshotData decode(const JsonObjectReader& in);
    [[nodiscard]] auto fields() const
    {
        return std::tuple(hashing::CanonicalText{reference}, workerID, imageData, hashing::CanonicalText{mimeType},
                          capturedAt);
    }
    QUILLMAR_RECORD_EQUALITY(ScreenshotData)
};

} // namespace quillmar
