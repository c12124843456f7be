/*
 * Answers how far to shift the face for a given shape, state and expression, from a JSON table of
 * offsets. The first offset() call fetches the bytes through a replaceable source and decodes
 * them; later calls only look up keys. A failed load is remembered like a successful one and
 * yields zero offsets. All of this lives in one Loader behind a mutex, and replaceSource() resets
 * it so that the next lookup loads again.
 */
#include "QuillmarUI/Character/PindleEyeFit.h"

#include "QuillmarUI/Resources/QMResources.h"
#include "models/Coding/Coding.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <cmath>
#include <mutex>

namespace quillmar::ui::character::PindleEyeFit {

namespace {

using Offset = std::pair<double, double>;

struct Table {
    std::optional<QString> upstreamCommit;
    QHash<QString, Offset> entries;

    // An entry that is not exactly two finite numbers is left out: a longer or shorter list is
    // not an offset, and a non-finite one would move the face off the body.
    static Table decode(const JsonObjectReader& in)
    {
        Table table;
        table.upstreamCommit = in.optional<QString>(u"upstreamCommit");
        const CodingPathNode node{in.path(), u"entries"};
        in.value(u"entries", node).forEachMember([&table](const QString& key, const JsonReader& value) {
            if (!value.isArray())
                return;
            QList<double> numbers;
            bool usable = true;
            value.forEachElement([&](const JsonReader& element) {
                // Returning leaves only this callback, not the iteration, so `usable` must stay
                // false once cleared. In [0.1, 0.2, 0.3] the third element finds two numbers
                // already stored and rejects the entry.
                if (!usable || !element.isNumber() || numbers.size() == 2) {
                    usable = false;
                    return;
                }
                const double number = element.number();
                usable = std::isfinite(number);
                numbers.append(number);
            });
            // The count is checked again because a list that is too short, such as [0.1], never
            // clears `usable`.
            if (usable && numbers.size() == 2)
                table.entries.insert(key, {numbers[0], numbers[1]});
        });
        return table;
    }
};

// Every field is read and written under `mutex`. `loaded` means a load was tried, not that `table`
// has a value; without it a bad file would be read again on each lookup.
struct Loader {
    std::mutex mutex;
    Source source = &resourceBytes;
    bool loaded = false;
    int loads = 0;
    std::optional<Table> table;
};

Loader& loader()
{
    static Loader instance;
    return instance;
}

// Any missing, oversized, unreadable or malformed file is no table; nothing is reported.
std::optional<Table> load(const Source& source)
{
    // An empty source counts as having no data instead of being called.
    const std::optional<QByteArray> bytes = source ? source() : std::nullopt;
    if (!bytes || bytes->size() > kMaxFileBytes)
        return std::nullopt;
    try {
        const CodingContext context;
        return Table::decode(JsonReader(parseJson(*bytes), context).object());
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<Offset> entry(const Table& table, const QString& key)
{
    // Keeps a missing key apart from a stored (0, 0), which matters in offset(): an explicit zero
    // for an expression stops the fallback to the general entry.
    const auto found = table.entries.constFind(key);
    return found == table.entries.cend() ? std::nullopt : std::optional<Offset>(*found);
}

} // namespace

std::pair<double, double> offset(std::optional<PindleSkins::ShapeId> shape, StateId state,
                                 std::optional<BotExpression::Id> expression)
{
    Loader& fit = loader();
    // Held through the load, so simultaneous first callers wait and share one result. The source
    // runs under this lock and must not call offset(), replaceSource() or loadCount(), since the
    // mutex is not recursive.
    const std::lock_guard lock(fit.mutex);
    if (!fit.loaded) {
        fit.table = load(fit.source);
        fit.loaded = true;
        ++fit.loads;
    }
    if (!shape || !fit.table)
        return {0, 0};
    // The general key keeps its trailing bar: "shape|state|expression" is tried first, then
    // "shape|state|".
    const QString base = rawValue(*shape) + u'|' + rawValue(state) + u'|';
    if (expression) {
        if (const auto specific = entry(*fit.table, base + rawValue(*expression)))
            return *specific;
    }
    return entry(*fit.table, base).value_or(Offset{0, 0});
}

std::optional<QByteArray> resourceBytes()
{
    QMResources::ensureLoaded();
    QFile file(QMResources::path(QStringLiteral("eyefit.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte over the limit is enough for load() to tell an oversized file from one that fits
    // exactly, without reading the rest.
    return file.read(kMaxFileBytes + 1);
}

Source replaceSource(Source source)
{
    Loader& fit = loader();
    const std::lock_guard lock(fit.mutex);
    // The old source goes back to the caller, who can reinstall it later. Clearing the table and
    // flag in the same locked step keeps offsets from the old source from being served after the
    // swap.
    Source previous = std::exchange(fit.source, std::move(source));
    fit.loaded = false;
    fit.loads = 0;
    fit.table.reset();
    return previous;
}

int loadCount()
{
    Loader& fit = loader();
    const std::lock_guard lock(fit.mutex);
    // Counts since the last replaceSource(): 0 before the first offset() call and 1 after it, even
    // if that load found no table or the call had no shape.
    return fit.loads;
}

} // namespace quillmar::ui::character::PindleEyeFit
