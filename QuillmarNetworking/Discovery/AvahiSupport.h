#pragma once
// What the advertiser and the browser share about the Avahi client library: the log
// category, TXT records to and from Avahi's string lists, and the client's error text.

#include "QuillmarNetworking/Discovery/DiscoveryRecords.h"

#include "models/Foundation/Logging.h"

#include <avahi-client/client.h>
#include <avahi-common/strlst.h>

#include <optional>

namespace quillmar::discovery {

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcDiscovery)

// A new string list with the record's entries in their order; the caller frees it.
[[nodiscard]] AvahiStringList* toStringList(const TXTRecord& txt);
// The entries of a received TXT record; none for no record or the empty one.
[[nodiscard]] std::optional<TXTRecord> fromStringList(AvahiStringList* list);
[[nodiscard]] QString avahiErrorText(int error);

} // namespace quillmar::discovery
