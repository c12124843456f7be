#pragma once
// The grant signing bytes of AuthorityEndorsement under a name outside the `authority`
// namespace, for code that also sees the session journal's `quillmar::authority` function
// (the two cannot share a translation unit).
//
// Thread: any; a pure function.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

[[nodiscard]] std::optional<QByteArray> authorityGrantSigningBytes(const QString& channel, const QUuid& tenure,
                                                                   QByteArrayView incomingAgreementKey,
                                                                   QByteArrayView incomingSigningKey);

} // namespace quillmar
