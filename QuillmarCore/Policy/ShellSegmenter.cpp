#include "QuillmarCore/Policy/ShellSegmenter.h"

#include "QuillmarCore/Policy/CommandWrappers.h"
#include "QuillmarCore/Policy/ShellFeeds.h"

#include <algorithm>

namespace quillmar::policy {

namespace {

// Something stands around the command the segment runs: a wrapper, an assignment or keyword
// before it, or a redirection anywhere.
bool segHasSurroundings(const QStringList& segment)
{
    if (CommandWrappers::effectiveCommandIndex(shellWords(segment), 0) != 0)
        return true;
    return std::any_of(segment.cbegin(), segment.cend(), [](const QString& word) {
        return CommandWrappers::redirectionKind(word) != RedirectionKind::none;
    });
}

void segCollect(const QString& text, int depth, ShellAnalysis& out)
{
    if (out.segments.size() >= ShellSegmenter::kMaxTexts) {
        out.truncated = true;
        return;
    }
    const ShellTokens tokens = ShellTokenizer::tokenize(text);
    if (tokens.unterminated)
        out.truncated = true;
    out.outputTargets += tokens.outputTargets;
    for (const QStringList& segment : tokens.segments) {
        if (out.segments.size() >= ShellSegmenter::kMaxTexts) {
            out.truncated = true;
            return;
        }
        out.segments.append(segment.join(u' '));
        if (segHasSurroundings(segment)) {
            const QStringList command = CommandWrappers::effectiveCommand(shellWords(segment));
            if (!command.isEmpty())
                out.effectiveCommands.append(command.join(u' '));
        }
    }
    const QStringList nested = ShellSegmenter::nestedCommands(text, tokens);
    if (nested.isEmpty())
        return;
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
        segCollect(inner, depth + 1, out);
    }
}

} // namespace

QStringList ShellSegmenter::nestedCommands(const QString& text, const ShellTokens& tokens)
{
    QStringList nested = tokens.substitutions;
    for (const QStringList& segment : tokens.segments)
        nested += CommandWrappers::innerCommands(shellWords(segment));
    nested += ShellFeeds::pipedIntoShell(text);
    nested += ShellFeeds::hereStringsIntoShell(text);
    nested += ShellFeeds::indirectCommands(text, tokens);
    return nested;
}

ShellAnalysis ShellSegmenter::analyse(const QString& text)
{
    ShellAnalysis out;
    segCollect(text, 0, out);
    return out;
}

QStringList ShellSegmenter::segments(const QString& text) { return analyse(text).segments; }

} // namespace quillmar::policy
