/*
 * Holds the help text for running one's own relay: four guides, an introduction, a note on push
 * wakes and some tips. makeGuides assembles the guides from literals and the string constants at
 * the top; all keeps the one finished list, and guide searches it by id. The push note is a single
 * text placed in each guide, so an edit to it reaches all four. Nothing here runs a command or
 * contacts a host: the commands are text for the user to run.
 */
#include "QuillmarNetworking/Transport/Relay/RelaySetupGuides.h"

namespace quillmar::relay::RelaySetupGuides {

namespace {

// Names reserved for documentation, and the addresses the providers give.
const QString kExampleHost = QStringLiteral("relay.example.com");
// Server settings and the health check use the bare host, while the Relay URL texts use this form;
// building one from the other keeps the examples in step.
const QString kExampleURL = u"wss://" + kExampleHost;
const QString kWorkersDomain = QStringLiteral("workers.dev");
const QString kWorkerHost = u"quillmar-relay.<your-account>." + kWorkersDomain;
const QString kDockerInstall = QStringLiteral("https://get.docker.com");
// terraformModule adds the quotes, so the text must hold none itself. The tag is fixed text and
// has to be edited by hand.
const QString kECRImage = QStringLiteral("<account>.dkr.ecr.<region>.amazonaws.com/quillmar-relay:1.0.0");

using Step = RelaySetupGuide::Step;

// A step without a command is an instruction to follow by hand. The ids are written out by the
// caller, so inserting a step means renumbering those after it.
Step guideStep(int id, QString text, std::optional<QString> command = std::nullopt)
{
    return Step{id, std::move(text), std::move(command)};
}

// The module block with every "=" in column 23.
QString terraformModule()
{
    // A list of pairs keeps the settings in this order, which a map would sort by name. Values are
    // written out exactly as given, so strings bring their own quotes and the subnet lists their
    // brackets.
    const QList<std::pair<QString, QString>> settings{
        {QStringLiteral("source"), QStringLiteral("\"./deploy/terraform/aws\"")},
        {QStringLiteral("name"), QStringLiteral("\"quillmar-relay\"")},
        {QStringLiteral("container_image"), u'"' + kECRImage + u'"'},
        {QStringLiteral("acm_certificate_arn"), QStringLiteral("\"arn:aws:acm:<region>:<account>:certificate/<id>\"")},
        {QStringLiteral("vpc_id"), QStringLiteral("\"vpc-…\"")},
        {QStringLiteral("public_subnet_ids"), QStringLiteral("[\"subnet-a\", \"subnet-b\"]")},
        {QStringLiteral("private_subnet_ids"), QStringLiteral("[\"subnet-c\", \"subnet-d\"]")},
        {QStringLiteral("queue_backend"), QStringLiteral("\"dynamo\"")},
    };
    QStringList lines{QStringLiteral("module \"relay\" {")};
    // The width 19 is the length of acm_certificate_arn, the longest name: two spaces, 19
    // characters and one space fill 22 columns. "name" is padded with 15 spaces. A longer name
    // would not be cut, but would push its own "=" to the right until the width is raised.
    for (const auto& [setting, value] : settings)
        lines.append(u"  " + setting.leftJustified(19, u' ') + u" = " + value);
    lines.append(QStringLiteral("}"));
    return lines.join(u'\n');
}

QList<RelaySetupGuide> makeGuides()
{
    // This note stands first in each guide. The AWS guide's note on APNs secrets points back to it
    // as "the reason above", so it has to stay ahead of that one.
    const QString push = noPushWakes();
    QList<RelaySetupGuide> guides;

    // Fields are filled by position: id, title, symbol name, summary, time, cost, needs, steps,
    // URL and notes. The first six are all strings, so swapping two of them would still compile
    // and show the wrong text. The same order holds for the guides below.
    guides.append(RelaySetupGuide{
        QStringLiteral("cloudflare"),
        QStringLiteral("Cloudflare Workers"),
        QStringLiteral("cloud"),
        QStringLiteral("The quickest, and the same runtime Quillmar's managed relay uses."),
        QStringLiteral("About 10 minutes"),
        QStringLiteral("Free tier is enough for one person's traffic"),
        {QStringLiteral("A free Cloudflare account."),
         QStringLiteral("Node 20 or newer, on the computer you run Quillmar from."),
         QStringLiteral("A clone of the Quillmar repository — the relay's source is in Relay/.")},
        {guideStep(1, QStringLiteral("Install the relay's dependencies."), QStringLiteral("cd Relay && npm install")),
         guideStep(2, QStringLiteral("Sign in to Cloudflare. This opens a browser once."), QStringLiteral("npx wrangler login")),
         guideStep(3, QStringLiteral("Deploy. The Durable Objects it needs are created on the first deploy."),
              QStringLiteral("npx wrangler deploy")),
         guideStep(4, u"Wrangler prints the deployed address. It looks like " + kWorkerHost
                     + u" — the relay URL is that host with wss://."),
         guideStep(5, QStringLiteral("Paste it into the Relay URL field here and on your phone, then tap Test connection on "
                                "both."))},
        u"wss://" + kWorkerHost,
        {push,
         QStringLiteral("SQLite-backed Durable Objects run on the Workers free plan, and Cloudflare began billing for "
                        "their storage in January 2026 — a single-person relay stores almost nothing, but the meter "
                        "exists."),
         u"A " + kWorkersDomain
             + u" address is fine. Put it on your own domain later by adding a route in the Cloudflare dashboard; the "
               u"URL you paste just changes."},
    });

    // Port 8080 on loopback recurs in the docker command, the curl check and the Caddyfile, so the
    // three must change together. The name given to docker build must also match the last word of
    // docker run, which is the image; the one after --name is only the container's. The firewall
    // command allows port 22 before it enables ufw, because otherwise a user working over SSH
    // could be locked out of the server.
    guides.append(RelaySetupGuide{
        QStringLiteral("vps"),
        QStringLiteral("Any VPS (Hetzner, DigitalOcean, Lightsail)"),
        QStringLiteral("server.rack"),
        QStringLiteral("One small Linux box you own, with Caddy in front for automatic HTTPS."),
        QStringLiteral("About 30 minutes"),
        QStringLiteral("Roughly €4–6 a month for the smallest instance"),
        {QStringLiteral("A VPS running Ubuntu — Hetzner's smallest shared-vCPU box is more than enough."),
         QStringLiteral("A domain name, and access to its DNS."),
         u"An A record pointing a name like " + kExampleHost
             + u" at the server's public IP. Do this FIRST: the certificate step below fails until it resolves."},
        {guideStep(1, QStringLiteral("On the server, install Docker."), u"curl -fsSL " + kDockerInstall + u" | sh"),
         guideStep(2,
              QStringLiteral("Build the relay image from RelayContainer/ (copy the folder up, or clone the repo on the "
                             "server)."),
              QStringLiteral("docker build -t quillmar-relay RelayContainer/")),
         guideStep(3, QStringLiteral("Run it, bound to loopback so only the proxy can reach it."),
              QStringLiteral("docker run -d --restart unless-stopped -p 127.0.0.1:8080:8080 --name quillmar-relay "
                             "quillmar-relay")),
         guideStep(4, QStringLiteral("Check it answers."), QStringLiteral("curl http://127.0.0.1:8080/health   # -> ok")),
         guideStep(5, QStringLiteral("Install Caddy, which gets and renews the certificate by itself."),
              QStringLiteral("apt install -y caddy")),
         guideStep(6,
              QStringLiteral("Put this in /etc/caddy/Caddyfile, with your own hostname. WebSockets need no special "
                             "directive — reverse_proxy upgrades them."),
              kExampleHost + u" {\n    reverse_proxy 127.0.0.1:8080\n}"),
         guideStep(7, QStringLiteral("Reload Caddy. It fetches a certificate on first request."),
              QStringLiteral("systemctl reload caddy")),
         guideStep(8,
              QStringLiteral("Close everything except web traffic — in the provider's firewall, or with ufw. The relay "
                             "port stays private."),
              QStringLiteral("ufw allow 22,80,443/tcp && ufw enable")),
         guideStep(9, u"Paste " + kExampleURL
                     + u" into the Relay URL field here and on your phone, then Test connection on both.")},
        kExampleURL,
        {push,
         QStringLiteral("One container is one replica, which is all a single pairing needs. Running more than one "
                        "requires a NATS backplane (NATS_URL) so a phone and a computer on different replicas can still "
                        "reach each other."),
         QStringLiteral("Messages are held in memory in this configuration. Restarting the container drops anything "
                        "queued for a device that is currently offline.")},
    });

    // The module text sets queue_backend to "dynamo", and the second note weighs that choice
    // against the default, so a change to one needs a change to the other. The first step's
    // command is a whole configuration block to put in a file, not a line for the shell.
    guides.append(RelaySetupGuide{
        QStringLiteral("aws"),
        QStringLiteral("AWS (ECS Fargate + ALB)"),
        QStringLiteral("cloud.fill"),
        QStringLiteral("The Terraform module in deploy/terraform/aws — for teams already on AWS."),
        QStringLiteral("An hour or two, and it is the heaviest of the four"),
        QStringLiteral("Fargate + ALB is roughly $30–40 a month before traffic"),
        {QStringLiteral("Terraform, and credentials for an account you can create VPC/ECS/ALB resources in."),
         QStringLiteral("An ACM certificate in the same Region for the hostname you'll use."),
         QStringLiteral("The relay image pushed to ECR — build RelayContainer/ and push it."),
         QStringLiteral("A VPC with public and private subnets, or set create_vpc = true to have the module build a "
                        "minimal two-AZ one.")},
        {guideStep(1,
              QStringLiteral("Point a Terraform module at deploy/terraform/aws and give it the image, the certificate and "
                             "the network."),
              terraformModule()),
         guideStep(2, QStringLiteral("Apply it."), QStringLiteral("terraform init && terraform apply")),
         guideStep(3, QStringLiteral("Point your hostname at the ALB the module outputs — the name must match the "
                                "certificate, or the phone's TLS handshake fails.")),
         guideStep(4, QStringLiteral("Paste wss://<your hostname> here and on your phone, then Test connection on both."))},
        kExampleURL,
        {push,
         QStringLiteral("queue_backend = \"dynamo\" is the simpler of the two: a single TTL-native table and no second "
                        "service. The default, \"nats\", runs NATS as its own Fargate service."),
         QStringLiteral("More than one task requires a real backend (dynamo or nats) — two devices in one pairing can "
                        "land on different tasks."),
         QStringLiteral("APNs secrets are taken as Secrets Manager ARNs only, never as plaintext variables. They buy "
                        "nothing here for the reason above; the module accepts them for teams running their own build of "
                        "the app.")},
    });

    // The escaped backslash and newline in the helm command come out as a shell line continuation,
    // so both lines paste as one command. In the curl line, "# -> ok" is a shell comment showing
    // the expected answer, and pasting it along does no harm.
    guides.append(RelaySetupGuide{
        QStringLiteral("kubernetes"),
        QStringLiteral("Kubernetes (EKS, GKE, AKS, on-prem)"),
        QStringLiteral("square.stack.3d.up"),
        QStringLiteral("The Helm chart in deploy/helm/quillmar-relay, including air-gapped clusters."),
        QStringLiteral("About 20 minutes if you already have a cluster and an ingress"),
        QStringLiteral("Whatever a single small pod costs you"),
        {QStringLiteral("A cluster and kubectl access."),
         QStringLiteral("An ingress controller with TLS, or a load balancer that terminates it.")},
        {guideStep(1,
              QStringLiteral("Install the chart. One replica with a bundled NATS and push disabled is the default."),
              QStringLiteral("helm install quillmar-relay ./deploy/helm/quillmar-relay \\\n  -n quillmar "
                             "--create-namespace")),
         guideStep(2, QStringLiteral("Expose it over TLS at a hostname — the chart's ingress values, or your own Ingress "
                                "pointing at the service on port 8080.")),
         guideStep(3, QStringLiteral("Check the health endpoint through the ingress."),
              u"curl https://" + kExampleHost + u"/health   # -> ok"),
         guideStep(4, u"Paste " + kExampleURL + u" here and on your phone, then Test connection on both.")},
        kExampleURL,
        {push,
         QStringLiteral("replicaCount above 1 requires the NATS backplane — the chart refuses to render without it "
                        "rather than shipping a split-brain relay."),
         QStringLiteral("For an air-gapped cluster set global.imageRegistry to your mirror; it prefixes every image the "
                        "chart uses.")},
    });
    return guides;
}

} // namespace

const QList<RelaySetupGuide>& all()
{
    // The list is built at the first call, by which time the constants above are set up, unless
    // that call comes from another file's static initialisation. Concurrent first calls build it
    // once, and the reference stays good until the program shuts down.
    static const QList<RelaySetupGuide> guides = makeGuides();
    return guides;
}

std::optional<RelaySetupGuide> guide(const QString& id)
{
    // The match is exact and case-sensitive: "aws" finds a guide and "AWS" finds none. The caller
    // gets a copy of its own.
    for (const RelaySetupGuide& g : all()) {
        if (g.id == id)
            return g;
    }
    return std::nullopt;
}

QString intro()
{
    // Neighbouring literals are joined with nothing between them, so each piece but the last must
    // end in its own space.
    return QStringLiteral("Quillmar ships with a managed relay already configured — if approvals reach your phone off "
                          "Wi-Fi, you don't need any of this. Run your own when you'd rather the traffic went through "
                          "infrastructure you control. The relay only ever sees sealed ciphertext either way.");
}

QString noPushWakes()
{
    // makeGuides reads this once, at the first call of all, and the guides keep that text from
    // then on.
    return QStringLiteral("No push wakes. APNs pushes are addressed to this app's bundle id and signed by the key of the "
                          "team that shipped it, so only the managed relay can send them. Messages queue and arrive the "
                          "moment you open Quillmar — but an approval that fires while your phone is asleep will wait "
                          "instead of buzzing.");
}

QStringList tips()
{
    // Unlike the guides, this list is made anew on each call. The first tip takes its address from
    // kExampleURL, so it shows the same sample as the guides.
    return {
        u"Paste the BASE address only — " + kExampleURL
            + u". Quillmar appends its own path; a URL with /agents/… in it will still work, but the extra path is "
              u"ignored.",
        QStringLiteral("Test connection asks the relay for GET /health over https and expects 200 ok. A failure there is "
                       "DNS, TLS or the container — not pairing."),
        QStringLiteral("wss:// needs a real certificate. A self-signed one fails on iOS with no useful message, which is "
                       "why every guide here ends in a proxy that gets a real one."),
        QStringLiteral("Paste the same URL on BOTH this computer and the phone. They dial the relay independently."),
    };
}

} // namespace quillmar::relay::RelaySetupGuides
