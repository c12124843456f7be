#pragma once
// What the keychain module offers the program: QtKeychain's jobs and the Secret Service's
// questions over the session bus, in a shared library (libquillmar-keychain.so) loaded at the
// first keyring operation that can reach a session bus, so that a start without one loads
// neither QtKeychain nor Qt D-Bus. The module links those two and Qt, nothing of the program's,
// and throws nothing across. The operations are those of Keychain.h, with the same outcomes.
//
// Call them from the main thread (see Keychain.h).

#include "QuillmarCore/Keychain/Keychain.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quillmar::keychain {

inline constexpr const char* kKeychainModuleFile = "libquillmar-keychain.so";

class KeychainModule {
public:
    static constexpr int interfaceVersion = 1;
    virtual ~KeychainModule() = default;
    [[nodiscard]] virtual QCoro::Task<KeychainReadResult> readItem(QString service, QString account) const = 0;
    [[nodiscard]] virtual QCoro::Task<KeychainStatus> writeItem(QString service, QString account,
                                                                QByteArray data) const = 0;
    [[nodiscard]] virtual QCoro::Task<KeychainStatus> deleteItem(QString service, QString account) const = 0;
};

} // namespace quillmar::keychain
