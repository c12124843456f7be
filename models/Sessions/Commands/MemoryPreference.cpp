/*
 * Reads a case's memory setting out of its metadata and supplies the English label and description
 * for each choice, with `both` as the answer for whatever the metadata does not state exactly.
 */
#include "models/Sessions/Commands/MemoryPreference.h"

namespace quillmar {

MemoryPreference memoryPreferenceFrom(const std::optional<StringMap>& metadata)
{
    if (!metadata)
        return kDefaultMemoryPreference;
    const auto entry = metadata->constFind(kMemoryPreferenceMetadataKey);
    if (entry == metadata->constEnd())
        return kDefaultMemoryPreference;
    // "session" gives `session`; a text that matches no raw value gives no enum value, so
    // `value_or` turns it into `both` instead of reporting an error.
    return enumFromRawValue<MemoryPreference>(entry.value()).value_or(kDefaultMemoryPreference);
}

QString title(MemoryPreference preference)
{
    switch (preference) {
    case MemoryPreference::off:
        return QStringLiteral("Don't remember");
    case MemoryPreference::session:
        return QStringLiteral("This case only");
    case MemoryPreference::solution:
        return QStringLiteral("This kind of job");
    case MemoryPreference::both:
        // `both` leaves the switch and shares the final return with a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("Both");
}

QString detail(MemoryPreference preference)
{
    switch (preference) {
    case MemoryPreference::off:
        return QStringLiteral("Nothing from this case is recorded, and workers start with no notes.");
    case MemoryPreference::session:
        return QStringLiteral("Notes stay with this case and never reach other work.");
    case MemoryPreference::solution:
        return QStringLiteral("Notes are reusable by every case of this kind.");
    case MemoryPreference::both:
        break;
    }
    return QStringLiteral("Reusable notes plus notes about this case; new notes go to this case.");
}

} // namespace quillmar
