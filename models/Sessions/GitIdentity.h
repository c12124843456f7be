#pragma once
// The name and e-mail address git records for commits made on the user's behalf, and the
// four variables that hand them to a git run. `move` is the identity of a case move's commits
// when the user has no git identity of their own.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

class UserDefaults;

struct GitIdentity {
    static constexpr QStringView kMoveName = u"Quillmar Move";
    // The setting that holds the move identity's address.
    static constexpr QStringView kMoveEmailKey = u"companion.moveCommitterEmail";
    // A placeholder in a reserved domain that never resolves, so no commit points anyone's mail
    // at a real address.
    static constexpr QStringView kDefaultMoveEmail = u"move@quillmar.invalid";

    QString name;
    QString email;

    // Both values trimmed of white space and line breaks; none unless both are left non-empty.
    [[nodiscard]] static std::optional<GitIdentity> make(const std::optional<QString>& name,
                                                         const std::optional<QString>& email);

    // GIT_AUTHOR_NAME and GIT_COMMITTER_NAME carry the name, GIT_AUTHOR_EMAIL and
    // GIT_COMMITTER_EMAIL the address.
    [[nodiscard]] static QMap<QString, QString> environment(const QString& name, const QString& email);
    [[nodiscard]] QMap<QString, QString> environment() const { return environment(name, email); }

    // "Quillmar Move" with the address of the setting, trimmed; the placeholder when the
    // setting is unset or blank.
    [[nodiscard]] static GitIdentity move(const UserDefaults& defaults);

    QUILLMAR_RECORD_FIELDS(GitIdentity, name, email)
};

} // namespace quillmar
