// The Avahi module (libquillmar-avahi.so): the Avahi client library's calls.

#include "QuillmarNetworking/Discovery/AvahiModule.h"

#include "models/Foundation/LoadedModule.h"

namespace quillmar::discovery {

namespace {

// Fills the table the program calls Avahi through. The members start as null in `AvahiCalls`, so
// one added there needs its line here too, or the program would call through a null pointer.
struct AvahiClientCalls final : AvahiCalls {
    AvahiClientCalls()
    {
        address_snprint = &avahi_address_snprint;
        alternative_service_name = &avahi_alternative_service_name;
        client_errno = &avahi_client_errno;
        client_free = &avahi_client_free;
        client_get_state = &avahi_client_get_state;
        client_new = &avahi_client_new;
        entry_group_add_service_strlst = &avahi_entry_group_add_service_strlst;
        entry_group_commit = &avahi_entry_group_commit;
        entry_group_is_empty = &avahi_entry_group_is_empty;
        entry_group_new = &avahi_entry_group_new;
        entry_group_reset = &avahi_entry_group_reset;
        entry_group_update_service_txt_strlst = &avahi_entry_group_update_service_txt_strlst;
        // Strings Avahi allocates, such as an alternative service name or the key and value of a
        // pair, go back through this call and not through C's own.
        free = &avahi_free;
        service_browser_free = &avahi_service_browser_free;
        service_browser_new = &avahi_service_browser_new;
        service_resolver_free = &avahi_service_resolver_free;
        service_resolver_new = &avahi_service_resolver_new;
        strerror = &avahi_strerror;
        string_list_add_pair_arbitrary = &avahi_string_list_add_pair_arbitrary;
        string_list_free = &avahi_string_list_free;
        string_list_get_next = &avahi_string_list_get_next;
        string_list_get_pair = &avahi_string_list_get_pair;
    }
};

} // namespace

} // namespace quillmar::discovery

// The first name must match the one `avahiCalls()` passes to `loadModule`, which looks the module
// up by it.
QUILLMAR_MODULE_ENTRY(quillmar_avahi_module, quillmar::discovery::AvahiCalls, quillmar::discovery::AvahiClientCalls)
