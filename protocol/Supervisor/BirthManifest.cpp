/*
 * Turns a birth manifest into one JSON object and back: `encode` writes nine members and `decode`
 * requires the same nine names, so a name changed on one side alone makes decoding fail.
 */
#include "protocol/Supervisor/BirthManifest.h"

namespace quillmar {

void BirthManifest::encode(JsonObjectWriter& out) const
{
    out.write(u"supervisorIdentity", supervisorIdentity);
    out.write(u"workerRelayIdentity", workerRelayIdentity);
    out.write(u"relayURL", relayURL);
    out.write(u"supervisorContainer", supervisorContainer);
    out.write(u"workerContainer", workerContainer);
    out.write(u"workerImage", workerImage);
    out.write(u"workerEnvironment", workerEnvironment);
    out.write(u"contextHashes", contextHashes);
    out.write(u"contextVersions", contextVersions);
}

BirthManifest BirthManifest::decode(const JsonObjectReader& in)
{
    using Map = QMap<QString, QString>;
    // The braces fill the fields by position, in the order the struct declares them. Six of them
    // are texts, so two swapped reads would still compile and put values in the wrong fields.
    return BirthManifest{in.required<QString>(u"supervisorIdentity"), in.required<QString>(u"workerRelayIdentity"),
                         in.required<QString>(u"relayURL"),           in.required<QString>(u"supervisorContainer"),
                         in.required<QString>(u"workerContainer"),    in.required<QString>(u"workerImage"),
                         in.required<Map>(u"workerEnvironment"),      in.required<Map>(u"contextHashes"),
                         in.required<Map>(u"contextVersions")};
}

} // namespace quillmar
