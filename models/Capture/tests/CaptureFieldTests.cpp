// Every member of the capture records counts for equality, hashing and the JSON form.

#include "models/Capture/CaptureRoute.h"
#include "models/Capture/DocumentSchema.h"
#include "models/Capture/OutboxDocument.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(CaptureFields, SchemasAndRoutes)
{
    // The samples passed to the check must differ from what an entry assigns, or that entry would
    // prove nothing. Here "invoice@2" becomes "receipt@2", which keeps the number after the @, so
    // the id is tested apart from the version.
    checkFieldChanges<DocumentSchema>(DocumentSchema(q("invoice@2"), q("Invoice"), q("Bills"), q("{\"type\":\"object\"}")), {
        {"id", [](DocumentSchema& s) { s.id = q("receipt@2"); }},
        {"name", [](DocumentSchema& s) { s.name = q("Bill"); }},
        {"blurb", [](DocumentSchema& s) { s.blurb = q("Receipts"); }},
        {"jsonSchema", [](DocumentSchema& s) { s.jsonSchema = q("{}"); }},
        // The version follows from the id, so the two change together.
        {"version", [](DocumentSchema& s) { s = DocumentSchema(q("invoice@3"), s.name, s.blurb, s.jsonSchema); }},
    });

    // The two flags are left at their default of false, so setting them to true is a change. The
    // path fragment goes from "/pull/" once to no value and once to an empty string, which are
    // separate states.
    checkFieldChanges<CaptureRoute>(CaptureRoute(q("gh"), q("github.com"), q("/pull/"), q("dev/review"), {q("dev/triage")}), {
        {"id", [](CaptureRoute& r) { r.id = q("gh-pulls"); }},
        {"host", [](CaptureRoute& r) { r.host = q("gitlab.com"); }},
        {"pathContains", [](CaptureRoute& r) { r.pathContains = std::nullopt; }},
        {"job", [](CaptureRoute& r) { r.job = q("dev/merge"); }},
        {"also", [](CaptureRoute& r) { r.also.append(q("dev/docs")); }},
        {"fallback", [](CaptureRoute& r) { r.fallback = true; }},
        {"needsWords", [](CaptureRoute& r) { r.needsWords = true; }},
        {"an empty path fragment rather than none", [](CaptureRoute& r) { r.pathContains = QString(); }},
    });
}

TEST(CaptureFields, OutboxDocuments)
{
    // The worker is left unset, so its entry adds a second owner to a record that a session
    // already owns. id() would read the same before and after that change, so equality has to look
    // at the field itself.
    OutboxDocument sample;
    sample.sessionID = WorkSessionID(sampleUuid(1));
    sample.filename = q("report.pdf");
    sample.byteSize = 2048;
    sample.modifiedAt = sampleDate();
    checkFieldChanges<OutboxDocument>(sample, {
        {"sessionID", [](OutboxDocument& d) { d.sessionID = std::nullopt; }},
        {"workerID", [](OutboxDocument& d) { d.workerID = WorkerID(sampleUuid(2)); }},
        {"filename", [](OutboxDocument& d) { d.filename = q("report.docx"); }},
        {"byteSize", [](OutboxDocument& d) { d.byteSize = 2049; }},
        {"modifiedAt", [](OutboxDocument& d) { d.modifiedAt = sampleDate(1); }},
    });
}

} // namespace
