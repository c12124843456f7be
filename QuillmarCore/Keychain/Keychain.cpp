#include "QuillmarCore/Keychain/Keychain.h"

#include "QuillmarCore/Keychain/KeychainModule.h"

#include "models/Foundation/LoadedModule.h"
#include "models/Foundation/Logging.h"

#include <QFileInfo>
#include <QtGlobal>

#include <utility>

namespace quillmar::keychain {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcKeychain, QUILLMAR_LOG_CORE, "keychain")

// Whether a session bus may be there, told without loading the D-Bus library: the bus library
// finds one through DBUS_SESSION_BUS_ADDRESS, then the runtime folder's "bus" socket, then by
// launching one for the X display. With none of the three no operation can reach a Secret
// Service, and the module is not loaded; otherwise the module asks the bus itself.
bool sessionBusMayBeThere()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The module, loaded at the first operation that may reach a session bus; none, with `failed`
// set to the operation's outcome, when there is no bus or the module cannot be loaded.
const KeychainModule* keychainModule(const char* topic, const QString& service, const QString& account,
                                     KeychainStatus& failed)
{
    if (!sessionBusMayBeThere()) {
        failed = KeychainStatus::failure(KeychainCode::noBackendAvailable,
                                         QStringLiteral("there is no session bus"));
        qCInfo(lcKeychain) << topic << service << account << "failed:" << failed.code << failed.errorText;
        return nullptr;
    }
    QString error;
    const KeychainModule* module = modules::loadModule<KeychainModule>(
        QString::fromLatin1(kKeychainModuleFile), "quillmar_keychain_module", "the keyring", &error);
    if (!module)
        failed = KeychainStatus::failure(KeychainCode::noBackendAvailable, error);
    return module;
}

} // namespace

void preloadModule()
{
    if (sessionBusMayBeThere())
        (void)modules::moduleEntry(QString::fromLatin1(kKeychainModuleFile), "quillmar_keychain_module", "the keyring");
}

KeychainStatus KeychainStatus::failure(KeychainCode code, QString errorText)
{
    return {static_cast<qint32>(code), std::move(errorText)};
}

QString failureText(const KeychainStatus& status)
{
    QString what;
    switch (static_cast<KeychainCode>(status.code)) {
    case KeychainCode::noError:
        return QString();
    case KeychainCode::entryNotFound:
        what = QStringLiteral("The keyring holds no such item");
        break;
    case KeychainCode::couldNotDeleteEntry:
        what = QStringLiteral("The keyring could not remove the item");
        break;
    case KeychainCode::accessDeniedByUser:
        what = QStringLiteral("The keyring's unlock was dismissed");
        break;
    case KeychainCode::accessDenied:
        what = QStringLiteral("The keyring is locked");
        break;
    case KeychainCode::noBackendAvailable:
        what = QStringLiteral("No keyring answers on the session bus");
        break;
    case KeychainCode::notImplemented:
        what = QStringLiteral("The keyring does not offer this");
        break;
    case KeychainCode::otherError:
    default:
        what = QStringLiteral("The keyring refused");
        break;
    }
    const QString said = status.errorText.trimmed();
    if (said.isEmpty())
        return what;
    // A message that already begins with what happened is said once, as the keyring put it.
    if (said.startsWith(what, Qt::CaseInsensitive))
        return said.left(1).toUpper() + said.mid(1);
    return what + u": " + said;
}

QCoro::Task<KeychainReadResult> readItem(QString service, QString account)
{
    KeychainReadResult result;
    const KeychainModule* module = keychainModule("read:", service, account, result.status);
    if (!module)
        co_return result;
    co_return co_await module->readItem(std::move(service), std::move(account));
}

QCoro::Task<bool> containsItem(QString service, QString account)
{
    const KeychainReadResult result = co_await readItem(std::move(service), std::move(account));
    co_return result.status.isSuccess();
}

QCoro::Task<KeychainStatus> writeItem(QString service, QString account, QByteArray data)
{
    KeychainStatus failed;
    const KeychainModule* module = keychainModule("write:", service, account, failed);
    if (!module)
        co_return failed;
    co_return co_await module->writeItem(std::move(service), std::move(account), std::move(data));
}

QCoro::Task<KeychainStatus> deleteItem(QString service, QString account)
{
    KeychainStatus failed;
    const KeychainModule* module = keychainModule("delete:", service, account, failed);
    if (!module)
        co_return failed;
    co_return co_await module->deleteItem(std::move(service), std::move(account));
}

} // namespace quillmar::keychain
