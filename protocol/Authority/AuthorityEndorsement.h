#pragma once
// The bytes a signature over an authority grant or a root delegation covers, and the one
// canonical JSON writer that produces them. Signer and verifier on every machine must build
// the same bytes from the same values, so this writer is deliberately small and fixed: keys
// in ascending byte order, no whitespace, "/" bare, non-ASCII as UTF-8, control characters
// as six-character \u00XX escapes. It is not the wire encoder, whose bytes may evolve.
//
// Thread: any; everything here is a pure function.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace quillmar::authority {

// The members of each signed or transported text, already in their text forms (base64
// keys, lower-case UUID text); the member names are the JSON keys.
struct GrantSigningView {
    QString agreementKey;
    QString channel;
    QString domain;
    QString signingKey;
    QString tenure;
};

struct DelegationSigningView {
    QString agreementKey;
    QString domain;
    qint64 issuedAtMilliseconds = 0;
    QString signingKey;
    QString tenure;
    QString workerID;
};

struct DelegationWireView {
    QString agreementKey;
    qint64 issuedAtMilliseconds = 0;
    QString signature;
    QString signingKey;
    QString tenure;
    QString workerID;
};

namespace AuthorityEndorsement {

inline constexpr QStringView grantDomain = u"quillmar.authority-grant.v1";
inline constexpr QStringView rootDelegationDomain = u"quillmar.authority-root-delegation.v1";
inline constexpr qsizetype tenureSignatureLength = 64;

// Canonical JSON of a view; none when a text cannot be written as UTF-8 (a lone surrogate).
[[nodiscard]] std::optional<QByteArray> canonicalJSON(const GrantSigningView& view);
[[nodiscard]] std::optional<QByteArray> canonicalJSON(const DelegationSigningView& view);
[[nodiscard]] std::optional<QByteArray> canonicalJSON(const DelegationWireView& view);

// The bytes a tenure signature covers: the grant signing view of these values.
[[nodiscard]] std::optional<QByteArray> grantSigningBytes(const QString& channel, const QUuid& tenure,
                                                          QByteArrayView incomingAgreementKey,
                                                          QByteArrayView incomingSigningKey);

} // namespace AuthorityEndorsement

// Bytes as signed and sent: standard base64 with padding, no line breaks.
[[nodiscard]] QString viewBase64(QByteArrayView bytes);

} // namespace quillmar::authority
