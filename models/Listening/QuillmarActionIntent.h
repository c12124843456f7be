#pragma once
// One sentence of the user read as one of a few actions: schedule a task, run an installed job
// now, make a listenable deep dive on a topic, or none of these. A cheap keyword test says,
// without any model, whether a sentence may ask for an action at all.
//
// Pure functions; any thread. The word sets are built once and shared read-only.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace quillmar::QuillmarActionIntent {

// The lower-case words that may mark an action (29), and those of them that mark one even in a
// question (6).
[[nodiscard]] const QStringList& triggerWords();
[[nodiscard]] const QStringList& strongWords();

// Whether the sentence may ask for an action. Its words are its maximal runs of letters once
// lower-cased (digits, spaces and punctuation separate them). A sentence with a "?" needs a
// strong word; any other needs a trigger word. One pass over the text.
[[nodiscard]] bool mightBeAction(QStringView sentence);

} // namespace quillmar::QuillmarActionIntent
