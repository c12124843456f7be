#pragma once
// A loopback server's bearer token kept as a keychain item: read as UTF-8 text, and minted
// only where the keychain answers that no item is there. A keychain that cannot be read is
// never minted over, since clients may still hold the token it keeps.

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace quillmar::keychain {

struct StoredTokenRead {
    // QtKeychain's code of the read (0 when an item was read).
    qint32 code = 0;
    // Whether the keychain could be read at all ("no such item" is a reading).
    bool answered = false;
    // Whether an item is there, whatever it holds.
    bool found = false;
    // The item as text: none when missing, empty or not UTF-8.
    std::optional<QString> token;

    // Whether the keychain answered that no item is there: the one reading under which a new
    // token may be stored without losing one that clients hold.
    [[nodiscard]] bool missing() const { return answered && !found; }
    // Whether this computer has no keychain at all, so that nothing can be stored either.
    [[nodiscard]] bool noKeychain() const;
};

[[nodiscard]] QCoro::Task<StoredTokenRead> readStoredToken(QString service, QString account);

struct EnsuredToken {
    enum class Failure {
        none,
        // The keychain could not be read: nothing was minted.
        unreadable,
        // A token was minted but could not be stored.
        unwritable,
    };
    std::optional<QString> token;
    Failure failure = Failure::none;
    // QtKeychain's code of the failed read or write.
    qint32 code = 0;
};

// The stored token, else one made by `mint` and stored in its place (an item that is there but
// empty or not UTF-8 is replaced).
[[nodiscard]] QCoro::Task<EnsuredToken> ensureStoredToken(QString service, QString account,
                                                          std::function<QString()> mint);

} // namespace quillmar::keychain
