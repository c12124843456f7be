#pragma once
// A loopback stand-in for the EC2 Query API as the client uses it: form-encoded POSTs to "/"
// whose Signature Version 4 is checked against the test's own key by an independent signer in
// Python, the Host header's port included (a wrong one is answered 403 SignatureDoesNotMatch), XML replies in EC2's shapes, and the `<Response><Errors>` form
// for refusals. Images, security groups with their rules, and instances are kept in memory,
// so a test can check what an operation changed, not only what it asked for.
//
// It answers every request itself, from its state, so it is built on the loopback server
// rather than on a scripted one; a canned reply can still be put in front of an action.
//
// Thread: the test's main thread.

#include "QuillmarCore/Http/HttpMessage.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace quillmar::testing {

class EC2Fake {
public:
    static constexpr QStringView kAccessKeyID = u"AKIDQUILLMARTEST";
    static constexpr QStringView kSecret = u"wJalrXUtnFEMI/K7MDENG/bPxRfiCYQUILLMARKEY";

    struct Range {
        QString cidr;
        QString description;
    };
    struct Permission {
        QString protocol = QStringLiteral("tcp");
        // Absent ports leave their element out of the reply.
        std::optional<int> fromPort = 22;
        std::optional<int> toPort = 22;
        QList<Range> ranges;
        // Entries the reply lists under ipv6Ranges, groups and prefixListIds.
        QStringList ipv6Ranges;
        QStringList groups;
        QStringList prefixLists;
    };
    struct Group {
        QString id;
        QString name;
        QString description;
        QList<Permission> permissions;
    };
    struct Instance {
        QString id;
        // Empty: the reply has no instanceState at all.
        QString state = QStringLiteral("running");
        std::optional<QString> publicAddress;
        QStringList groupIDs;
        QString imageID;
        QString instanceType;
        // Decoded from base64.
        QByteArray userData;
        QMap<QString, QString> tags;
    };
    struct Image {
        QString id;
        QString name;
        std::optional<QString> creationDate;
    };
    // One request as received.
    struct Request {
        QString action;
        QList<std::pair<QString, QString>> params;
        QString amzDate;
        QString region;
        bool signatureValid = false;

        [[nodiscard]] std::optional<QString> param(QStringView name) const;
        [[nodiscard]] std::optional<QString> param(const QString& name) const { return param(QStringView(name)); }
    };

    EC2Fake();
    ~EC2Fake();
    EC2Fake(const EC2Fake&) = delete;
    EC2Fake& operator=(const EC2Fake&) = delete;

    // "http://127.0.0.1:<port>/".
    [[nodiscard]] QUrl url() const;

    void addImage(Image image);
    // The group's id ("sg-…" made up when empty).
    QString addGroup(Group group);
    QString addInstance(Instance instance);
    // Instances launched from now on come up running at this public address (none: pending
    // without one, the default).
    void setLaunchAddress(std::optional<QString> address);
    // The next request for `action` gets this reply instead of the state's answer (replies
    // put in front of one action are used in order, once each).
    void scriptNext(const QString& action, http::HttpReply reply);

    [[nodiscard]] QList<Group> groups() const;
    [[nodiscard]] std::optional<Group> group(const QString& id) const;
    [[nodiscard]] QList<Instance> instances() const;
    [[nodiscard]] QList<Request> requests() const;
    // The action of every request, in order.
    [[nodiscard]] QStringList actions() const;

    // The `<Response><Errors>` form of a refusal.
    [[nodiscard]] static http::HttpReply error(int status, const QString& code, const QString& message);

private:
    class State;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::testing
