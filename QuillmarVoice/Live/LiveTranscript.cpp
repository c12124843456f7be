/*
 * Keeps at most one open segment per speaker in a map, where a missing entry means that the
 * speaker is silent. Deltas extend or open a segment, and gaps, counted quiet or an explicit close
 * remove it and hand it back as a finished utterance.
 */
#include "QuillmarVoice/Live/LiveTranscript.h"

#include <algorithm>

namespace quillmar::voice {

LiveTranscript::LiveTranscript(qint64 userSilenceMs, qint64 assistantSilenceMs)
    : m_userSilenceMs(userSilenceMs), m_assistantSilenceMs(assistantSilenceMs)
{
}

std::optional<LiveTranscript::Speech> LiveTranscript::apply(Speaker speaker, const QString& delta, qint64 startMs,
                                                            qint64 endMs)
{
    std::optional<Speech> closed;
    // The gap must exceed the threshold: with 800 ms and an end at 1000, a delta starting at 1800
    // still joins the segment, while one at 1801 closes it first.
    if (const auto open = m_open.constFind(speaker);
        open != m_open.cend() && startMs - open->endMs > threshold(speaker))
        closed = close(speaker);

    // Looked up again because close() may just have erased the entry. An empty delta can extend a
    // segment and reset its quiet time, but never opens one.
    if (const auto open = m_open.find(speaker); open != m_open.end()) {
        open->text += delta;
        open->endMs = std::max(open->endMs, endMs);
        open->quietMs = 0;
    } else if (!delta.isEmpty()) {
        m_open.insert(speaker, Open{delta, startMs, std::max(startMs, endMs), 0});
    }
    return closed;
}

QList<LiveTranscript::Speech> LiveTranscript::audioPushed(qint64 ms)
{
    QList<Speech> closed;
    for (const Speaker speaker : {Speaker::user, Speaker::assistant}) {
        const auto open = m_open.find(speaker);
        if (open == m_open.end())
            continue;
        const qint64 quiet = open->quietMs + ms;
        // Here reaching the threshold is enough, unlike the gap test in apply().
        if (quiet >= threshold(speaker))
            closed.append(*close(speaker));
        else
            open->quietMs = quiet;
    }
    return closed;
}

std::optional<LiveTranscript::Speech> LiveTranscript::close(Speaker speaker)
{
    const auto open = m_open.find(speaker);
    if (open == m_open.end())
        return std::nullopt;
    Speech speech{speaker, open->text, open->startMs, open->endMs};
    m_open.erase(open);
    return speech;
}

QList<LiveTranscript::Speech> LiveTranscript::closeAll()
{
    QList<Speech> closed;
    for (const Speaker speaker : {Speaker::user, Speaker::assistant}) {
        if (auto speech = close(speaker))
            closed.append(std::move(*speech));
    }
    return closed;
}

std::optional<QString> LiveTranscript::pending(Speaker speaker) const
{
    const auto open = m_open.constFind(speaker);
    if (open == m_open.cend())
        return std::nullopt;
    return open->text;
}

} // namespace quillmar::voice
