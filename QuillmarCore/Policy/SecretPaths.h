#pragma once
// The places that hold secrets, for the built-in "Never touch secrets" rule: besides its
// pattern, the rule refuses a command any word of which names one of these paths (after "~"
// and $HOME are expanded; a directory named without its trailing slash counts, and a word with
// glob characters or a brace list matches as the wildcard it is), or expands a variable whose
// name ends in TOKEN, KEY, SECRET or PASSWORD.

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace quillmar::policy::SecretPaths {

// One shell word (quotes already removed) names a secret path.
[[nodiscard]] bool namesSecret(QStringView word);
// Some word of the text, read as written (quotes removed, braces expanded), names one.
[[nodiscard]] bool textNamesSecret(QStringView text);
// A tool call's input, as the one-line JSON preview of its object (sorted keys, possibly cut
// short), names a secret path in one of its path members ("file_path", "path",
// "notebook_path"). Other members (contents, patterns, edits) are not read.
[[nodiscard]] bool toolInputNamesSecret(QStringView input);
// The same from the input itself, however long: an object's path members, or a plain string
// input as the path it is or the words it holds.
[[nodiscard]] bool toolInputValueNamesSecret(const QJsonValue& input);
// The text expands a variable named like a secret ("$GITHUB_TOKEN", "${API_KEY}").
[[nodiscard]] bool expandsSecretVariable(QStringView text);

} // namespace quillmar::policy::SecretPaths
