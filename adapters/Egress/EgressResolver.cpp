/*
 * Looks a host up with getaddrinfo and turns each answer into numeric text in list order. The
 * implementation keeps no state, so one shared instance serves every caller.
 */
#include "adapters/Egress/EgressResolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace quillmar::egressproxy {
namespace {

class SystemEgressResolver final : public EgressResolver {
public:
    QStringList resolve(const QString& host) override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo may list the same address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
            return {};
        QStringList addresses;
        for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
            char text[1025] = {};
            // An entry that cannot be put into text is skipped, so the result can be empty even
            // after a successful lookup.
            if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                addresses.append(QString::fromLatin1(text));
        }
        freeaddrinfo(found);
        return addresses;
    }
};

} // namespace

std::shared_ptr<EgressResolver> EgressResolver::system()
{
    static const std::shared_ptr<EgressResolver> resolver = std::make_shared<SystemEgressResolver>();
    return resolver;
}

} // namespace quillmar::egressproxy
