#pragma once
// Our own automation template as read from its Markdown file: a `---` frontmatter block that
// names the automation, lists the connectors whose keys it needs and the steps it takes, and
// the author's brief for the worker that runs it. `QuillmarTemplateError` is what reading such
// a file can fail with, each case with the sentence shown to the user.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Error.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

struct QuillmarTemplate {
    // The most steps a template may list.
    static constexpr qint64 kMaxSteps = 200;

    // The automation's title.
    QString name;
    std::optional<QString> summary;
    // The catalog integrations whose keys the automation needs, in the file's order.
    QStringList connectorIDs;
    // One entry per step, in order; at least one, at most `kMaxSteps`.
    QStringList steps;
    // The brief for the worker.
    QString markdown;

    QUILLMAR_RECORD_FIELDS(QuillmarTemplate, name, summary, connectorIDs, steps, markdown)
};

enum class QuillmarTemplateErrorCode {
    notATemplate,
    malformedFrontmatter,
    missingName,
    noSteps,
    tooManySteps,
};

// A template file that could not be read; `message()` is the case's sentence.
class QuillmarTemplateError final : public ErrorWithCode<QuillmarTemplateErrorCode> {
public:
    // One of the four cases without a payload.
    [[nodiscard]] static QuillmarTemplateError plain(QuillmarTemplateErrorCode code);
    [[nodiscard]] static QuillmarTemplateError tooManySteps(qint64 count);

    [[nodiscard]] static QString sentence(QuillmarTemplateErrorCode code, qint64 count);

    // The step count of `tooManySteps`; 0 for the other cases.
    [[nodiscard]] qint64 count() const { return m_count; }

private:
    QuillmarTemplateError(QuillmarTemplateErrorCode code, qint64 count);
    qint64 m_count = 0;
};

} // namespace quillmar
