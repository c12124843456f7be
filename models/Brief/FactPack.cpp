/*
 * Turns a fact pack into the text its reader sees, reads and writes its references as JSON and
 * picks the time window a request asks for. forPhrase() maps wording to one of three fixed
 * windows, and start() turns the window's hours into an instant.
 */
#include "models/Brief/FactPack.h"
#include "models/Brief/FactPackInput.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar {

void FactPack::Reference::encode(JsonObjectWriter& out) const
{
    out.write(u"token", token);
    out.write(u"kind", kind);
    out.write(u"id", id);
    out.write(u"label", label);
}

FactPack::Reference FactPack::Reference::decode(const JsonObjectReader& in)
{
    // Positional, so the reads must follow the order of the struct's members; token, id and label
    // are all strings, and a swap among them would still compile.
    return Reference{in.required<QString>(u"token"), in.required<Kind>(u"kind"), in.required<QString>(u"id"),
                     in.required<QString>(u"label")};
}

FactPack::Window FactPack::Window::last24Hours()
{
    return Window{24, QStringLiteral("the last 24 hours")};
}

FactPack::Window FactPack::Window::last12Hours()
{
    return Window{12, QStringLiteral("the last 12 hours")};
}

FactPack::Window FactPack::Window::last7Days()
{
    return Window{168, QStringLiteral("the last 7 days")};
}

FactPack::Window FactPack::Window::forPhrase(const QString& request)
{
    static const QStringList nightWords{QStringLiteral("overnight"), QStringLiteral("asleep"),
                                        QStringLiteral("sleeping"), QStringLiteral("night"),
                                        QStringLiteral("tonight")};
    static const QStringList weekWords{QStringLiteral("week"), QStringLiteral("weekly"), QStringLiteral("days"),
                                       QStringLiteral("lately"), QStringLiteral("recently")};
    const QString lowered = text::lowercased(request);
    QStringList words;
    QString word;
    for (const QStringView character : text::characters(lowered)) {
        if (text::isLetter(text::firstCodePoint(character))) {
            word += character;
        } else if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    }
    // A word that runs to the end of the text has no character after it to close it.
    if (!word.isEmpty())
        words.append(word);
    const auto anyOf = [&](const QStringList& wanted) {
        return std::any_of(words.cbegin(), words.cend(), [&](const QString& each) { return wanted.contains(each); });
    };
    // Night words are tried first, so "last night this week" gives 12 hours; "weekend" matches
    // neither list and leaves the 24.
    if (anyOf(nightWords))
        return last12Hours();
    if (anyOf(weekWords))
        return last7Days();
    return last24Hours();
}

Date FactPack::Window::start(Date now) const
{
    return now.addingMilliseconds(-hours * 3'600'000);
}

qint64 FactPack::Window::clampedHours(qint64 hours)
{
    return std::max<qint64>(1, hours);
}

QString FactPack::text() const
{
    QStringList blocks;
    for (const Section& section : sections) {
        QString block = QStringLiteral("## ") + section.title + u'\n';
        block += section.lines.isEmpty() ? QStringLiteral("(nothing)") : section.lines.join(u'\n');
        // An empty section can have a count too: no lines and 3 omitted give "(nothing)" and then
        // "(+3 more not listed)".
        if (section.omitted >= 1)
            block += QStringLiteral("\n(+") + QString::number(section.omitted) + QStringLiteral(" more not listed)");
        blocks.append(block);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

bool FactPack::isEmpty() const
{
    // True as well for a pack with no sections, since all_of holds on an empty list.
    return std::all_of(sections.cbegin(), sections.cend(), [](const Section& section) { return section.lines.isEmpty(); });
}

} // namespace quillmar
