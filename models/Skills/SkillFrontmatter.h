#pragma once
// Reads a Markdown document that opens with a front-matter block between two "---" lines:
// the block's scalar and list values by key, the raw block text and the body after it. The
// grammar is a small line-based subset of YAML (scalars, ">" and "|" block scalars, flow lists
// and block lists, no nesting); a line it does not recognise is skipped. SKILL.md files and
// automation template files are read with it.
//
// Pure functions; any thread may call them.

#include "models/Foundation/Error.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace quillmar {

enum class FrontmatterErrorCode {
    // The document does not begin with a "---" line.
    noOpeningFence,
    // No line of the block begins with "---".
    unclosedFence,
};

class FrontmatterError final : public ErrorWithCode<FrontmatterErrorCode> {
public:
    explicit FrontmatterError(FrontmatterErrorCode code);
};

struct SkillFrontmatter {
    // Scalar and block-scalar values by key (keys are case-sensitive).
    QMap<QString, QString> attrs;
    // Flow-list and block-list values by key.
    QMap<QString, QStringList> lists;
    // After the closing line, with leading line breaks and spaces skipped.
    QString body;
    // The text between the two marker lines.
    QString raw;

    friend bool operator==(const SkillFrontmatter&, const SkillFrontmatter&) = default;

    // A leading byte-order mark is dropped and CR LF read as LF. Throws `FrontmatterError`.
    [[nodiscard]] static SkillFrontmatter parse(const QString& text);
};

} // namespace quillmar
