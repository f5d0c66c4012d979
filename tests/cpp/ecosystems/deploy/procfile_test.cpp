/*
 * Checks parse_procfile, which reads a Procfile's name: command lines into Process entries in file
 * order, and find_process, which looks one up by name.
 */
#include "ecosystems/deploy/procfile.h"

#include <gtest/gtest.h>

namespace tolvane::deploy {
namespace {

// Renders each process as name=text; and asserts that every command is in shell form.
std::string listed(std::string_view text) {
    std::string out;
    for (const Process& p : parse_procfile(text)) {
        EXPECT_FALSE(p.command.argv);
        out += p.name + "=" + p.command.text + ";";
    }
    return out;
}

// Names like web-2 and clock_1 are accepted, while indented or commented lines, a space before the
// colon, an empty command or a missing name are skipped. CRLF and trailing spaces are trimmed, a
// leading byte-order mark is ignored, and a repeated name keeps its first command.
TEST(Procfile, EveryProcessOnceInOrder) {
    const std::pair<const char*, const char*> cases[] = {
        {"web: gunicorn app:app\nworker: celery -A app worker\n", "web=gunicorn app:app;worker=celery -A app worker;"},
        {"release: ./migrate.sh\r\nweb:gunicorn a:b  \r\n", "release=./migrate.sh;web=gunicorn a:b;"},
        {"\xEF\xBB\xBFweb: serve\n", "web=serve;"},
        {"web: first\nweb: second\n", "web=first;"},
        {"# web: commented\n web: indented\nweb : spaced\nweb-2: a\nclock_1: b\n", "web-2=a;clock_1=b;"},
        {"web:\nempty:   \n: nameless\nno colon\n", ""},
        {"web: python -c 'import a; print(a)'", "web=python -c 'import a; print(a)';"},
        {"", ""},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(listed(text), expected) << text;
    // find_process returns a pointer into the vector, or nullptr when no process has the name.
    std::vector<Process> p = parse_procfile("web: a\nworker: b\n");
    ASSERT_NE(find_process(p, "worker"), nullptr);
    EXPECT_EQ(find_process(p, "worker")->command.text, "b");
    EXPECT_EQ(find_process(p, "clock"), nullptr);
}

// No cap limits how many distinct processes are read.
TEST(Procfile, ManyDistinctNamesAreAllRead) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "p" + std::to_string(i) + ": run\n";
    EXPECT_EQ(parse_procfile(text).size(), 100000u);
}

}  // namespace
}  // namespace tolvane::deploy
