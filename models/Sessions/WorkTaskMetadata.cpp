// The typed metadata keys of a work task and its link to an issue tracker.

#include "models/Sessions/WorkTask.h"

#include "models/Coding/Text.h"

namespace quillmar {

namespace {

// These texts are the keys under which the values sit in a task's metadata map, so changing one
// leaves values stored under the old key unread. The tracker link is kept as it was given and
// parsed anew on each read.
const QString kTaskJobIDKey = QStringLiteral("jobID");
const QString kTaskContractIDKey = QStringLiteral("contractID");
const QString kTaskRuntimeKey = QStringLiteral("runtime");
const QString kTaskRuntimeNoteKey = QStringLiteral("runtimeNote");
const QString kTaskCaptureSuggestionsKey = QStringLiteral("captureSuggestions");
const QString kTaskTrackerRefKey = QStringLiteral("trackerRef");
const QString kTaskMachineRunIDKey = QStringLiteral("machineRunID");

// Every character (grapheme) is a number of some script: digits, fractions, numerals.
bool trackerAllNumeric(const QString& text)
{
    // Without this an empty text would pass the loop, and trackerLabel would shorten "tool#" to a
    // bare "#".
    if (text.isEmpty())
        return false;
    for (const QStringView character : text::characters(text)) {
        if (!text::isNumber(text::firstCodePoint(character)))
            return false;
    }
    return true;
}

} // namespace

// Sets or replaces one entry, or removes it when there is no value. Keeps the rule that a task
// without entries has no map rather than an empty one. An empty text is still a value and keeps
// its entry.
void WorkTask::setMetadata(const QString& key, const std::optional<QString>& value)
{
    if (!metadata) {
        if (value)
            metadata = StringMap{{key, *value}};
        return;
    }
    if (value)
        metadata->insert(key, *value);
    else
        metadata->remove(key);
    if (metadata->isEmpty())
        metadata.reset();
}

// A missing map and a missing key read the same, so the typed getters need not tell them apart.
std::optional<QString> WorkTask::metadataValue(const QString& key) const
{
    if (!metadata)
        return std::nullopt;
    const auto it = metadata->constFind(key);
    if (it == metadata->constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> WorkTask::jobID() const
{
    return metadataValue(kTaskJobIDKey);
}

void WorkTask::setJobID(const std::optional<QString>& value)
{
    setMetadata(kTaskJobIDKey, value);
}

std::optional<QString> WorkTask::contractID() const
{
    return metadataValue(kTaskContractIDKey);
}

void WorkTask::setContractID(const std::optional<QString>& value)
{
    setMetadata(kTaskContractIDKey, value);
}

std::optional<QString> WorkTask::runtimeNote() const
{
    return metadataValue(kTaskRuntimeNoteKey);
}

void WorkTask::setRuntimeNote(const std::optional<QString>& value)
{
    setMetadata(kTaskRuntimeNoteKey, value);
}

bool WorkTask::isMachineDriven() const
{
    // An entry with an empty run id counts as no run.
    const auto runID = metadataValue(kTaskMachineRunIDKey);
    return runID && !runID->isEmpty();
}

std::optional<QString> WorkTask::trackerRef() const
{
    return metadataValue(kTaskTrackerRefKey);
}

void WorkTask::setTrackerRef(const std::optional<QString>& value)
{
    setMetadata(kTaskTrackerRefKey, value);
}

// A missing entry and a text that parseShortForm can't read both give automatic, so a bad stored
// value never reaches the caller as an error.
RuntimePreference WorkTask::runtimePreference() const
{
    const auto stored = metadataValue(kTaskRuntimeKey);
    if (!stored)
        return RuntimePreference::automatic();
    return RuntimePreference::parseShortForm(*stored).value_or(RuntimePreference::automatic());
}

// Automatic is stored as the absence of the key, which runtimePreference reads back as automatic.
void WorkTask::setRuntimePreference(const RuntimePreference& preference)
{
    if (preference.kind() == RuntimePreference::Kind::automatic)
        setMetadata(kTaskRuntimeKey, std::nullopt);
    else
        setMetadata(kTaskRuntimeKey, preference.shortForm());
}

// Parses the text instead of testing for the key: an entry that is unreadable, or that spells out
// automatic, pins nothing.
bool WorkTask::hasPinnedRuntime() const
{
    const auto stored = metadataValue(kTaskRuntimeKey);
    if (!stored)
        return false;
    const auto preference = RuntimePreference::parseShortForm(*stored);
    return preference && preference->kind() != RuntimePreference::Kind::automatic;
}

QStringList WorkTask::captureSuggestions() const
{
    QStringList suggestions;
    const QString stored = metadataValue(kTaskCaptureSuggestionsKey).value_or(QString());
    // Blank pieces vanish and the rest lose their outer spaces and tabs: "a, b,, c" gives a, b and
    // c.
    for (const QString& piece : stored.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = text::trimmedSpacesAndTabs(piece);
        if (!trimmed.isEmpty())
            suggestions.append(trimmed);
    }
    return suggestions;
}

void WorkTask::setCaptureSuggestions(const QStringList& suggestions)
{
    // An empty list removes the key; otherwise the items are joined with the bare comma that
    // captureSuggestions splits at.
    if (suggestions.isEmpty())
        setMetadata(kTaskCaptureSuggestionsKey, std::nullopt);
    else
        setMetadata(kTaskCaptureSuggestionsKey, suggestions.join(u','));
}

// Reads two notations, a web link to an issue or pull request and the short form "owner/repo#7". A
// text that starts like a link is judged as a link only and never falls through to the short form.
std::optional<TrackerReference> WorkTask::parseTrackerRef(const QString& text)
{
    const QString trimmed = text::trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;

    if (trimmed.startsWith(u"https://") || trimmed.startsWith(u"http://")) {
        // Scheme and host are the first two pieces: ["https:", "host", "owner", "repo", "pull", "7", …].
        const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
        qsizetype found = -1;
        for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
            if (pieces.at(i) == u"issues" || pieces.at(i) == u"pull") {
                found = i;
                break;
            }
        }
        // Keeps the reads at found - 2 and found + 1 inside the list; it also covers found still
        // being -1.
        if (found < 2 || found + 1 >= pieces.size())
            return std::nullopt;
        const auto number = stringmap::parseDecimal(pieces.at(found + 1));
        if (!number)
            return std::nullopt;
        return TrackerReference{QString(pieces.at(found - 2) + u'/' + pieces.at(found - 1)), *number};
    }

    const qsizetype hash = trimmed.indexOf(u'#');
    if (hash < 0)
        return std::nullopt;
    // Both sides of the first "#" are trimmed, so "acme/tool # 12" gives the slug "acme/tool" and
    // the number 12.
    const QString slug = text::trimmedSpacesAndTabs(trimmed.left(hash));
    if (slug.split(u'/', Qt::SkipEmptyParts).size() != 2)
        return std::nullopt;
    const auto number = stringmap::parseDecimal(text::trimmedSpacesAndTabs(trimmed.mid(hash + 1)));
    if (!number)
        return std::nullopt;
    return TrackerReference{slug, *number};
}

// Tells only that some text is stored. It can be true while trackerReference returns nothing,
// because the text isn't parsed here.
bool WorkTask::hasTrackerRef() const
{
    const auto stored = trackerRef();
    return stored && !stored->isEmpty();
}

std::optional<TrackerReference> WorkTask::trackerReference() const
{
    const auto stored = trackerRef();
    if (!stored)
        return std::nullopt;
    return parseTrackerRef(*stored);
}

std::optional<QString> WorkTask::canonicalTrackerRef() const
{
    const auto reference = trackerReference();
    if (!reference)
        return std::nullopt;
    return QString(reference->slug + u'#' + QString::number(reference->number));
}

std::optional<QUrl> WorkTask::trackerURL(QStringView baseURL) const
{
    const auto reference = trackerReference();
    if (!reference)
        return std::nullopt;
    const QUrl url(QString(baseURL + reference->slug + u"/issues/" + QString::number(reference->number)),
                   QUrl::StrictMode);
    // QUrl accepts relative addresses as valid, so the scheme and the host are tested separately.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Tries the strictest reading first: a parsed reference gives "#7", then a numeric tail after the
// last "#" is enough, and otherwise the whole trimmed text is the label. "tool#12" has no owner
// and fails to parse, yet still gives "#12"; "tool#abc" stays as it is.
std::optional<QString> WorkTask::trackerLabel() const
{
    const auto stored = trackerRef();
    if (!stored)
        return std::nullopt;
    const QString trimmed = text::trimmedSpacesAndTabs(*stored);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (const auto reference = parseTrackerRef(trimmed))
        return QString(u'#' + QString::number(reference->number));
    const qsizetype hash = trimmed.lastIndexOf(u'#');
    if (hash >= 0) {
        const QString tail = trimmed.mid(hash + 1);
        if (trackerAllNumeric(tail))
            return QString(u'#' + tail);
    }
    return trimmed;
}

} // namespace quillmar
