#pragma once
// The direct bulk channel between this computer and the phone: one file per transfer over its
// own DNS-SD service and plain TCP connection, as length-prefixed frames whose contents the
// callers seal and open. What both ends share: the constants, the outcome of a transfer and
// the errors that end one.

#include "models/Foundation/Error.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace quillmar::bulk {

namespace P2PBulk {

inline constexpr const char* kServiceType = "_quillmar-bulk._tcp";
// Where the sender browses.
inline constexpr const char* kDomain = "local.";
inline constexpr qint64 kChunkSize = 0x100000;
// The chunk size plus room for the sealing's overhead.
inline constexpr qint64 kMaxFrameLength = 0x101000;
// A frame's length prefix: four bytes, big-endian.
inline constexpr qint64 kLengthBytes = 4;
inline constexpr std::chrono::seconds kDiscoveryTimeout{6};
// The waits a peer could otherwise hold open for good.
inline constexpr std::chrono::seconds kConnectTimeout{10};
inline constexpr std::chrono::seconds kFirstConnectionTimeout{60};
inline constexpr std::chrono::seconds kIdleTimeout{30};
// The first bytes of every sealed chunk: the box's nonce.
inline constexpr qsizetype kNonceBytes = 12;

} // namespace P2PBulk

// How a transfer ended: the plaintext bytes moved, or the reason it failed.
struct P2PBulkOutcome {
    enum class Kind { completed, failed };
    Kind kind = Kind::failed;
    qint64 bytes = 0;
    QString reason;

    [[nodiscard]] static P2PBulkOutcome completed(qint64 bytes) { return {Kind::completed, bytes, {}}; }
    [[nodiscard]] static P2PBulkOutcome failed(QString reason) { return {Kind::failed, 0, std::move(reason)}; }
    [[nodiscard]] bool isCompleted() const { return kind == Kind::completed; }

    friend bool operator==(const P2PBulkOutcome&, const P2PBulkOutcome&) = default;
};

enum class P2PBulkErrorCode {
    frameTooLarge,
    truncated,
    connectionFailed,
    notReady,
    // The stream's total differs from the size announced on the phone link.
    sizeMismatch,
    // A sealed chunk came a second time (its nonce was seen before in this transfer).
    repeatedChunk,
    timedOut,
    cancelled,
};

// The message is the reason a failed outcome carries: the case's name, with the frame length
// after "frameTooLarge" and both totals after "sizeMismatch".
class P2PBulkError : public ErrorWithCode<P2PBulkErrorCode> {
public:
    explicit P2PBulkError(P2PBulkErrorCode code);
    [[nodiscard]] static P2PBulkError frameTooLarge(qint64 length);
    [[nodiscard]] static P2PBulkError sizeMismatch(qint64 got, qint64 expected);

private:
    P2PBulkError(P2PBulkErrorCode code, QString message) : ErrorWithCode(code, std::move(message)) {}
};

// Seals one chunk (sender) or opens one frame (receiver); throws to fail the transfer. The
// bytes it is given are valid during the call only.
using ChunkTransform = std::function<QByteArray(const QByteArray&)>;
// Told the running total of plaintext bytes after each data frame.
using ProgressCallback = std::function<void(qint64)>;

} // namespace quillmar::bulk
