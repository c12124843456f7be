/*
 * Turns an argument list and an environment table, both passed in, into a finished configuration
 * or a single usage message. The list is cut at "--" first, then the options are walked in pairs,
 * and only afterwards is it checked that everything required is there. A malformed option is
 * therefore reported before a missing one. Seconds values go through readSeconds, and one it
 * refuses leaves the setting as it was.
 */
#include "bridge/BridgeConfig.h"

#include <QUrl>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <locale.h>

namespace quillmar::bridge {

namespace {

const QString kGatewayRequired =
    QStringLiteral("a gateway origin is required (--gateway or QUILLMAR_BRIDGE_GATEWAY)");

} // namespace

QString BridgeConfig::serverCommandString() const
{
    return QString::fromUtf8(serverArgv.join(' '));
}

std::optional<double> readSeconds(const QByteArray& value)
{
    if (value.isEmpty())
        return std::nullopt;
    // strtod skips leading white space by itself, so " 5" would pass the end check below.
    for (const char c : value) {
        if (std::isspace(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    // Made once and kept for the life of the process. In a locale with a decimal comma, plain
    // strtod would stop at the point in "2.5".
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", nullptr);
    const QByteArray text = value; // NUL-terminated copy
    char* end = nullptr;
    errno = 0;
    const double read = posix ? strtod_l(text.constData(), &end, posix) : std::strtod(text.constData(), &end);
    // "15s" stops at the "s", one byte before the end, and gives nothing instead of 15.
    if (end != text.constData() + text.size())
        return std::nullopt;
    return read;
}

std::variant<BridgeConfig, UsageError> readCommandLine(const QByteArrayList& arguments,
                                                       const BridgeEnvironment& environment)
{
    QByteArrayList options = arguments;
    BridgeConfig config;
    // The first "--" ends the options even where a value is due: "--provider -- server" reports a
    // missing value. A later "--" belongs to the server's arguments.
    const qsizetype separator = arguments.indexOf(QByteArrayLiteral("--"));
    if (separator >= 0) {
        options = arguments.mid(0, separator);
        config.serverArgv = arguments.mid(separator + 1);
    }

    std::optional<QByteArray> gateway;
    if (environment.contains(kGatewayVariable))
        gateway = environment.value(kGatewayVariable);
    std::optional<QByteArray> workerName;
    for (qsizetype i = 0; i < options.size(); ++i) {
        const QByteArray& option = options[i];
        const bool known = option == "--gateway" || option == "--worker-name" || option == "--provider"
                           || option == "--deadline" || option == "--heartbeat";
        if (!known)
            return UsageError{QStringLiteral("unknown argument ") + QString::fromUtf8(option)};
        if (i + 1 >= options.size())
            return UsageError{QStringLiteral("missing value for ") + QString::fromUtf8(option)};
        // Taken whatever it looks like, so an option name can be swallowed as a value.
        const QByteArray& value = options[++i];
        if (option == "--gateway") {
            gateway = value;
        } else if (option == "--worker-name") {
            workerName = value;
        } else if (option == "--provider") {
            config.provider = QString::fromUtf8(value);
        } else {
            // A value that does not read keeps the earlier setting, without a word.
            const auto seconds = readSeconds(value);
            if (seconds)
                (option == "--deadline" ? config.deadline : config.heartbeatInterval) = *seconds;
        }
    }

    // An empty --gateway has already replaced the variable's value, so it is refused here and does
    // not fall back.
    if (!gateway || gateway->isEmpty() || !QUrl(QString::fromUtf8(*gateway), QUrl::StrictMode).isValid())
        return UsageError{kGatewayRequired};
    if (!workerName)
        return UsageError{QStringLiteral("--worker-name is required")};
    if (config.serverArgv.isEmpty())
        return UsageError{QStringLiteral("a real server command is required after --")};

    config.gatewayURL = QString::fromUtf8(*gateway);
    config.workerName = QString::fromUtf8(*workerName);
    if (environment.contains(kTokenVariable))
        config.gatewayToken = QString::fromUtf8(environment.value(kTokenVariable));
    return config;
}

} // namespace quillmar::bridge
