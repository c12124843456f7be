// quillmar-notify: sends one terminal signal from a worker's terminal to the companion.
//
//   quillmar-notify notify TITLE [BODY]
//   quillmar-notify progress STATE [PERCENT]
//   quillmar-notify cwd [PATH]
//
// The address, token, worker and terminal come from the environment the companion gives
// every pane. Exit 0 once the companion answered 200; else 1, with the reason on standard
// error. The whole exchange takes at most five seconds.

#include "NotifyRequest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// One budget for connecting, sending and receiving together: exchange turns it into a single
// deadline at its start, so a slow connect leaves less time for the reply. The steady clock keeps
// a change of the system time from moving that deadline.
constexpr std::chrono::seconds kLimit{5};

// Keeps an unset variable (none) apart from one set to an empty text. For the address and the
// token main refuses both cases alike.
std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// Returns the exit code, so that main can print the reason and leave in one statement.
int fail(const std::string& why)
{
    std::fprintf(stderr, "quillmar-notify: %s\n", why.c_str());
    return 1;
}

// Milliseconds left before the deadline, at least 0.
int remaining(Clock::time_point deadline)
{
    // The clamp matters because poll takes a negative timeout as "wait forever". The cast cuts
    // fractions off: with 0.6 ms left the result is 0, and poll then only looks and returns at
    // once.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True means that the next socket call will not block, which includes an error or a hang-up on the
// socket; that next call then finds the cause. False means that the time ran out or poll itself
// failed.
bool waitFor(int socket, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd watched{socket, events, 0};
        // The time left is computed anew on each turn, so signals that interrupt the wait cannot
        // stretch it past the deadline.
        const int ready = ::poll(&watched, 1, remaining(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// The reply's bytes, or the reason there is none.
std::optional<std::string> exchange(const quillmar::notify::Endpoint& endpoint, const std::string& request,
                                    std::string& problem)
{
    const Clock::time_point deadline = Clock::now() + kLimit;
    // Non-blocking, so that connect, send and recv return at once and all waiting happens in
    // waitFor, where the deadline holds.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        problem = std::string("no socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Closes the descriptor on every return path below, success included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{socket};

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a non-blocking socket EINPROGRESS is the normal answer and means that the connection is
    // still being made; other errors are final.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            problem = std::string("the companion cannot be reached: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (!waitFor(socket, POLLOUT, deadline)) {
            problem = "the companion did not answer within 5 s";
            return std::nullopt;
        }
        // Writable only says that the attempt is over, not that it worked; SO_ERROR holds the
        // result. If getsockopt itself fails, error is still 0 and the message falls back to
        // errno.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            problem = std::string("the companion cannot be reached: ") + std::strerror(error ? error : errno);
            return std::nullopt;
        }
    }

    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the request, so sent marks where the next turn goes on.
        // MSG_NOSIGNAL turns a connection closed by the peer into an error code; without it
        // SIGPIPE would end the process before a reason is printed.
        const ssize_t written = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(socket, POLLOUT, deadline))
            continue;
        // A failed wait and a real send error both end up here; the time left tells which message
        // fits.
        problem = remaining(deadline) == 0 ? "the companion did not answer within 5 s" : "the request could not be sent";
        return std::nullopt;
    }

    std::string reply;
    char buffer[4096];
    for (;;) {
        // Asked before each wait, so a whole reply ends the loop at once, even when the companion
        // keeps the connection open.
        if (quillmar::notify::parseReply(reply, false))
            return reply;
        if (!waitFor(socket, POLLIN, deadline)) {
            problem = "the companion did not answer within 5 s";
            return std::nullopt;
        }
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got > 0) {
            reply.append(buffer, static_cast<std::size_t>(got));
            // A reply is a few hundred bytes; more is not the companion.
            if (reply.size() > 65536) {
                problem = "the reply is too large";
                return std::nullopt;
            }
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // The peer closed the connection or the read failed. What has arrived is handed over as it
        // is, and main's parse with ended set to true decides whether it is a reply.
        return reply;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    quillmar::notify::NotifyEnvironment environment{variable("QUILLMAR_NOTIFY_URL"), variable("QUILLMAR_NOTIFY_TOKEN"),
                                                    variable("QUILLMAR_WORKER_ID"), variable("QUILLMAR_SESSION_ID")};
    std::string folder;
    // With a null buffer getcwd allocates the text itself, so it must be freed here. When it
    // fails, folder stays empty.
    if (char* here = ::getcwd(nullptr, 0)) {
        folder = here;
        std::free(here);
    }
    // Built before the address and token are checked, so a mistake on the command line is reported
    // first, even outside a pane.
    const quillmar::notify::Body body = quillmar::notify::requestBody(arguments, environment, folder);
    if (!body.json)
        return fail(body.problem);
    if (!environment.url || environment.url->empty())
        return fail("QUILLMAR_NOTIFY_URL is not set; run this in a worker's terminal");
    const std::optional<quillmar::notify::Endpoint> endpoint = quillmar::notify::loopbackEndpoint(*environment.url);
    if (!endpoint)
        return fail("QUILLMAR_NOTIFY_URL is not an http address on 127.0.0.1");
    if (!environment.token || environment.token->empty())
        return fail("QUILLMAR_NOTIFY_TOKEN is not set; run this in a worker's terminal");

    std::string problem;
    const std::optional<std::string> bytes =
        exchange(*endpoint, quillmar::notify::httpRequest(*endpoint, *environment.token, *body.json), problem);
    if (!bytes)
        return fail(problem);
    const std::optional<quillmar::notify::Reply> reply = quillmar::notify::parseReply(*bytes, true);
    if (!reply)
        return fail("the companion's reply could not be read");
    if (reply->status == 200)
        return 0;
    // A 401 whose body has the error "unauthorized" prints that text; without an error text it
    // prints "the companion answered 401".
    return fail(reply->error ? *reply->error : "the companion answered " + std::to_string(reply->status));
}
