#pragma once
// What one finished run of an outside program gave back. The runner never judges it: a
// non-zero exit code is a result like any other.

#include "models/Coding/Hashing.h"

#include <QString>

namespace quillmar::process {

struct CommandResult {
    // Everything the child wrote to each stream, decoded as UTF-8 (ill-formed bytes become
    // U+FFFD), exactly as written: nothing trimmed or split.
    QString stdout;
    QString stderr;
    // The child's exit code; for a child ended by a signal, the signal's number.
    qint32 exitCode = 0;
    // Set when the stream wrote more than the runner keeps: its text is the start only.
    bool stdoutTruncated = false;
    bool stderrTruncated = false;

    QUILLMAR_RECORD_FIELDS(CommandResult, stdout, stderr, exitCode, stdoutTruncated, stderrTruncated)
};

} // namespace quillmar::process
