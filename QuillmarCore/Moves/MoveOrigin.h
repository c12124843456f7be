#pragma once
// Where a case leaving a box (a sandbox or a remote worker) publishes its work: a private
// repository created for the case on the user's own GitHub account through a repository host,
// with the URL the box pushes to and the URL the user sees. Also the failure of publishing a
// case's work over a worker's channel.
//
// `MoveOrigin::pushURL` holds the access token in clear text: it is handed only to the box that
// pushes. `MoveOrigin` therefore has no text form, printer or debug output; logs, notes and the
// user get `displayURL`.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>
#include <variant>

namespace quillmar::workspaces {
class MoveOriginHost;
}

namespace quillmar::moves {

struct MoveOrigin {
    // The repository's HTTPS URL with the access token as its credentials; only for the box
    // that pushes, never logged or shown.
    QString pushURL;
    // The same URL without credentials: the form that is logged and shown.
    QString displayURL;
    // The repository's full name as the host reports it ("login/name" on GitHub).
    QString slug;

    QUILLMAR_RECORD_FIELDS(MoveOrigin, pushURL, displayURL, slug)
};

// Why publishing a case's work over a worker's channel failed.
struct MovePublishFailure {
    QString message;

    QUILLMAR_RECORD_FIELDS(MovePublishFailure, message)
};

namespace MoveOriginMint {

// The git host's web base both URLs point at, unless the repository host names another.
inline constexpr QStringView kDefaultWebBase = u"https://github.com";

class Failure {
public:
    // Declaration order, also the order hashed.
    enum class Kind { noToken, hostRefused };

    // There is no access token to act with.
    [[nodiscard]] static Failure noToken() { return Failure(Kind::noToken, {}); }
    // The repository host failed; `message` is its sentence.
    [[nodiscard]] static Failure hostRefused(QString message) { return Failure(Kind::hostRefused, std::move(message)); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The host's sentence; empty for `noToken`.
    [[nodiscard]] const QString& message() const { return m_message; }

    // The sentence shown to the user.
    [[nodiscard]] QString explanation() const;

    QUILLMAR_RECORD_FIELDS(Failure, m_kind, m_message)

private:
    Failure(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    QString m_message;
};

using Outcome = std::variant<MoveOrigin, Failure>;

// "quillmar-case-" and the case's UUID in lower case: 50 characters.
[[nodiscard]] QString slug(const WorkSessionID& session);
// "<scheme>://x-access-token:<token>@<authority>/<fullName>.git" of a web base
// "<scheme>://<authority>", the token percent-encoded so that no character of it can end the
// credentials or change the host.
[[nodiscard]] QString pushURL(const QString& fullName, const QString& token, QStringView webBase);
// "<webBase>/<fullName>.git".
[[nodiscard]] QString displayURL(const QString& fullName, QStringView webBase);

// Creates the case's repository through `host` (called once, only with a non-empty token) and
// answers its origin, or why it could not. Never throws; does not retry. `host` must outlive
// the task.
[[nodiscard]] QCoro::Task<Outcome> mint(WorkSessionID session, std::optional<QString> token,
                                        workspaces::MoveOriginHost& host);

} // namespace MoveOriginMint

} // namespace quillmar::moves
