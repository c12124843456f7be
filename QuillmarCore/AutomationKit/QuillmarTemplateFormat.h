#pragma once
// Automation template files: a Markdown file whose `---` front-matter block names the
// automation (name), says what it does (description) and lists the connectors it needs
// (connectors, connector), and whose "Steps" sections list its steps, one list item each.
// `parse` reads such a text into a `QuillmarTemplate` or throws the one `QuillmarTemplateError`
// that tells the user how to fix the file, checked in this order: the front matter, the name,
// then the steps (so a file without a name but with too many steps reports the missing name).
//
// The file is the user's: `parseData` reads at most `kMaxBytes` and refuses bytes that are not
// UTF-8 with a sentence of their own (`QuillmarTemplateFileError`). Nothing is written anywhere
// and nothing is returned in part.
//
// Pure functions; any thread may call them.

#include "models/AutomationRules/QuillmarTemplate.h"
#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::automationkit {

enum class QuillmarTemplateFileErrorCode {
    tooLarge,
    notUTF8,
};

// A template file refused before its text is read.
class QuillmarTemplateFileError final : public ErrorWithCode<QuillmarTemplateFileErrorCode> {
public:
    explicit QuillmarTemplateFileError(QuillmarTemplateFileErrorCode code);
    [[nodiscard]] static QString sentence(QuillmarTemplateFileErrorCode code);
};

namespace QuillmarTemplateFormat {

// The largest template file read: 1 MiB.
inline constexpr qsizetype kMaxBytes = qsizetype(1) << 20;

// UTF-8 text that, after one leading byte-order mark and with CR LF read as LF, begins with a
// "---" line. Of a file larger than `kMaxBytes` only that first line is looked at, so that its
// reading can refuse it as too large.
[[nodiscard]] bool looksLikeTemplate(const QByteArray& data);
// Throws `QuillmarTemplateFileError` for more than `kMaxBytes` or bytes that are not UTF-8,
// else reads the text as `parse` does.
[[nodiscard]] QuillmarTemplate parseData(const QByteArray& data);
// `markdown` is `text` unchanged. Throws `QuillmarTemplateError`.
[[nodiscard]] QuillmarTemplate parse(const QString& text);
// The list items of the body's "Steps" sections, in file order.
[[nodiscard]] QStringList steps(const QString& body);
// The text of a list line already trimmed of spaces and tabs ("- ", "* ", "+ ", or digits
// followed by ". " or ") "); none for any other line or an empty item.
[[nodiscard]] std::optional<QString> listItemText(const QString& line);

} // namespace QuillmarTemplateFormat

} // namespace quillmar::automationkit
