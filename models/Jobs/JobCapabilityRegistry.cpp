/*
 * Holds the capability entries in a list built from literals and indexes the same entries by id in
 * a hash. A lookup goes from the id to the hash; an id that is not there gets an entry put
 * together from the id itself, so the display code always has something to show.
 */
#include "models/Jobs/JobCapabilityRegistry.h"


namespace quillmar {


const QList<JobCapabilityInfo>& JobCapabilityRegistry::all()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the returned reference stays valid until the program ends.
    static const QList<JobCapabilityInfo> entries = [] {
        using C = JobCapabilityInfo::Category;
        // Copies the literal views into owned strings. The connector is left out for capabilities
        // that need no outside service.
        const auto entry = [](QStringView id, QStringView label, QStringView symbol, C category,
                              std::optional<QStringView> connector = std::nullopt) {
            return JobCapabilityInfo{id.toString(), label.toString(), symbol.toString(), category,
                                     connector ? std::optional<QString>(connector->toString()) : std::nullopt};
        };
        return QList<JobCapabilityInfo>{
            entry(u"reasoning.general", u"General reasoning", u"brain", C::reasoning),
            entry(u"vision.semantic", u"Semantic vision", u"eye", C::vision),
            entry(u"email.send", u"Send email", u"envelope", C::action, QStringView(u"resend")),
            entry(u"sms.send", u"Send texts", u"message", C::action, QStringView(u"twilio")),
            entry(u"crm.update", u"Update CRM", u"tablecells", C::action, QStringView(u"airtable")),
            entry(u"image.generate", u"Generate images", u"photo.badge.plus", C::media),
            entry(u"doc.extract", u"Extract documents", u"doc.viewfinder", C::knowledge),
            entry(u"web.research", u"Web research", u"magnifyingglass", C::knowledge),
            entry(u"math.formalize", u"Formal proof (Lean)", u"checkmark.seal", C::reasoning),
            entry(u"math.symbolic", u"Symbolic computation", u"x.squareroot", C::reasoning),
            entry(u"math.typeset", u"Typeset (LaTeX)", u"doc.richtext", C::media),
            entry(u"document.pdf", u"Read PDFs", u"doc.text.magnifyingglass", C::knowledge),
        };
    }();
    return entries;
}

const QHash<QString, JobCapabilityInfo>& JobCapabilityRegistry::byID()
{
    // Built from all(), so a new entry is added in the list alone. Ids must be unique there:
    // insert replaces, so the later of two equal ids would win here while the list showed both.
    static const QHash<QString, JobCapabilityInfo> index = [] {
        QHash<QString, JobCapabilityInfo> out;
        for (const JobCapabilityInfo& info : all())
            out.insert(info.id, info);
        return out;
    }();
    return index;
}

std::optional<JobCapabilityInfo> JobCapabilityRegistry::known(const QString& id)
{
    const auto& index = byID();
    const auto it = index.constFind(id);
    if (it == index.constEnd())
        return std::nullopt;
    // Hands out a copy, which the caller may change without touching the table.
    return *it;
}

JobCapabilityInfo JobCapabilityRegistry::info(const QString& id)
{
    if (auto entry = known(id))
        return *entry;
    // Empty parts are skipped, so ".media.x" still has the family media. An id without any part,
    // such as "" or "..", serves as its own family.
    const QStringList pieces = id.split(u'.', Qt::SkipEmptyParts);
    const QString family = pieces.isEmpty() ? id : pieces.first();
    // The family counts only if it is spelled as a category: "vision.other" becomes vision, while
    // "email.other" falls back to reasoning, although email.send itself is listed as an action.
    const auto category = enumFromRawValue<JobCapabilityInfo::Category>(family);
    return JobCapabilityInfo{id, id, QStringLiteral("puzzlepiece"), category.value_or(JobCapabilityInfo::Category::reasoning),
                             std::nullopt};
}

} // namespace quillmar
