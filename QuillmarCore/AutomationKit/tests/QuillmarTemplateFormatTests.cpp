// Template files written to disk and read back as the import reads them: each file gives its
// template or exactly one sentence.

#include "QuillmarCore/AutomationKit/QuillmarTemplateFormat.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <variant>

namespace quillmar::automationkit {
namespace {

using namespace Qt::StringLiterals;
namespace Format = QuillmarTemplateFormat;

// Builds "- Step 1", "- Step 2" and so on, one per line. Called with 200 and 201 to stand on
// either side of the step limit.
QByteArray stepLines(int count)
{
    QByteArray lines;
    for (int i = 1; i <= count; ++i)
        lines += "- Step " + QByteArray::number(i) + '\n';
    return lines;
}

// The template expected from kDigest. Its markdown is left unset here, because it depends on the
// exact bytes of each file and is filled in just before the comparison.
QuillmarTemplate digest(QStringList steps = {u"Read the inbox"_s, u"Write the digest"_s})
{
    QuillmarTemplate t;
    t.name = u"Morning digest"_s;
    t.connectorIDs = {u"github"_s, u"slack"_s};
    t.steps = std::move(steps);
    return t;
}

// The connectors mix case and repeat one name on purpose: [GitHub, slack, github] must come out as
// github, slack, in order of first appearance. The two steps use different list markers.
const QByteArray kDigest = "---\nname: Morning digest\nconnectors: [GitHub, slack, github]\n---\n"
                           "## Steps\n1. Read the inbox\n- Write the digest\n";

TEST(QuillmarTemplateFormat, EachFileGivesItsTemplateOrOneSentence)
{
    QuillmarTemplate twoHundred;
    twoHundred.name = u"Big"_s;
    for (int i = 1; i <= 200; ++i)
        twoHundred.steps << u"Step "_s + QString::number(i);
    // The steps that should survive the list markers case. Numbered, star, plus and indented items
    // count, a checkbox stays part of the text, and items without a space after the marker or
    // without text are dropped. "Again" comes from a second steps section; the items under "##
    // Steps:" and under the plain line "Steps" are not collected.
    QuillmarTemplate listed = digest({u"First"_s, u"Twelfth"_s, u"Star"_s, u"Plus"_s, u"[ ] Boxed"_s, u"Nested"_s,
                                      u"Arabic"_s, u"Again"_s});
    listed.name = u"Lists"_s;
    listed.summary = u"Says what it does"_s;
    // Gathered from both the connectors and connector keys: the blank entry is dropped, and GMAIL
    // repeats Gmail once case is ignored.
    listed.connectorIDs = {u"gmail"_s, u"notion"_s};

    // These sentences are compared in full, so any change to the parser's wording has to be made
    // here as well.
    const QString noFence = u"This file has no `---` frontmatter block, so it isn't an Quillmar template."_s;
    const QString unclosed =
        u"The `---` frontmatter block is never closed. Add a line containing only `---` after the last key."_s;
    const QString noName = u"The frontmatter needs a `name:` \u2014 it becomes the automation's title."_s;
    const QString noSteps = u"No steps found. Add a `## Steps` heading with one list item per step."_s;

    using Expected = std::variant<QuillmarTemplate, QString>;
    // Looking like a template and parsing as one are separate answers: an unterminated front
    // matter looks like a template yet still fails to parse. Where a file has two problems, the
    // row fixes which is reported: with no name and 201 steps, the missing name wins. The
    // oversized file is its header plus kMaxBytes spaces, so it exceeds the limit by the length of
    // that header.
    const struct Case {
        const char* what;
        QByteArray file;
        Expected expected;
        bool looksLikeTemplate = true;
    } cases[] = {
        {"the digest", kDigest, digest()},
        {"CR LF and a byte-order mark", "\xEF\xBB\xBF" + QByteArray(kDigest).replace("\n", "\r\n"), digest()},
        {"list markers, a description, both connector keys and two steps sections",
         "---\nname:  Lists \ndescription: \"Says what it does\"\nconnectors:\n  - Gmail\n  - ' '\n"
         "connector: [notion, GMAIL]\n---\n"
         "Intro\n- not a step\n### STEPS\n1) First\n\nA paragraph.\n12. Twelfth\n* Star\n+ Plus\n-NoSpace\n"
         "1.NoSpace\n- \n- [ ] Boxed\n    - Nested\n\xD9\xA3. Arabic\n## Notes\n- not a step\n## Steps:\n- not a step\n"
         "Steps\n- still not\n## steps\n- Again\n",
         listed},
        {"exactly 200 steps", "---\nname: Big\n---\n## Steps\n" + stepLines(200), twoHundred},
        {"no front matter", "# Morning digest\n## Steps\n- One\n", noFence, false},
        {"a fence with trailing blanks", "--- \nname: x\n---\n## Steps\n- One\n", noFence, false},
        {"an unterminated front matter", "---\nname: Morning digest\n## Steps\n- One\n", unclosed},
        {"no name", "---\ndescription: x\n---\n## Steps\n- One\n", noName},
        {"a blank name", "---\nname:   \n---\n## Steps\n- One\n", noName},
        {"a name given as a list", "---\nname: [a, b]\n---\n## Steps\n- One\n", noName},
        {"no name and too many steps", "---\ndescription: x\n---\n## Steps\n" + stepLines(201), noName},
        {"no steps section", "---\nname: x\n---\nJust text\n- an item\n", noSteps},
        {"a steps section with no list", "---\nname: x\n---\n## Steps\nDo the thing.\n", noSteps},
        {"too many steps", "---\nname: x\n---\n## Steps\n" + stepLines(201),
         u"This template has 201 steps; the limit is 200."_s},
        {"a scalar connectors key", "---\nname: x\nconnectors: github\n---\n## Steps\n- One\n",
         [] {
             // A connectors value that is not a list is ignored and not reported, so the
             // identifiers stay empty and the rest of the file is still read.
             QuillmarTemplate t;
             t.name = u"x"_s;
             t.steps = {u"One"_s};
             return t;
         }()},
        {"bytes that are not UTF-8", "---\nname: caf\xE9\n---\n## Steps\n- One\n",
         u"This file isn't UTF-8 text, so it can't be read as a template. Nothing was imported."_s, false},
        {"more than 1 MiB", "---\nname: x\n---\n## Steps\n- One\n" + QByteArray(Format::kMaxBytes, ' '),
         u"This file is larger than 1 MiB, too large for a template. Nothing was imported."_s},
    };

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(u"template-"_s + QString::number(++index) + u".md"_s);
        {
            // The inner scope closes the file, which flushes its buffer, before the same path is
            // opened for reading.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(c.file);
        }
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray data = in.readAll();

        EXPECT_EQ(Format::looksLikeTemplate(data), c.looksLikeTemplate);
        if (const auto* expected = std::get_if<QuillmarTemplate>(&c.expected)) {
            const QuillmarTemplate parsed = Format::parseData(data);
            QuillmarTemplate withText = *expected;
            // The text exactly as it was given, a byte-order mark and CR LF included.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            // ConvertInitialBom keeps a leading byte-order mark as a character; by default the
            // decoder would drop it, and the comparison would miss that the template keeps its
            // text unaltered.
            withText.markdown = decoder.decode(data);
            EXPECT_EQ(parsed, withText);
        } else {
            try {
                (void)Format::parseData(data);
                // Reached only when parsing did not throw, which is a failure for a row that
                // expects a sentence.
                ADD_FAILURE() << "read as a template";
            } catch (const Error& error) {
                EXPECT_EQ(error.message(), std::get<QString>(c.expected));
            }
        }
    }
}

} // namespace
} // namespace quillmar::automationkit
