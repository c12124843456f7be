/*
 * Makes the errors for an unreadable template file; the constructor works out the user's sentence
 * from code and count once and hands it to the base class.
 */
#include "models/AutomationRules/QuillmarTemplate.h"

namespace quillmar {

QuillmarTemplateError::QuillmarTemplateError(QuillmarTemplateErrorCode code, qint64 count)
    : ErrorWithCode(code, sentence(code, count)), m_count(count)
{
}

QuillmarTemplateError QuillmarTemplateError::plain(QuillmarTemplateErrorCode code)
{
    // The zero is a filler, since `sentence` reads the count for `tooManySteps` alone. That code
    // belongs in the other factory; here it would report 0 steps.
    return {code, 0};
}

QuillmarTemplateError QuillmarTemplateError::tooManySteps(qint64 count)
{
    return {QuillmarTemplateErrorCode::tooManySteps, count};
}

QString QuillmarTemplateError::sentence(QuillmarTemplateErrorCode code, qint64 count)
{
    switch (code) {
    case QuillmarTemplateErrorCode::notATemplate:
        return QStringLiteral("This file has no `---` frontmatter block, so it isn't an Quillmar template.");
    case QuillmarTemplateErrorCode::malformedFrontmatter:
        return QStringLiteral(
            "The `---` frontmatter block is never closed. Add a line containing only `---` after the last key.");
    case QuillmarTemplateErrorCode::missingName:
        return QStringLiteral("The frontmatter needs a `name:` \u2014 it becomes the automation's title.");
    case QuillmarTemplateErrorCode::noSteps:
        return QStringLiteral("No steps found. Add a `## Steps` heading with one list item per step.");
    case QuillmarTemplateErrorCode::tooManySteps:
        // The limit comes from the constant, so the text follows it: a count of 250 reads "This
        // template has 250 steps; the limit is 200."
        return u"This template has " + QString::number(count) + u" steps; the limit is "
               + QString::number(QuillmarTemplate::kMaxSteps) + u".";
    }
    return {};
}

} // namespace quillmar
