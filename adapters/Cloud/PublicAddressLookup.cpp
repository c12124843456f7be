#include "adapters/Cloud/PublicAddressLookup.h"

#include "QuillmarCore/Reachability/IPv4CIDR.h"

namespace quillmar::cloud {

namespace {

[[nodiscard]] QCoro::Task<PerformedReply> performWithClient(http::HttpClientRequest request)
{
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    PerformedReply reply;
    reply.status = response.status();
    if (reply.status >= 200 && reply.status <= 299)
        reply.body = co_await response.readAll(PublicAddressLookup::kBodyCap);
    co_return reply;
}

} // namespace

QCoro::Task<std::optional<QString>> PublicAddressLookup::currentIPv4() const
{
    http::HttpClientRequest request;
    request.method = "GET";
    request.url = endpoint;
    // Always fetched afresh: a cached answer may name an address this computer left.
    request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
    request.transferTimeout = timeout;
    PerformedReply reply;
    try {
        // Not a conditional expression: GCC mishandles co_await in its branches.
        if (performer)
            reply = co_await performer(std::move(request));
        else
            reply = co_await performWithClient(std::move(request));
    } catch (...) {
        // Whatever went wrong, the caller decides what no address means.
        co_return std::nullopt;
    }
    if (reply.status < 200 || reply.status > 299)
        co_return std::nullopt;
    const QString text = QString::fromUtf8(reply.body.left(kBodyCap)).trimmed();
    if (!reachability::IPv4CIDR::value(text))
        co_return std::nullopt;
    co_return text;
}

} // namespace quillmar::cloud
