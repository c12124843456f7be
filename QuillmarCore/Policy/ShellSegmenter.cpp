/*
 * Flattens a command text and everything nested in it into one `ShellAnalysis`. A recursive walk
 * tokenizes a text, appends its simple commands and output targets to shared lists, then finds the
 * texts nested one level down and walks each the same way, depth first. Every list filled in
 * parallel depends on that append order, and the recorded spans depend on a nested walk being
 * finished before the next begins. Reaching a limit or an open quote sets `truncated` and keeps
 * what was gathered so far.
 */
#include "QuillmarCore/Policy/ShellSegmenter.h"

#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/ShellCharacters.h"
#include "QuillmarCore/Policy/ShellFeeds.h"

#include <algorithm>

namespace quillmar::policy {

namespace {

// Something stands around the command the segment runs: a wrapper, an assignment or keyword
// before it, or a redirection anywhere.
bool segHasSurroundings(const QStringList& segment)
{
    const bool redirects = std::any_of(segment.cbegin(), segment.cend(), [](const QString& word) {
        return CommandWrappers::redirectionKind(word) != RedirectionKind::none;
    });
    // An absent index also compares unequal to 0, so a segment with no command counts as
    // surrounded; `segCollect` then discards the empty command it gets for it.
    return redirects || CommandWrappers::effectiveCommandIndex(shellWords(segment), 0) != 0;
}

// The words with every parameter expansion left empty: "$" and the name or special
// character after it (a "${...}" reaches here as a "$" at a word's end, the tokenizer splitting
// at the braces). Words that are left empty are dropped, as the shell drops an unquoted empty
// expansion.
QStringList segWithoutExpansions(const QStringList& segment)
{
    if (std::none_of(segment.cbegin(), segment.cend(), [](const QString& word) { return word.contains(u'$'); }))
        return segment;
    QStringList out;
    bool changed = false;
    // Quotes are gone from the words by now, so a "$" that stood in single quotes is dropped like
    // any other. For "-delete$x" the characters up to "$" are kept and the name is skipped,
    // leaving "-delete".
    for (const QString& word : segment) {
        if (!word.contains(u'$')) {
            out.append(word);
            continue;
        }
        QString kept;
        const qsizetype n = word.size();
        for (qsizetype i = 0; i < n; ++i) {
            if (word[i] != u'$') {
                kept += word[i];
                continue;
            }
            changed = true;
            if (i + 1 >= n)
                break;
            const QChar next = word[i + 1];
            if (next == u'_' || next.isLetter()) {
                qsizetype j = i + 1;
                while (j < n && (word[j] == u'_' || word[j].isLetterOrNumber()))
                    ++j;
                // The loop's own increment then lands on the first character after the name.
                i = j - 1;
            } else if (next.isDigit() || QStringView(u"@*#?$!-").contains(next)) {
                // Special and positional parameters take one character: "$10" loses "$1" and keeps
                // "0", as the shell reads it.
                ++i;
            }
        }
        if (!kept.isEmpty())
            out.append(kept);
    }
    return changed ? out : segment;
}

bool isComputedWord(const QString& word, bool substituted)
{
    // A substitution's text is left out of its word, so "$(x)y" arrives here as "y" and only the
    // tokenizer's mark tells that it was computed.
    return substituted || word.isEmpty() || word.contains(u'$');
}

// Whether the command word and the other words of a segment are computed.
std::pair<bool, bool> computedWords(const QStringList& segment, const ShellTokens& tokens, qsizetype k)
{
    // Looks for any computed word first, which spares most segments the search for their command
    // index.
    bool any = false;
    for (qsizetype i = 0; i < segment.size() && !any; ++i)
        any = isComputedWord(segment[i], ShellTokenizer::substituted(tokens, k, i));
    if (!any)
        return {false, false};
    const auto index = CommandWrappers::effectiveCommandIndex(shellWords(segment), 0);
    bool command = false;
    bool arguments = false;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        if (!isComputedWord(segment[i], ShellTokenizer::substituted(tokens, k, i)))
            continue;
        // With no command index, every computed word counts as an argument.
        if (index && i == *index)
            command = true;
        else
            arguments = true;
    }
    return {command, arguments};
}

// The segment's words joined with blanks: the text itself, shared, when that is what they
// make (a simple command read alone, as most are).
QString segJoined(const QStringList& segment, const QString& text)
{
    // The length the joined words would have: one blank between neighbours plus the words. "ls -l"
    // makes 1 + 2 + 2 = 5.
    qsizetype size = segment.size() - 1;
    for (const QString& word : segment)
        size += word.size();
    // Equal lengths are what keep the slices below within the text. A text with quotes or double
    // blanks usually differs here already and is joined anew.
    if (size > 0 && size == text.size()) {
        const QStringView whole = text;
        qsizetype at = 0;
        bool same = true;
        for (qsizetype i = 0; i < segment.size() && same; ++i) {
            if (i > 0)
                same = whole[at++] == u' ';
            same = same && whole.sliced(at, segment[i].size()) == segment[i];
            at += segment[i].size();
        }
        if (same)
            return text;
    }
    return joinWords(shellWords(segment));
}

// The marks of the simple commands from `from` on, `count` of them, ending at the last marked.
QList<bool> segMarksOf(const QList<bool>& list, qsizetype from, qsizetype count)
{
    // The marks may end before `from` or within the range, since unmarked commands at the end are
    // not stored; `mid` then gives a shorter or empty list.
    QList<bool> out = list.mid(from, count);
    while (!out.isEmpty() && !out.back())
        out.removeLast();
    return out;
}

// Walks one text and, by recursion, those nested in it. The limit counts simple commands over the
// whole walk, not per text: 64 commands with nothing nested fit, while a nested text after them
// sets `truncated`.
void segCollect(const QString& text, int depth, ShellAnalysis& out, bool variants)
{
    if (out.segments.size() >= ShellSegmenter::kMaxTexts) {
        out.truncated = true;
        return;
    }
    const ShellTokens tokens = ShellTokenizer::tokenize(text);
    if (tokens.unterminated)
        out.truncated = true;
    // These hold positions in the text read, so only those of the outermost text mean anything to
    // the caller.
    if (depth == 0) {
        out.separators = tokens.separators;
        out.quotedText = tokens.quotedText;
    }
    out.outputTargets += tokens.outputTargets;
    // Offsets in a nested text would point at the wrong place in the outer one, so -1 fills the
    // slot and keeps the list parallel to the targets.
    for (qsizetype k = 0; k < tokens.outputTargets.size(); ++k)
        out.outputTargetStarts.append(depth == 0 ? tokens.outputTargetStarts.value(k, -1) : -1);
    out.segments.reserve(out.segments.size() + tokens.segments.size());
    out.segmentWords.reserve(out.segmentWords.size() + tokens.segments.size());
    out.segmentStarts.reserve(out.segmentStarts.size() + tokens.segments.size());
    for (qsizetype k = 0; k < tokens.segments.size(); ++k) {
        const QStringList& segment = tokens.segments[k];
        if (out.segments.size() >= ShellSegmenter::kMaxTexts) {
            out.truncated = true;
            return;
        }
        // Both marks use the current size of `segments` as the index of this command, so they must
        // be set before the command is appended.
        const auto [command, arguments] = computedWords(segment, tokens, k);
        shell::setSparseMark(out.computedCommandWords, out.segments.size(), command);
        shell::setSparseMark(out.computedArguments, out.segments.size(), arguments);
        out.segments.append(segJoined(segment, text));
        out.segmentWords.append(segment);
        out.segmentStarts.append(depth == 0 ? tokens.segmentStarts.value(k, -1) : -1);
        if (!variants)
            continue;
        // For "A=1 find . -delete$x" the variants are "A=1 find . -delete" from here, then "find .
        // -delete$x" and "find . -delete" from the loop below.
        const QStringList emptied = segWithoutExpansions(segment);
        if (!emptied.isEmpty() && emptied != segment) {
            out.commandVariants.append(joinWords(shellWords(emptied)));
            out.commandVariantWords.append(emptied);
        }
        for (const QStringList* words : {&segment, &emptied}) {
            // When nothing was emptied both lists are equal, and the second pass would only add
            // duplicates.
            if (words->isEmpty() || (words == &emptied && emptied == segment) || !segHasSurroundings(*words))
                continue;
            const QStringList command = CommandWrappers::effectiveCommand(shellWords(*words));
            if (!command.isEmpty()) {
                out.commandVariants.append(joinWords(shellWords(command)));
                out.commandVariantWords.append(command);
            }
        }
    }
    const QStringList nested = ShellSegmenter::nestedCommands(text, tokens);
    if (nested.isEmpty())
        return;
    // The outermost text has depth 0, so texts down to depth 8 are walked; one that nests still
    // more is listed itself, but its nested texts are not.
    if (depth >= ShellSegmenter::kMaxDepth) {
        out.truncated = true;
        return;
    }
    for (const QString& inner : nested) {
        if (out.segments.size() >= ShellSegmenter::kMaxTexts) {
            out.truncated = true;
            return;
        }
        out.nestedTexts.append(inner);
        // Kept as an index, not a reference: the recursion appends to `nestedSpans` and may move
        // its storage.
        const qsizetype span = out.nestedSpans.size();
        // The starts are taken before the recursion and the ends after it, so a span also covers
        // whatever the nested text nests in turn.
        out.nestedSpans.append({out.segments.size(), 0, out.outputTargets.size(), 0});
        segCollect(inner, depth + 1, out, variants);
        out.nestedSpans[span].segmentsEnd = out.segments.size();
        out.nestedSpans[span].targetsEnd = out.outputTargets.size();
    }
}

} // namespace

