#pragma once
// The error every cloud provider client and the cloud host factory fail with; its sentence is
// what the user reads when a box cannot be made.

#include "models/Foundation/Error.h"

namespace quillmar::cloud {

enum class CloudProvisionErrorCode {
    credentialRejected,
    apiRefused,
    malformedResponse,
    timedOut,
    keyGenerationFailed,
    invalidSpecField,
};

class CloudProvisionError : public ErrorWithCode<CloudProvisionErrorCode> {
public:
    // `provider` is the provider's display name ("Hetzner", "AWS"), not its identifier.
    [[nodiscard]] static CloudProvisionError credentialRejected(const QString& provider);
    // The same sentence for every request a provider makes, reads and deletions included.
    [[nodiscard]] static CloudProvisionError apiRefused(const QString& provider, int status, const QString& detail);
    // `instanceID`: a server the provider made all the same, found another way; empty: none known.
    [[nodiscard]] static CloudProvisionError malformedResponse(const QString& provider, const QString& detail,
                                                               const QString& instanceID = {});
    // `stage`: "got an address" or "accepted SSH".
    [[nodiscard]] static CloudProvisionError timedOut(const QString& stage, const QString& instanceID);
    [[nodiscard]] static CloudProvisionError keyGenerationFailed(const QString& detail);
    [[nodiscard]] static CloudProvisionError invalidSpecField(const QString& field);

    // The refusal of any firewall range that is not exactly one IPv4 host.
    [[nodiscard]] static CloudProvisionError notASingleAddress();

    [[nodiscard]] const QString& provider() const noexcept { return m_provider; }
    [[nodiscard]] int status() const noexcept { return m_status; }
    // The detail, stage, field or instance text of the case.
    [[nodiscard]] const QString& text() const noexcept { return m_text; }
    [[nodiscard]] const QString& instanceID() const noexcept { return m_instanceID; }

    friend bool operator==(const CloudProvisionError& a, const CloudProvisionError& b)
    {
        return a.code() == b.code() && a.m_provider == b.m_provider && a.m_status == b.m_status
            && a.m_text == b.m_text && a.m_instanceID == b.m_instanceID;
    }

private:
    CloudProvisionError(CloudProvisionErrorCode code, QString message);
    QString m_provider;
    int m_status = 0;
    QString m_text;
    QString m_instanceID;
};

} // namespace quillmar::cloud
