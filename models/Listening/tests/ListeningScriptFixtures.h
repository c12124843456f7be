/*
 * Builds briefs for the spoken-script tests and flattens the scripts made from them into lines
 * that can be compared. The small builders nest, items into chapters and chapters into a brief,
 * and give each record a fresh random id, so a test has to compare ids with the very brief it
 * holds. The tags are fixed, because the tests spell them out in their answers and expected lines.
 */
#pragma once
// What the spoken-script tests share: small briefs whose tags have references, and a script
// written out one turn a line.

#include "models/Coding/Uuid.h"
#include "models/Listening/BriefScript.h"

#include "TestText.h"

#include <QStringList>

#include <optional>

namespace quillmar::tests::spoken_script {

using Kind = BriefChapter::Kind;

inline const QString kBilling = q("#1a2b3c4d");
inline const QString kNotes = q("#5e6f7a8b");
inline const QString kDraft = q("#9c0d1e2f");

inline BriefItem item(const char* text, QStringList tokens = {})
{
    return BriefItem{randomUuid(), q(text), std::move(tokens)};
}

inline BriefChapter chapter(Kind kind, const char* title, const char* summary = "", QList<BriefItem> items = {})
{
    return BriefChapter{randomUuid(), kind, q(title), q(summary), std::move(items)};
}

inline FactPack::Reference reference(const QString& token, const char* label)
{
    return FactPack::Reference{token, FactPack::Reference::Kind::worker, uuidText(randomUuid()),
                               q(label)};
}

// All three references are attached whether or not an item uses them, so an answer may cite a tag
// that appears nowhere in the brief's items.
inline Brief brief(const char* headline, QList<BriefChapter> chapters)
{
    Brief out;
    out.id = randomUuid();
    out.status = Brief::Status::ready;
    out.headline = q(headline);
    out.chapters = std::move(chapters);
    out.references = {reference(kBilling, "billing"), reference(kNotes, "notes"), reference(kDraft, "draft")};
    return out;
}

// The brief of the anchor's files.
inline Brief anchorBrief()
{
    // The chapters cover a summary with items, items alone and a summary alone. The two topics
    // make the second one "topic-2", and one item carries two tags.
    return brief("Two workers need you; the rest ran clean.",
                 {chapter(Kind::needsAttention, "Needs attention", "Two things are waiting on you.",
                          {item("The billing worker is stuck on a failing test.", {kBilling}),
                           item("The release notes draft waits for your review.", {kNotes, kDraft})}),
                  chapter(Kind::yourDay, "Your day", "", {item("Standup at nine thirty.")}),
                  chapter(Kind::topic, "Search index", "The rebuild finished overnight."),
                  chapter(Kind::topic, "Docs", "", {item("Three pages were rewritten.", {kBilling})})});
}

// The brief of the show's files.
inline Brief showBrief()
{
    // The scripted server recognises its request by this headline, so the two must change
    // together.
    return brief("A quiet night with one merge.",
                 {chapter(Kind::progress, "Progress", "Four tasks closed.", {item("The parser rewrite merged.", {kBilling})}),
                  chapter(Kind::topic, "Costs", "Spend stayed flat at $4.40.")});
}

// Every turn as "segment title | speaker: text [tags]", in speaking order; nothing for no script.
inline QStringList spokenLines(const std::optional<BriefScript>& script)
{
    QStringList out;
    // No script and a script without turns both give an empty list; a test that cares must also
    // look at the optional.
    if (!script)
        return out;
    for (const BriefScriptSegment& segment : script->segments) {
        for (const BriefScriptTurn& turn : segment.turns) {
            QString line = segment.title + q(" | ") + turn.speaker + q(": ") + turn.text;
            if (!turn.referenceTokens.isEmpty())
                line += q(" [") + turn.referenceTokens.join(u' ') + u']';
            out.append(line);
        }
    }
    return out;
}

} // namespace quillmar::tests::spoken_script