// `tokens` must be those of `text`, since the pipe search slices the text by their separators. The
// order of the sources here sets the order in which nested texts are visited and listed; repeated
// texts are kept.
QStringList ShellSegmenter::nestedCommands(const QString& text, const ShellTokens& tokens)
{
    QStringList nested = tokens.substitutions;
    for (const QStringList& segment : tokens.segments)
        nested += CommandWrappers::innerCommands(shellWords(segment));
    nested += ShellFeeds::pipedIntoShell(text, tokens);
    nested += ShellFeeds::hereStringsIntoShell(text, tokens);
    nested += ShellFeeds::indirectCommands(text, tokens);
    return nested;
}

ShellAnalysis ShellSegmenter::analyse(const QString& text)
{
    ShellAnalysis out;
    segCollect(text, 0, out, true);
    return out;
}

ShellAnalysis ShellSegmenter::analyseCommands(const QString& text)
{
    ShellAnalysis out;
    segCollect(text, 0, out, false);
    return out;
}

std::optional<ShellAnalysis> ShellSegmenter::nestedAnalysis(const ShellAnalysis& analysis, qsizetype index)
{
    // Within limits the walk of a nested text is the walk `analyse` does of it alone.
    if (analysis.truncated || index < 0 || index >= analysis.nestedSpans.size())
        return std::nullopt;
    // The walk appends without gaps, so one pair of indices cuts a nested text's commands out of
    // every parallel list. The lists not assigned below, variants and positions among them, stay
    // empty.
    const ShellAnalysis::Span& span = analysis.nestedSpans[index];
    const qsizetype count = span.segmentsEnd - span.segmentsStart;
    ShellAnalysis out;
    out.segments = analysis.segments.mid(span.segmentsStart, count);
    out.segmentWords = analysis.segmentWords.mid(span.segmentsStart, count);
    out.computedCommandWords = segMarksOf(analysis.computedCommandWords, span.segmentsStart, count);
    out.computedArguments = segMarksOf(analysis.computedArguments, span.segmentsStart, count);
    out.outputTargets = analysis.outputTargets.mid(span.targetsStart, span.targetsEnd - span.targetsStart);
    return out;
}

bool ShellSegmenter::coversRanges(const ShellAnalysis& analysis)
{
    // Nested texts are found from several commands together (a pipe into a shell), so a
    // stretch's own may differ from those of the whole.
    return !analysis.truncated && analysis.nestedTexts.isEmpty();
}

// Returns the commands alone; a caller that must know whether the walk was cut short needs
// `analyse` and its `truncated`.
QStringList ShellSegmenter::segments(const QString& text) { return analyse(text).segments; }

} // namespace quillmar::policy
