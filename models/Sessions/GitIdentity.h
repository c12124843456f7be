#pragma once
// The name and e-mail address git records for commits made on the user's behalf, and the
// four variables that hand them to a git run.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {

struct GitIdentity {
    QString name;
    QString email;

    // Both values trimmed of white space and line breaks; none unless both are left non-empty.
    [[nodiscard]] static std::optional<GitIdentity> make(const std::optional<QString>& name,
                                                         const std::optional<QString>& email);

    // GIT_AUTHOR_NAME and GIT_COMMITTER_NAME carry the name, GIT_AUTHOR_EMAIL and
    // GIT_COMMITTER_EMAIL the address.
    [[nodiscard]] static QMap<QString, QString> environment(const QString& name, const QString& email);
    [[nodiscard]] QMap<QString, QString> environment() const { return environment(name, email); }

    QUILLMAR_RECORD_FIELDS(GitIdentity, name, email)
};

} // namespace quillmar
