#pragma once
// How the egress proxy turns a requested host name into the addresses it vets: the system's
// resolver (getaddrinfo, any family, stream sockets, each answer as numeric text), or one a
// test or a bench puts in its place.
//
// Thread: `resolve` blocks and is called on the proxy's resolver pool, several at a time.

#include <QString>
#include <QStringList>

#include <memory>

namespace quillmar::egressproxy {

class EgressResolver {
public:
    virtual ~EgressResolver() = default;
    // The host's addresses as numeric texts in the resolver's order; empty when it has none
    // or fails. The proxy drops empty texts and repeats itself.
    [[nodiscard]] virtual QStringList resolve(const QString& host) = 0;

    [[nodiscard]] static std::shared_ptr<EgressResolver> system();
};

} // namespace quillmar::egressproxy
