#include "QuillmarNetworking/Discovery/AvahiSupport.h"

#include "QuillmarNetworking/Discovery/AvahiModule.h"

#include "models/Foundation/LoadedModule.h"

#include <algorithm>

namespace quillmar::discovery {

QUILLMAR_LOGGING_CATEGORY(lcDiscovery, QUILLMAR_LOG_NETWORKING, "discovery")

AvahiStringList* toStringList(const TXTRecord& txt)
{
    // Avahi puts each added entry in front of the list, and writes the list front first.
    AvahiStringList* list = nullptr;
    for (auto entry = txt.crbegin(); entry != txt.crend(); ++entry) {
        const QByteArray key = entry->first.toUtf8();
        list = avahiCalls()->string_list_add_pair_arbitrary(list, key.constData(),
                                                    reinterpret_cast<const uint8_t*>(entry->second.constData()),
                                                    size_t(entry->second.size()));
    }
    return list;
}

std::optional<TXTRecord> fromStringList(AvahiStringList* list)
{
    TXTRecord txt;
    for (AvahiStringList* item = list; item; item = avahiCalls()->string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahiCalls()->string_list_get_pair(item, &key, &value, &size) != 0)
            continue;
        txt.append({QString::fromUtf8(key), value ? QByteArray(value, qsizetype(size)) : QByteArray()});
        avahiCalls()->free(key);
        avahiCalls()->free(value);
    }
    // The list arrives in the reverse of the order on the wire.
    std::reverse(txt.begin(), txt.end());
    // An advert without a TXT record carries the empty one: a single empty string.
    txt.removeIf([](const auto& entry) { return entry.first.isEmpty(); });
    if (txt.isEmpty())
        return std::nullopt;
    return txt;
}

const AvahiCalls* avahiCalls(QString* error)
{
    // Loaded once; a module that could not be loaded is not tried again.
    static const struct Loaded {
        const AvahiCalls* calls = nullptr;
        QString error;
        Loaded()
        {
            calls = modules::loadModule<AvahiCalls>(QString::fromLatin1(kAvahiModuleFile), "quillmar_avahi_module",
                                                    "DNS-SD adverts and browsing", &error);
        }
    } loaded;
    if (!loaded.calls && error)
        *error = loaded.error;
    return loaded.calls;
}

QString avahiErrorText(int error)
{
    return QString::fromUtf8(avahiCalls()->strerror(error));
}

} // namespace quillmar::discovery
