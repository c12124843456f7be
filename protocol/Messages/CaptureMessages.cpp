/*
 * Reads and writes the capture records member by member. Each decode first passes its reader
 * through message_keys::recognised, so that non-ASCII spellings of a member name are found as
 * well, and then takes each member as required or optional. The names in an encode and its decode
 * are separate literals and must be changed together. Beyond the types of the members, only the
 * two ingest addresses are checked here.
 */
#include "protocol/Messages/CaptureMessages.h"

#include "protocol/Messages/MessageKeys.h"

#include <QUrl>

namespace quillmar {

namespace {

QString absoluteURL(const JsonObjectReader& in, QStringView key)
{
    QString text = in.required<QString>(key);
    // StrictMode keeps Qt from repairing a malformed address, which would let it pass the test
    // below.
    const QUrl url(text, QUrl::StrictMode);
    // Both tests are needed: a relative reference can be valid in itself, while an empty text is
    // not valid.
    if (!url.isValid() || url.isRelative())
        in.failCorrupted(key, u"Invalid URL string " + text);
    return text;
}

} // namespace

void CaptureMediaBegin::encode(JsonObjectWriter& out) const
{
    out.write(u"transferID", transferID);
    out.write(u"filename", filename);
    out.write(u"totalBytes", totalBytes);
    out.write(u"contentType", contentType);
    out.write(u"provider", provider);
}

CaptureMediaBegin CaptureMediaBegin::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // The values go in by position, in the order the struct declares its members. Swapping
    // filename and provider, both plain strings, would still compile.
    return CaptureMediaBegin{in.required<QUuid>(u"transferID"), in.required<QString>(u"filename"),
                             in.required<qint64>(u"totalBytes"), in.optional<QString>(u"contentType"),
                             in.required<QString>(u"provider")};
}

void CaptureSessionStart::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"solutionID", solutionID);
    out.write(u"provider", provider);
    out.write(u"device", device);
    out.write(u"capabilities", capabilities);
    out.write(u"workSessionID", workSessionID);
    out.write(u"jobID", jobID);
    out.write(u"runtimePreference", runtimePreference);
}

CaptureSessionStart CaptureSessionStart::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // Filled by name, as solutionID, device and jobID share one type and a mix-up by position
    // would go unnoticed.
    CaptureSessionStart s;
    s.sessionID = in.required<QUuid>(u"sessionID");
    s.solutionID = in.optional<QString>(u"solutionID");
    s.provider = in.required<QString>(u"provider");
    s.device = in.optional<QString>(u"device");
    s.capabilities = in.required<QStringList>(u"capabilities");
    s.workSessionID = in.optional<WorkSessionID>(u"workSessionID");
    s.jobID = in.optional<QString>(u"jobID");
    s.runtimePreference = in.optional<RuntimePreference>(u"runtimePreference");
    return s;
}

void CaptureFrame::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"seq", seq);
    out.write(u"data", data);
    out.write(u"capturedAt", capturedAt);
}

CaptureFrame CaptureFrame::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // Gaps or repeats in seq and the content of data are not looked at here.
    return CaptureFrame{in.required<QUuid>(u"sessionID"), in.required<quint64>(u"seq"), in.required<QByteArray>(u"data"),
                        in.required<Date>(u"capturedAt")};
}

void CaptureGuidance::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"title", title);
    out.write(u"detail", detail);
    out.write(u"iconName", iconName);
    out.write(u"speak", speak);
    out.write(u"action", action);
}

CaptureGuidance CaptureGuidance::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    // speak and action must be present; their defaults in the struct serve only records built in
    // code.
    return CaptureGuidance{in.required<QUuid>(u"sessionID"), in.required<QString>(u"title"),
                           in.optional<QString>(u"detail"),  in.optional<QString>(u"iconName"),
                           in.required<bool>(u"speak"),      in.required<Action>(u"action")};
}

void CaptureIngest::encode(JsonObjectWriter& out) const
{
    // Addresses are written unchecked, so code that fills a record itself must supply absolute
    // URLs for decode to accept it.
    out.write(u"sessionID", sessionID);
    out.write(u"whip", whip);
    out.write(u"rtmp", rtmp);
}

CaptureIngest CaptureIngest::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    CaptureIngest ingest;
    ingest.sessionID = in.required<QUuid>(u"sessionID");
    // Both addresses are required, the fallback included; which scheme each uses is not tested.
    ingest.whip = absoluteURL(in, u"whip");
    ingest.rtmp = absoluteURL(in, u"rtmp");
    return ingest;
}

} // namespace quillmar
