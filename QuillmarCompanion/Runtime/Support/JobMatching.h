#pragma once
// Matching a plain-words request from a tagged session to an installed job, and the brief
// the request gives that job. Pure text rules.

#include <QString>
#include <QStringList>

namespace quillmar::runtime {

// 3 when the request and the name are equal, 2 when one begins with the other, 1 when every
// word of the name is a word of the request, 0 otherwise or when either is empty. Both are
// compared lower-cased and trimmed of spaces and tabs.
[[nodiscard]] int requestMatchScore(const QString& request, const QString& name);

// The request after the first of `names` it holds (compared without regard to case), trimmed
// and without one leading connector ("on ", "about ", "with ", "for ", "to ", ": ", "- ";
// case-sensitive); the whole request, so treated, when it holds none.
[[nodiscard]] QString briefAfterName(const QString& request, const QStringList& names);

} // namespace quillmar::runtime
