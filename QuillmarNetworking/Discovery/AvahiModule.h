#pragma once
// What the Avahi module offers the program: the Avahi client library's calls the advertiser
// and the browser make, in a shared library (libquillmar-avahi.so) that links the client
// library and with it libdbus and what that loads (libsystemd, libgcrypt, lz4, …), so that
// the program's own start maps none of them before it first advertises or browses. The
// program includes Avahi's headers for their types only.
//
// The calls are Avahi's own, taken as they are; any thread, as Avahi allows.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <QString>

namespace quillmar::discovery {

inline constexpr const char* kAvahiModuleFile = "libquillmar-avahi.so";

// Each member is the Avahi function of the same name with "avahi_" in front.
struct AvahiCalls {
    static constexpr int interfaceVersion = 1;
    decltype(&avahi_address_snprint) address_snprint = nullptr;
    decltype(&avahi_alternative_service_name) alternative_service_name = nullptr;
    decltype(&avahi_client_errno) client_errno = nullptr;
    decltype(&avahi_client_free) client_free = nullptr;
    decltype(&avahi_client_get_state) client_get_state = nullptr;
    decltype(&avahi_client_new) client_new = nullptr;
    decltype(&avahi_entry_group_add_service_strlst) entry_group_add_service_strlst = nullptr;
    decltype(&avahi_entry_group_commit) entry_group_commit = nullptr;
    decltype(&avahi_entry_group_is_empty) entry_group_is_empty = nullptr;
    decltype(&avahi_entry_group_new) entry_group_new = nullptr;
    decltype(&avahi_entry_group_reset) entry_group_reset = nullptr;
    decltype(&avahi_entry_group_update_service_txt_strlst) entry_group_update_service_txt_strlst = nullptr;
    decltype(&avahi_free) free = nullptr;
    decltype(&avahi_service_browser_free) service_browser_free = nullptr;
    decltype(&avahi_service_browser_new) service_browser_new = nullptr;
    decltype(&avahi_service_resolver_free) service_resolver_free = nullptr;
    decltype(&avahi_service_resolver_new) service_resolver_new = nullptr;
    decltype(&avahi_strerror) strerror = nullptr;
    decltype(&avahi_string_list_add_pair_arbitrary) string_list_add_pair_arbitrary = nullptr;
    decltype(&avahi_string_list_free) string_list_free = nullptr;
    decltype(&avahi_string_list_get_next) string_list_get_next = nullptr;
    decltype(&avahi_string_list_get_pair) string_list_get_pair = nullptr;
};

// The module's calls, loaded at the first call and kept; none, with `error` set when given,
// when the module cannot be loaded (the advert and the browse then act as without a daemon).
// Any thread: the program's start loads it on a thread of its own beside the start.
[[nodiscard]] const AvahiCalls* avahiCalls(QString* error = nullptr);

} // namespace quillmar::discovery
