/*
 * Supplies complete policy texts as constants, with no code to run. Each text is a policy file in
 * the directive format, where the first matching line decides, so moving a line can change what is
 * allowed. Backslashes are doubled for C++: "\\s" here is "\s" in the policy.
 */
#include "QuillmarCore/Policy/PolicyTemplates.h"

namespace quillmar::policy {

// "cat .env" meets the secrets refusal before the approval for cat, and "git push --force" is
// refused before the "git push" line could merely ask. The approvals for listed commands are
// anchored at the start, while the refusals match anywhere in the text.
constinit const QStringView PolicyTemplates::conservative =
    u"# Quillmar Policy — Conservative (Dev). Edit freely; Quillmar reloads on save.\n"
    u"# Directives: `- <verb>: <target>`  verbs: auto-approve | ask | require approval | never\n"
    u"# targets: an action kind (test/deploy/push), a \"quoted literal\", or a /regex/.\n"
    u"# ORDER MATTERS: evaluation is first-match-wins, so keep deny (never) rules FIRST, then\n"
    u"# ask/require approval, then auto-approve LAST — an early auto-approve would shadow\n"
    u"# every deny listed after it.\n"
    u"## Quillmar Policy\n"
    u"- never: /rm\\s+-rf/\n"
    u"- never: /\\bsudo\\b/\n"
    u"- never: /git\\s+push\\s+--force/\n"
    u"- never: /terraform\\s+destroy/\n"
    u"- never: /(\\.env\\b|id_rsa|credentials|\\bsecrets?\\b)/\n"
    u"- never: /curl\\s+[^|]*\\|\\s*(sh|bash)/\n"
    u"- require approval: deploy\n"
    u"- require approval: /terraform\\s+apply/\n"
    u"- ask: \"git push\"\n"
    u"- ask: /^\\s*(npm|pip|pnpm|yarn)\\s+install\\b/\n"
    u"- auto-approve: test\n"
    u"- auto-approve: /^\\s*(ls|cat|pwd|head|tail|grep|rg|find|wc|stat|which|echo)\\b/\n"
    u"- auto-approve: /^\\s*git\\s+(status|diff|log|show|branch|remote|fetch)\\b/\n"
    u"- auto-approve: /^\\s*(npm|pnpm|yarn)\\s+(run|test|ci)\\b/";

// The two patterns must precede the risk classes. "rm -rf build" is classed destructive and would
// otherwise only require approval; "cat .env" is classed as a read and would be approved by the
// last line.
constinit const QStringView PolicyTemplates::balanced =
    u"# Quillmar Policy — Balanced. The default risk ladder, written out so you can edit it.\n"
    u"# Directives: `- <verb>: <target>`  verbs: auto-approve | ask | require approval | never\n"
    u"# Risk-class targets: reads | installs | execution | writes | network | destructive.\n"
    u"# ORDER MATTERS: evaluation is first-match-wins, so keep deny (never) rules FIRST.\n"
    u"## Quillmar Policy\n"
    u"- never: /rm\\s+-rf/\n"
    u"- never: /(\\.env\\b|id_rsa|credentials|\\bsecrets?\\b)/\n"
    u"- require approval: destructive\n"
    u"- ask: network\n"
    u"- ask: writes\n"
    u"- ask: execution\n"
    u"- auto-approve: installs\n"
    u"- auto-approve: reads";

// "kubectl get secrets" is refused by the secrets pattern although "kubectl get" is approved
// further down. Unlike the conservative text, "git fetch" is not among the approved git commands
// here. Only the table and database pattern ignores case, so it catches "DROP TABLE" as well as
// "drop table".
constinit const QStringView PolicyTemplates::locked =
    u"# Quillmar Policy — Locked (Prod/CI). Read-only + plan-only; all mutation denied.\n"
    u"# ORDER MATTERS: evaluation is first-match-wins, so keep deny (never) rules FIRST and\n"
    u"# auto-approve LAST — an early auto-approve would shadow every deny listed after it.\n"
    u"## Quillmar Policy\n"
    u"- never: /git\\s+push/\n"
    u"- never: /git\\s+.*--force/\n"
    u"- never: /git\\s+reset\\s+--hard/\n"
    u"- never: deploy\n"
    u"- never: /terraform\\s+(apply|destroy)/\n"
    u"- never: /kubectl\\s+(delete|apply|drain|scale)/\n"
    u"- never: /rm\\s+-rf/\n"
    u"- never: /\\bsudo\\b/\n"
    u"- never: /(npm|pip|pnpm|yarn)\\s+(install|publish)/\n"
    u"- never: /(?i)(drop|truncate)\\s+(table|database)/\n"
    u"- never: /(\\.env\\b|id_rsa|credentials|\\bsecrets?\\b|\\.pem\\b|\\.key\\b)/\n"
    u"- never: /(curl|wget)\\b/\n"
    u"- auto-approve: /^\\s*(ls|cat|pwd|head|tail|grep|rg|find|wc|stat|which|echo)\\b/\n"
    u"- auto-approve: /^\\s*git\\s+(status|diff|log|show|branch|remote)\\b/\n"
    u"- auto-approve: /^\\s*kubectl\\s+(get|describe|logs)\\b/\n"
    u"- auto-approve: /terraform\\s+plan/";

} // namespace quillmar::policy
