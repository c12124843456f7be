#pragma once
// An ssh target, and the check that it can be placed on an ssh command line before any
// program runs with it.

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar {

enum class VPSProviderErrorCode { invalidHost };

class VPSProviderError : public ErrorWithCode<VPSProviderErrorCode> {
public:
    // `field` names the first offending field: "ssh user", "ssh host", "ssh port" or
    // "ssh identity file".
    [[nodiscard]] static VPSProviderError invalidHost(const QString& field);
    [[nodiscard]] const QString& field() const noexcept { return m_field; }

private:
    VPSProviderError(VPSProviderErrorCode code, QString message, QString field);
    QString m_field;
};

struct RemoteHost {
    QString host;
    int port = 22;
    QString user;
    // The private-key file given to ssh with -i.
    QString identityFile;

    // Throws `VPSProviderError::invalidHost` naming the first field that is unsafe on an ssh
    // command line, checked in the order user, host, port, identity file.
    void validate() const;

    friend bool operator==(const RemoteHost&, const RemoteHost&) = default;
};

} // namespace quillmar
