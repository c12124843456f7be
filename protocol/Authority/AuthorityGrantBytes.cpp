/*
 * Passes its arguments on unchanged, so both names give identical bytes for the same values, and
 * the result is likewise none when the channel holds a lone surrogate.
 */
#include "protocol/Authority/AuthorityGrantBytes.h"

#include "protocol/Authority/AuthorityEndorsement.h"

namespace quillmar {

std::optional<QByteArray> authorityGrantSigningBytes(const QString& channel, const QUuid& tenure,
                                                     QByteArrayView incomingAgreementKey,
                                                     QByteArrayView incomingSigningKey)
{
    return authority::AuthorityEndorsement::grantSigningBytes(channel, tenure, incomingAgreementKey,
                                                              incomingSigningKey);
}

} // namespace quillmar
