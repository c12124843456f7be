/*
 * Turns transfer error codes into the text that a failed outcome carries as its reason, either the
 * bare case name or, for the two factories, the name with its numbers.
 */
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

namespace quillmar::bulk {

namespace {

QString caseName(P2PBulkErrorCode code)
{
    switch (code) {
    case P2PBulkErrorCode::frameTooLarge:
        return QStringLiteral("frameTooLarge");
    case P2PBulkErrorCode::truncated:
        return QStringLiteral("truncated");
    case P2PBulkErrorCode::connectionFailed:
        return QStringLiteral("connectionFailed");
    case P2PBulkErrorCode::notReady:
        return QStringLiteral("notReady");
    case P2PBulkErrorCode::sizeMismatch:
        return QStringLiteral("sizeMismatch");
    case P2PBulkErrorCode::repeatedChunk:
        return QStringLiteral("repeatedChunk");
    case P2PBulkErrorCode::timedOut:
        return QStringLiteral("timedOut");
    case P2PBulkErrorCode::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the enumerators; leaving out a default label lets the
    // compiler warn when a new case has no name.
    return QStringLiteral("unknown");
}

} // namespace

P2PBulkError::P2PBulkError(P2PBulkErrorCode code) : ErrorWithCode(code, caseName(code)) {}

P2PBulkError P2PBulkError::frameTooLarge(qint64 length)
{
    return {P2PBulkErrorCode::frameTooLarge, QStringLiteral("frameTooLarge(%1)").arg(length)};
}

P2PBulkError P2PBulkError::sizeMismatch(qint64 got, qint64 expected)
{
    // With 5 bytes got and 3 expected the text is "sizeMismatch (got 5, expected 3)".
    return {P2PBulkErrorCode::sizeMismatch, QStringLiteral("sizeMismatch (got %1, expected %2)").arg(got).arg(expected)};
}

} // namespace quillmar::bulk
