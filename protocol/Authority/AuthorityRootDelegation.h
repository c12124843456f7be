#pragma once
// The account root's break-glass statement that one tenure of one worker may be taken by the
// machine with the named keys. Nothing here signs one: delegations arrive relayed, are
// decoded strictly, checked (AuthorityGrantVerification) and re-encoded for the worker.
//
// Thread: any; a plain value and pure functions.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <optional>

namespace quillmar::authority {

struct AuthorityRootDelegation {
    QUuid tenure;
    WorkerID workerID;
    QByteArray agreementKey;
    QByteArray signingKey;
    qint64 issuedAtMilliseconds = 0;
    QByteArray signature;

    QUILLMAR_RECORD_FIELDS(AuthorityRootDelegation, tenure, workerID, agreementKey, signingKey, issuedAtMilliseconds,
                           signature)

    // The largest text `decode` reads; anything longer is refused unread.
    static constexpr qsizetype kMaximumEncodedSize = 16 * 1024;

    // The bytes the account root's signature covers.
    [[nodiscard]] std::optional<QByteArray> signingBytes() const;
    [[nodiscard]] static std::optional<QByteArray> signingBytes(const QUuid& tenure, const WorkerID& workerID,
                                                                QByteArrayView agreementKey, QByteArrayView signingKey,
                                                                qint64 issuedAtMilliseconds);

    // The JSON object form that travels as a grant's endorsement.
    [[nodiscard]] std::optional<QByteArray> encode() const;
    // The delegation in `bytes`, or none for anything malformed: not one JSON object, a
    // member repeated, longer than kMaximumEncodedSize, a UUID or base64 text not in its one
    // strict form, or an issue time that is not a number within the signed 64-bit range.
    [[nodiscard]] static std::optional<AuthorityRootDelegation> decode(QByteArrayView bytes);
};

} // namespace quillmar::authority
