#include "QuillmarNetworking/Transport/BonjourDiscovery.h"

#include "QuillmarNetworking/Discovery/ServiceBrowser.h"

#include <memory>
#include <optional>

namespace quillmar::transport::BonjourDiscovery {

namespace {

Endpoint endpointOf(const discovery::DiscoveredService& service)
{
    std::optional<QuillmarService::TXTRecord> txt;
    if (service.txt) {
        txt.emplace();
        for (const auto& [key, value] : *service.txt)
            txt->insert(key, value);
    }
    auto [quicPort, spkiHash] = QuillmarService::decodeTXT(txt);
    return {service.name, {service.name, service.type, service.domain, service.interfaceIndex}, quicPort,
            std::move(spkiHash)};
}

// One browse feeding one stream; it lives until the consumer lets go of the stream.
class Browse : public QObject {
public:
    explicit Browse(async::StreamWriter<QList<Endpoint>> writer)
        : m_writer(std::move(writer))
    {
        m_browser.emplace(QString::fromLatin1(QuillmarService::kServiceType), QString::fromLatin1(QuillmarService::kBrowseDomain));
        connect(&*m_browser, &discovery::ServiceBrowser::servicesChanged, this, [this](const auto& services) {
            QList<Endpoint> endpoints;
            for (const discovery::DiscoveredService& service : services)
                endpoints.append(endpointOf(service));
            m_writer.yield(std::move(endpoints));
        });
        connect(&*m_browser, &discovery::ServiceBrowser::failed, this, [this] { m_writer.finish(); });
        // The consumer may let go from any thread; the browse ends on this one at once, and
        // this object once the event loop has it.
        m_cancelled = m_writer.token().onCancelled([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_browser.reset();
                    deleteLater();
                },
                Qt::QueuedConnection);
        });
    }

private:
    async::StreamWriter<QList<Endpoint>> m_writer;
    std::optional<discovery::ServiceBrowser> m_browser;
    async::CancellationRegistration m_cancelled;
};

} // namespace

async::Stream<QList<Endpoint>> browse()
{
    auto [stream, writer] = async::Stream<QList<Endpoint>>::make();
    new Browse(std::move(writer));
    return std::move(stream);
}

} // namespace quillmar::transport::BonjourDiscovery
