#pragma once
// The hash of one link of the audit chain, and the text forms the chain stores. Kept apart
// from the store so the benchmark and the tests can compute links independently of it.
//
// entryHash = SHA-256(previous hash bytes ‖ event id text ‖ worker id text ‖ task id text
// (nothing without a task) ‖ kind JSON text ‖ milliseconds since 1970 as a big-endian
// signed 64-bit integer). Texts are hashed as the UTF-8 bytes stored in their columns.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <optional>

struct evp_md_ctx_st;
struct evp_md_st;

namespace quillmar::eventstore {

enum class EventChainErrorCode { hashingUnavailable };

// OpenSSL could not compute SHA-256; nothing was appended or verified.
class EventChainError : public ErrorWithCode<EventChainErrorCode> {
public:
    EventChainError();
};

} // namespace quillmar::eventstore

namespace quillmar::eventstore::chain {

using Digest = std::array<unsigned char, 32>;

// 64 lower-case hexadecimal digits.
using HexDigest = std::array<char, 64>;

// The genesis hash's text: 64 "0".
[[nodiscard]] QByteArrayView genesisText();

// Lower-case hex, two digits per byte, no separators.
[[nodiscard]] QByteArray hexText(QByteArrayView bytes);
[[nodiscard]] HexDigest hexText(const Digest& digest);
// Either letter case; an odd length or a character that is no hex digit gives none; an
// empty text gives no bytes.
[[nodiscard]] std::optional<QByteArray> decodeHex(QByteArrayView text);

// One SHA-256 context reused across links (OpenSSL EVP); not shared between threads.
class LinkHasher {
public:
    LinkHasher();
    ~LinkHasher();
    LinkHasher(const LinkHasher&) = delete;
    LinkHasher& operator=(const LinkHasher&) = delete;

    [[nodiscard]] Digest entryHash(QByteArrayView previous, QByteArrayView id, QByteArrayView workerID,
                                   QByteArrayView taskID, QByteArrayView kind, std::int64_t milliseconds);

private:
    evp_md_ctx_st* m_context;
    evp_md_st* m_sha256;
};

} // namespace quillmar::eventstore::chain
