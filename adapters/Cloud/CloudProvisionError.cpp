/*
 * Builds each provisioning failure as a code, a finished sentence and the separate facts behind
 * it. Every factory writes the sentence first, hands it to the private constructor and then fills
 * in the fields that apply, leaving the others empty or zero. Equality compares the code and those
 * fields but not the sentence, so a fact that appears only in the sentence would not tell two
 * errors apart.
 */
#include "adapters/Cloud/CloudProvisionError.h"

namespace quillmar::cloud {

CloudProvisionError::CloudProvisionError(CloudProvisionErrorCode code, QString message)
    : ErrorWithCode(code, std::move(message))
{
}

CloudProvisionError CloudProvisionError::credentialRejected(const QString& provider)
{
    CloudProvisionError error(CloudProvisionErrorCode::credentialRejected,
                              provider
                                  + u" rejected the API token. Check it’s the right kind of token for this project "
                                    u"and hasn’t been revoked.");
    error.m_provider = provider;
    return error;
}

// The detail follows the sentence unchanged: status 422 with "Name taken." ends in "(HTTP 422).
// Name taken."
CloudProvisionError CloudProvisionError::apiRefused(const QString& provider, int status, const QString& detail)
{
    CloudProvisionError error(CloudProvisionErrorCode::apiRefused, provider + u" refused to create the server (HTTP "
                                                                       + QString::number(status) + u"). " + detail);
    error.m_provider = provider;
    error.m_status = status;
    error.m_text = detail;
    return error;
}

CloudProvisionError CloudProvisionError::malformedResponse(const QString& provider, const QString& detail,
                                                           const QString& instanceID)
{
    // The instance identifier is not part of this sentence, so a caller that wants to mention or
    // delete the server has to read instanceID().
    CloudProvisionError error(CloudProvisionErrorCode::malformedResponse,
                              provider + u" answered in a shape Quillmar didn’t recognise. " + detail);
    error.m_provider = provider;
    error.m_text = detail;
    error.m_instanceID = instanceID;
    return error;
}

CloudProvisionError CloudProvisionError::timedOut(const QString& stage, const QString& instanceID)
{
    // The stage completes "never … in time", so it has to be a past-tense phrase: "accepted SSH"
    // reads "never accepted SSH in time".
    CloudProvisionError error(CloudProvisionErrorCode::timedOut,
                              u"The server was created but never " + stage
                                  + u" in time. It may still be starting — instance " + instanceID
                                  + u" exists at the provider and can be deleted from the fleet.");
    error.m_text = stage;
    error.m_instanceID = instanceID;
    return error;
}

CloudProvisionError CloudProvisionError::keyGenerationFailed(const QString& detail)
{
    CloudProvisionError error(CloudProvisionErrorCode::keyGenerationFailed,
                              u"This computer couldn’t generate an SSH key for the new server. " + detail);
    error.m_text = detail;
    return error;
}

CloudProvisionError CloudProvisionError::invalidSpecField(const QString& field)
{
    // The field is put between "The" and "contains", so it is worded as a noun without an article.
    CloudProvisionError error(CloudProvisionErrorCode::invalidSpecField,
                              u"The " + field
                                  + u" contains a character that can’t be sent safely — check it for stray whitespace "
                                    u"or line breaks.");
    error.m_text = field;
    return error;
}

CloudProvisionError CloudProvisionError::notASingleAddress()
{
    // Carries the invalidSpecField code, so only text() sets it apart from other refused fields.
    return invalidSpecField(QStringLiteral("firewall rule (only a single /32 may be added)"));
}

} // namespace quillmar::cloud
