#pragma once
// The one place secrets live: generic items of the desktop's Secret Service, each found by a
// service name and an account name, reached through QtKeychain.
//
// Every operation is an asynchronous D-Bus exchange that the caller awaits; nothing blocks.
// Call them from a thread that runs a Qt event loop (the main thread): QtKeychain's jobs and
// the Secret Service library's replies are delivered there.
//
// An item's data never leaves these functions except as their result: nothing here logs,
// shows or keeps it. When no Secret Service answers, an operation fails with that status;
// it never falls back to keeping the data in a file.

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quillmar::keychain {

// QtKeychain's error codes.
enum class KeychainCode : qint32 {
    noError = 0,
    entryNotFound = 1,
    couldNotDeleteEntry = 2,
    accessDeniedByUser = 3,
    accessDenied = 4,
    noBackendAvailable = 5,
    notImplemented = 6,
    otherError = 7,
};

// The outcome of one operation: QtKeychain's error code (0 is success) and the job's own
// error text, which is empty on success and never holds an item's data.
struct KeychainStatus {
    qint32 code = 0;
    QString errorText;

    [[nodiscard]] bool isSuccess() const { return code == 0; }
    [[nodiscard]] bool is(KeychainCode value) const { return code == static_cast<qint32>(value); }
    [[nodiscard]] static KeychainStatus success() { return {}; }
    [[nodiscard]] static KeychainStatus failure(KeychainCode code, QString errorText);

    friend bool operator==(const KeychainStatus&, const KeychainStatus&) = default;
};

// A failure in the user's words, the one text every card and log line shows of one: what the
// keyring did ("The keyring is locked", "No keyring answers on the session bus", ...), then the
// Secret Service's own message where it gave one. Never the item's data, which no status holds.
[[nodiscard]] QString failureText(const KeychainStatus& status);

struct KeychainReadResult {
    KeychainStatus status;
    // The item's bytes exactly as written; empty unless the status is success.
    QByteArray data;
};

// Reads the item of `account` under `service`. `entryNotFound` only when the keyring is known
// to be unlocked (the Secret Service answers "no such item" for the items of a locked one,
// which is then `accessDenied`).
[[nodiscard]] QCoro::Task<KeychainReadResult> readItem(QString service, QString account);

// True exactly when the item can be read.
[[nodiscard]] QCoro::Task<bool> containsItem(QString service, QString account);

// Stores `data` as the item of `account` under `service`. An item already there is replaced
// in the same step, so a refused write leaves it as it was.
[[nodiscard]] QCoro::Task<KeychainStatus> writeItem(QString service, QString account, QByteArray data);

// Loads the keychain module now when a session bus may be there, so that the first operation
// does not wait for it; any thread (a start calls it on a thread beside its own).
void preloadModule();

// Removes the item. What the Secret Service answers for an account without an item is passed
// on as it is (success or `entryNotFound`).
[[nodiscard]] QCoro::Task<KeychainStatus> deleteItem(QString service, QString account);

} // namespace quillmar::keychain
