/*
 * Maps the login to and from a JSON object and trims host and user on request; the stored fields
 * stay as they arrived, so encoding keeps their surrounding white space.
 */
#include "models/Runtime/RemoteServerConfig.h"

#include "models/Coding/Text.h"

namespace quillmar {

QString RemoteServerConfig::trimmedHost() const
{
    return text::trimmed(host);
}

QString RemoteServerConfig::trimmedUser() const
{
    return text::trimmed(user);
}

void RemoteServerConfig::encode(JsonObjectWriter& out) const
{
    out.write(u"host", host);
    out.write(u"port", port);
    out.write(u"user", user);
    // The key goes out in full, which makes the encoded object as secret as the record.
    out.write(u"privateKey", privateKey);
}

RemoteServerConfig RemoteServerConfig::decode(const JsonObjectReader& in)
{
    RemoteServerConfig config;
    config.host = in.required<QString>(u"host");
    config.port = in.required<qint64>(u"port");
    config.user = in.required<QString>(u"user");
    config.privateKey = in.required<QString>(u"privateKey");
    return config;
}


} // namespace quillmar
