// Answers PEP 440 questions read from standard input, one per line, fields
// separated by tabs, so a test can put the same questions to packaging:
//   v TEXT          -> "ok NORMALISED" or "invalid"
//   c TEXT TEXT     -> "-1", "0" or "1" (both texts must be versions)
//   s SPEC VERSION  -> "1" or "0", or "invalid-spec" / "invalid-version"
#include <iostream>
#include <string>
#include <vector>

#include "support/pep440/pep440.h"

namespace pep440 = tolvane::pep440;

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        while (true) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        std::string answer = "bad-question";
        if (fields[0] == "v" && fields.size() == 2) {
            auto v = pep440::parse_version(fields[1]);
            answer = v ? "ok " + pep440::to_string(*v) : "invalid";
        } else if (fields[0] == "c" && fields.size() == 3) {
            auto a = pep440::parse_version(fields[1]);
            auto b = pep440::parse_version(fields[2]);
            answer = (a && b) ? std::to_string(pep440::compare(*a, *b)) : "invalid";
        } else if (fields[0] == "s" && fields.size() == 3) {
            auto set = pep440::parse_specifier_set(fields[1]);
            auto v = pep440::parse_version(fields[2]);
            answer = !set ? "invalid-spec" : !v ? "invalid-version" : set->contains(*v) ? "1" : "0";
        }
        std::cout << answer << '\n';
    }
    return 0;
}
