// Helpers for tests that build trees on disk and ask git about them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::testing {

// A fresh directory under the temporary directory, removed on destruction.
class ScratchDir {
public:
    ScratchDir() {
        // Memory-backed when there is one: these tests create and remove
        // thousands of small files, which a busy disk journal slows down.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = base + "/tolvane-test-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        if (!path_.empty()) run("chmod -R u+rwx " + quote(path_) + " 2>/dev/null; rm -rf " + quote(path_));
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) {
            if (c == '\'') q += "'\\''";
            else q += c;
        }
        return q + "'";
    }

    static int run(const std::string& command) { return std::system(command.c_str()); }

    // Runs a shell command and returns its standard output.
    static std::string output(const std::string& command) {
        std::string out;
        FILE* f = popen(command.c_str(), "r");
        if (!f) return out;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
        return out;
    }

private:
    std::string path_;
};

// Writes `content` to root/rel, creating parent directories.
inline bool write_file(const std::string& root, const std::string& rel, const std::string& content) {
    std::string full = root;
    size_t start = 0;
    while (true) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) break;
        mkdir((root + "/" + rel.substr(0, slash)).c_str(), 0755);
        start = slash + 1;
    }
    FILE* f = std::fopen((root + "/" + rel).c_str(), "wb");
    if (!f) return false;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return true;
}

// git with no system or user configuration, so only the tree's own rules
// count.
inline std::string git(const std::string& dir, const std::string& args) {
    return "GIT_CONFIG_NOSYSTEM=1 HOME=" + ScratchDir::quote(dir) + " XDG_CONFIG_HOME=" + ScratchDir::quote(dir) +
           " git -C " + ScratchDir::quote(dir) + " " + args;
}

// The files git lists as untracked and not ignored, in a repository whose
// working tree is `dir`.
inline std::set<std::string> git_untracked(const std::string& dir) {
    std::string out = ScratchDir::output(git(dir, "ls-files -o --exclude-standard -z"));
    std::set<std::string> files;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\0', start);
        if (end == std::string::npos) end = out.size();
        files.insert(out.substr(start, end - start));
        start = end + 1;
    }
    return files;
}

inline unsigned seed_from_env() {
    const char* s = std::getenv("TOLVANE_SEED");
    return s && *s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : std::random_device{}();
}

}  // namespace tolvane::testing
