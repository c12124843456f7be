#pragma once
// The bring-your-own keys the user stored, as environment entries for agent processes.

#include <QMap>
#include <QString>
#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ICredentialVault {
public:
    virtual ~ICredentialVault() = default;
    // Every known key variable with a non-empty stored value; read afresh on each call.
    [[nodiscard]] virtual QCoro::Task<QMap<QString, QString>> byokEnvironment() = 0;
};

} // namespace quillmar::runtime
