#pragma once
// What quillmar-notify sends: the command line and the pane's environment turned into one
// terminal-signal post, and the reply read back. Plain C++ without Qt: the client is copied
// into every worker terminal's search path and must start fast and alone.
//
// The post goes only to 127.0.0.1, whatever the address variable says, and the bearer token
// is read only from the environment: a command line is visible to every user of the machine.

#include <optional>
#include <string>
#include <vector>

namespace quillmar::notify {

// The text as a JSON string literal, quotes included: \t \n \r \" \\ as short escapes, other
// bytes below 0x20 as \u00xx, everything else unchanged (the companion's own rule for hand-built
// JSON lines). Malformed UTF-8 becomes U+FFFD, so the body is always valid JSON.
[[nodiscard]] std::string jsonStringLiteral(const std::string& text);

// The four variables of a pane, as the companion sets them.
struct NotifyEnvironment {
    std::optional<std::string> url;
    std::optional<std::string> token;
    std::optional<std::string> worker;
    std::optional<std::string> session;
};

// Where a post goes: the port and path of "http://127.0.0.1:<port><path>".
struct Endpoint {
    unsigned short port = 0;
    std::string path;
};

// The endpoint of the address variable; none unless it is plain http to 127.0.0.1 with a port.
[[nodiscard]] std::optional<Endpoint> loopbackEndpoint(const std::string& url);

// The JSON body for the arguments after the program name, or the reason they are not a
// request ("usage: …"). `currentFolder` stands in for a `cwd` without a path.
struct Body {
    std::optional<std::string> json;
    std::string problem;
};
[[nodiscard]] Body requestBody(const std::vector<std::string>& arguments, const NotifyEnvironment& environment,
                               const std::string& currentFolder);

// The HTTP request bytes for one post.
[[nodiscard]] std::string httpRequest(const Endpoint& endpoint, const std::string& token, const std::string& body);

// A reply as read: its status, and the "error" text of its JSON body when it has one.
struct Reply {
    int status = 0;
    std::optional<std::string> error;
};
// None while the bytes are not a whole reply yet (or never will be).
[[nodiscard]] std::optional<Reply> parseReply(const std::string& bytes, bool ended);

} // namespace quillmar::notify
