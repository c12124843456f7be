#pragma once
// Removes credentials from free text before it goes somewhere that outlives the moment (a
// session's continuity notes, say), replacing each by a visible marker that names what was
// there. A fixed, ordered table of labelled patterns is applied one after another to the
// running text; nothing is kept between calls, and any thread may call it.
//
// Redaction fails closed: when a pattern cannot be compiled or a search gives up at the match
// limit, the text cannot be vouched for, so the whole of it is replaced by `uncheckedMarker`.

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillmar::policy::CredentialRedactor {

struct Rule {
    QString label;
    QString pattern;
    // The text a match becomes ("$1" is the first group).
    QString replacement;
};

// What the whole text becomes when it could not be checked.
[[nodiscard]] QString uncheckedMarker();

// The twelve rules in the order they are applied.
[[nodiscard]] const QList<Rule>& rules();

// The text with every match of every rule replaced. A lone surrogate (which no file can hold)
// becomes U+FFFD first.
[[nodiscard]] QString redact(const QString& text);
// The same with another rule table, open for tests.
[[nodiscard]] QString redact(const QString& text, const QList<Rule>& table);

// JSON text with every string value in it redacted, at any depth (member names stay): what a
// store writes, so no credential reaches its file in the clear. The bytes as given when
// nothing was taken out or they are not a JSON object or array; when something was, the
// document written again in compact form.
[[nodiscard]] QByteArray redactJsonStrings(const QByteArray& json);

// True when redaction changes the text (apart from lone surrogates becoming U+FFFD).
[[nodiscard]] bool containsSecret(const QString& text);

// A variable to keep on this computer: its name holds "TOKEN", "SECRET", "KEY", "PASSWORD" or
// "PASSWD" in any letter case, or its value (alone, or as "name=value") holds what redaction
// would take out.
[[nodiscard]] bool isSecretVariable(const QString& name, const QString& value);

} // namespace quillmar::policy::CredentialRedactor
