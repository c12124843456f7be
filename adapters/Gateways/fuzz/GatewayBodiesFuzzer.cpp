// libFuzzer over the readers of the gateways' request bodies. The first byte picks the route;
// the rest is the body. A reader must never crash, and what reaches an approval card must be
// free of control characters and bidirectional overrides.

#include "adapters/Gateways/BridgeApprovalGateway.h"
#include "adapters/Gateways/HookPayloads.h"

#include <QByteArrayView>

#include <cstdint>
#include <cstdlib>

using namespace quillmar;
using namespace quillmar::gateways;

namespace {

void requireCardText(const QString& text)
{
    if (HookGateway::cardText(text) != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView body(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    const BridgeApprovalGateway::WorkerResolver resolver = [](const QString&) { return std::optional<WorkerID>(); };
    switch (data[0] % 3) {
    case 0:
        if (const auto query = BridgeApprovalGateway::toolCallQuery(body)) {
            const BridgeToolCall call =
                BridgeApprovalGateway::toolCall(*query, QUuid(), resolver, Date::fromUnixSeconds(0));
            requireCardText(call.request.title);
            requireCardText(call.request.detail);
        }
        break;
    case 1:
        (void)BridgeApprovalGateway::notice(body, resolver);
        break;
    default: {
        // The tag gateway's hook, stop and command bodies are all read from one object.
        const auto read = HookGateway::jsonObject(body);
        if (!read)
            return 0;
        const QJsonObject& payload = *read;
        using namespace HookPayload;
        requireCardText(hookTitle(payload));
        requireCardText(hookDetailText(payload));
        requireCardText(hookProjectName(payload.value(QStringLiteral("cwd")).toString()));
        (void)hookRiskLevel(payload);
        (void)hookPolicyInput(payload);
        (void)hookToolID(payload);
        break;
    }
    }
    return 0;
}
