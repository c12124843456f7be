/*
 * Checks that each kind of template error built here reports its code and its full sentence, and
 * that what() and message() agree on the text.
 */
#include "models/AutomationRules/QuillmarTemplate.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

TEST(QuillmarTemplates, EveryFailureCarriesItsSentence)
{
    using Code = QuillmarTemplateErrorCode;
    // The count given to tooManySteps ends up in the sentence; 201 is the first value past the
    // stated limit of 200.
    const struct {
        QuillmarTemplateError error;
        Code code;
        const char16_t* sentence;
    } cases[] = {
        {QuillmarTemplateError::plain(Code::notATemplate), Code::notATemplate,
         u"This file has no `---` frontmatter block, so it isn't an Quillmar template."},
        {QuillmarTemplateError::plain(Code::malformedFrontmatter), Code::malformedFrontmatter,
         u"The `---` frontmatter block is never closed. Add a line containing only `---` after the last key."},
        {QuillmarTemplateError::plain(Code::missingName), Code::missingName,
         u"The frontmatter needs a `name:` \u2014 it becomes the automation's title."},
        {QuillmarTemplateError::plain(Code::noSteps), Code::noSteps,
         u"No steps found. Add a `## Steps` heading with one list item per step."},
        {QuillmarTemplateError::tooManySteps(201), Code::tooManySteps, u"This template has 201 steps; the limit is 200."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.what());
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), QString::fromUtf16(c.sentence));
        // what() returns bytes, so it is read as UTF-8; the dash in the missing-name sentence is
        // outside ASCII and would not survive a Latin-1 reading.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.error.message());
    }
    // The count also stays available as a number, so callers need not parse it out of the
    // sentence.
    EXPECT_EQ(QuillmarTemplateError::tooManySteps(201).count(), 201);
}
