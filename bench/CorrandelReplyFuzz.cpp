// Bad input for the Corrandel reply readers, for a bounded time: one line of every result
// type, failures, event lines and noise, mutated (bytes flipped, inserted, removed, cut; a
// type swapped for another; a split nested into itself), into `decodeLine`, `decodeOutput`
// and the layout walk (adapters/Corrandel/fuzz/CorrandelReplyReader.h, which the libFuzzer
// target of -DQUILLMAR_FUZZ=ON runs too). Nothing may throw or crash; clean under
// -DQUILLMAR_SANITIZE=ON. Not a test: run by hand.
//
//   quillmar_corrandelreplyfuzz [--seconds N] [--seed S]
//
// Prints the number of inputs read; aborts with the broken rule otherwise.

#include "ByteMutator.h"
#include "FuzzOptions.h"

#include "adapters/Corrandel/fuzz/CorrandelReplyReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

#include <cstdio>
#include <utility>

using namespace quillmar;

namespace {

const QList<QByteArray> kSeeds{
    R"({"id":"quillmar:ping","result":{"type":"pong","version":"0.19.2","protocol":19,"capabilities":{"live_handoff":true,"detached_server_daemon":false}}})",
    R"({"id":"quillmar:list","result":{"type":"pane_list","panes":[{"pane_id":"p1","workspace_id":"w1","tab_id":"t1","label":"quillmar:0F8FAD5B-D9CB-469F-A165-70867728950E","title":"zsh","agent":"claude","agent_status":"busy","cwd":"/w","foreground_cwd":"/w/sub"},{"pane_id":"p2"}]}})",
    R"({"result":{"type":"pane_process_info","process_info":{"pane_id":"p1","shell_pid":"4242","foreground_processes":[{"pid":77,"name":"claude","argv":["claude","-p"],"cwd":"/w"}]}}})",
    R"({"result":{"type":"layout_apply","layout":{"workspace_id":"w1","tab_id":"t1","focused_pane_id":"p2","root":{"type":"split","first":{"type":"pane","pane_id":"p1"},"second":{"type":"split","first":{"type":"pane","pane_id":"p2"},"second":{"type":"pane","pane_id":"p3"}}}}}})",
    R"({"result":{"type":"workspace_list","workspaces":[{"workspace_id":"w1","label":"quillmar","active_tab_id":"t1","tab_count":2,"pane_count":"3"}]}})",
    R"({"result":{"type":"workspace_created","workspace":{"workspace_id":"w2","label":"quillmar","active_tab_id":"t9","tab_count":1,"pane_count":1}}})",
    R"({"result":{"type":"pane_read","read":{"pane_id":"p1","text":"$ ls\na  b\n\n","revision":12,"truncated":false}}})",
    R"({"result":{"type":"ok"}})",
    R"({"result":{"type":"agent_list","agents":[]}})",
    R"({"id":"x","error":{"code":"pane_not_found","message":"no pane p9"}})",
    R"({"event":"pane.output","pane_id":"p1","data":"aGk="})",
    "{\"event\":\"pane.exited\"}\r\n{\"result\":{\"type\":\"ok\"}}\n",
    "bash: corrandel: command not found\n\xe2\x80\xa8\xc2\x85 \t\x0b\x0c",
    "\xff\xfe{\"result\":{\"type\":\"ok\xed\xa0\x80\"}}",
};

const QList<QByteArray> kTypes{"\"pong\"", "\"pane_list\"", "\"pane_process_info\"", "\"layout_apply\"",
                               "\"workspace_list\"", "\"workspace_created\"", "\"pane_read\"", "\"ok\"",
                               "\"\"", "7", "[]", "{}", "null", "\"1e300\"", "-0.5", "9223372036854775808"};

class Mutator : public bench::ByteMutator<QRandomGenerator> {
public:
    using ByteMutator::ByteMutator;

    QByteArray mutate(QByteArray text)
    {
        return ByteMutator::mutate(std::move(text), 1 + pick(6), 7, [this](QByteArray& text, int at, int choice) {
            if (choice == 4) {
                // One quoted value or member name in place of another.
                const int quote = int(text.indexOf('"', at));
                const int end = quote >= 0 ? int(text.indexOf('"', quote + 1)) : -1;
                if (quote >= 0 && end > quote)
                    text.replace(quote, end - quote + 1, kTypes[pick(int(kTypes.size()))]);
            } else if (choice == 5) {
                // A split whose first branch is the text from here on: deeper trees.
                const QByteArray open = R"({"type":"split","first":)";
                const int repeat = 1 + pick(64);
                QByteArray nested;
                for (int i = 0; i < repeat; ++i)
                    nested += open;
                text.insert(at, nested);
            } else {
                // A line break of any kind.
                static const QList<QByteArray> breaks{"\n", "\r\n", "\r", "\x0b", "\xc2\x85", "\xe2\x80\xa8", "\t "};
                text.insert(at, breaks[pick(int(breaks.size()))]);
            }
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::FuzzOptions options = bench::readFuzzOptions(app.arguments());
    Mutator mutator(options.seed);

    QElapsedTimer timer;
    timer.start();
    quint64 read = 0;
    while (timer.elapsed() < options.seconds * 1000LL) {
        QByteArray input = kSeeds[mutator.pick(int(kSeeds.size()))];
        // Sometimes several lines, as a remote command's output holds them.
        if (mutator.pick(4) == 0)
            input += '\n' + kSeeds[mutator.pick(int(kSeeds.size()))];
        corrandel::fuzz::readReply(mutator.mutate(std::move(input)));
        ++read;
    }
    std::printf("corrandel reply fuzz: %llu inputs in %d s, seed %llu, nothing thrown\n",
                static_cast<unsigned long long>(read), options.seconds, static_cast<unsigned long long>(options.seed));
    return 0;
}
