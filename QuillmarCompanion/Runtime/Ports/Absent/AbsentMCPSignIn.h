#pragma once
// No sign-in coordinator: every sign-in fails at once with the sentence below and stores
// nothing, so no connector reads as connected without a sign-in.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IMCPSignIn.h"

namespace quillmar::runtime {

class AbsentMCPSignIn final : public IMCPSignIn {
public:
    AbsentMCPSignIn();
    QCoro::Task<void> connect(QString connectorID, QUrl resourceURL, QString clientID,
                              std::optional<QString> clientSecret, QStringList scopes) override;

    static inline const QString kNoSignIn =
        QStringLiteral("Signing in to tool servers isn't available on this computer yet.");

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
