#include "QuillmarNetworking/Discovery/AvahiSupport.h"

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <algorithm>

namespace quillmar::discovery {

QUILLMAR_LOGGING_CATEGORY(lcDiscovery, QUILLMAR_LOG_NETWORKING, "discovery")

AvahiStringList* toStringList(const TXTRecord& txt)
{
    // Avahi puts each added entry in front of the list, and writes the list front first.
    AvahiStringList* list = nullptr;
    for (auto entry = txt.crbegin(); entry != txt.crend(); ++entry) {
        const QByteArray key = entry->first.toUtf8();
        list = avahi_string_list_add_pair_arbitrary(list, key.constData(),
                                                    reinterpret_cast<const uint8_t*>(entry->second.constData()),
                                                    size_t(entry->second.size()));
    }
    return list;
}

std::optional<TXTRecord> fromStringList(AvahiStringList* list)
{
    TXTRecord txt;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        txt.append({QString::fromUtf8(key), value ? QByteArray(value, qsizetype(size)) : QByteArray()});
        avahi_free(key);
        avahi_free(value);
    }
    // The list arrives in the reverse of the order on the wire.
    std::reverse(txt.begin(), txt.end());
    // An advert without a TXT record carries the empty one: a single empty string.
    txt.removeIf([](const auto& entry) { return entry.first.isEmpty(); });
    if (txt.isEmpty())
        return std::nullopt;
    return txt;
}

QString avahiErrorText(int error)
{
    return QString::fromUtf8(avahi_strerror(error));
}

} // namespace quillmar::discovery
