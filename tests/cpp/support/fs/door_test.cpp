// The door: every path below a directory descriptor, with links refused or
// followed only while they stay beneath it; only regular files opened for
// reading. Each row runs through the kernel's resolution and the portable
// component walk alike.
#include "support/fs/door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/scratch.h"

namespace tolvane::fs {
namespace {

using testing::ScratchDir;
using testing::write_file;

enum class Expect { Ok, WrongType, Leads_out, Loop, Missing, Refused };

struct Case {
    const char* rel;
    Links links;
    Want want;
    Expect expect;
};

constexpr Links R = Links::Refuse;
constexpr Links B = Links::Beneath;

class Door : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { allow_kernel_resolution(GetParam()); }
    void TearDown() override { allow_kernel_resolution(true); }
};

// base/root is the directory opened; base/outside/secret lies next to it.
void build(const std::string& base) {
    const std::string r = base + "/root";
    mkdir(r.c_str(), 0755);
    write_file(base, "outside/secret", "secret");
    write_file(r, "dir/file", "inside");
    write_file(r, "dir/sub/file", "deep");
    symlink("dir/file", (r + "/link_file").c_str());
    symlink("dir", (r + "/link_dir").c_str());
    symlink((base + "/outside/secret").c_str(), (r + "/out_abs").c_str());
    symlink("../outside/secret", (r + "/out_rel").c_str());
    symlink("../outside", (r + "/out_dir").c_str());
    symlink("..", (r + "/dir/up").c_str());
    symlink("../..", (r + "/dir/upup").c_str());
    symlink("loop", (r + "/loop").c_str());
    symlink("nowhere", (r + "/dangling").c_str());
    mkfifo((r + "/fifo").c_str(), 0644);
    symlink("../fifo", (r + "/dir/link_fifo").c_str());
    if (geteuid() == 0) mknod((r + "/package.json").c_str(), S_IFCHR | 0644, makedev(1, 3));
}

TEST_P(Door, Table) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    build(scratch.path());
    Fd root = open_directory(scratch.path() + "/root");
    ASSERT_TRUE(root);
    const std::vector<Case> cases = {
        {"dir/file", R, Want::Regular, Expect::Ok},
        {"dir/sub/file", R, Want::Regular, Expect::Ok},
        {"dir", R, Want::Directory, Expect::Ok},
        {"", R, Want::Directory, Expect::Ok},
        {"dir", R, Want::Regular, Expect::WrongType},
        {"dir/file", R, Want::Directory, Expect::WrongType},
        {"dir/file/x", R, Want::Regular, Expect::Refused},  // ENOTDIR
        {"missing", R, Want::Regular, Expect::Missing},
        // Links refused: at the end the link itself is what is reached.
        {"link_file", R, Want::Regular, Expect::WrongType},
        {"link_file", R, Want::Any, Expect::Ok},
        {"link_dir/file", R, Want::Regular, Expect::Loop},
        {"link_dir", R, Want::Directory, Expect::Refused},
        {"out_abs", R, Want::Regular, Expect::WrongType},
        // Links followed while they stay beneath the root.
        {"link_file", B, Want::Regular, Expect::Ok},
        {"link_dir/file", B, Want::Regular, Expect::Ok},
        {"link_dir", B, Want::Directory, Expect::Ok},
        {"dir/up/dir/sub/file", B, Want::Regular, Expect::Ok},
        {"dir/up", B, Want::Directory, Expect::Ok},
        {"out_abs", B, Want::Regular, Expect::Leads_out},
        {"out_abs", B, Want::Any, Expect::Leads_out},
        {"out_rel", B, Want::Regular, Expect::Leads_out},
        {"out_dir/secret", B, Want::Regular, Expect::Leads_out},
        {"dir/upup", B, Want::Directory, Expect::Leads_out},
        // Out and back in again still went out.
        {"dir/upup/root/dir/file", B, Want::Regular, Expect::Leads_out},
        {"loop", B, Want::Any, Expect::Loop},
        {"dangling", B, Want::Any, Expect::Missing},
        // Never opened: a FIFO, also through a link; a device when we can make one.
        {"fifo", R, Want::Regular, Expect::WrongType},
        {"fifo", B, Want::Any, Expect::Ok},
        {"dir/link_fifo", B, Want::Regular, Expect::WrongType},
        {"package.json", R, Want::Regular, geteuid() == 0 ? Expect::WrongType : Expect::Missing},
    };
    for (const Case& c : cases) {
        Opened o = open_beneath(root.get(), c.rel, c.links, c.want);
        std::string what = std::string(c.rel) + (c.links == B ? " (links beneath)" : " (links refused)");
        switch (c.expect) {
            case Expect::Ok:
                EXPECT_TRUE(o.ok) << what << ": " << o.error;
                EXPECT_EQ(bool(o.fd), c.want != Want::Any) << what;
                break;
            case Expect::WrongType:
                EXPECT_TRUE(!o.ok && o.wrong_type) << what << ": " << o.error;
                break;
            case Expect::Leads_out:
                EXPECT_FALSE(o.ok) << what;
                EXPECT_EQ(o.error, EXDEV) << what;
                break;
            case Expect::Loop:
                EXPECT_FALSE(o.ok) << what;
                EXPECT_EQ(o.error, ELOOP) << what;
                break;
            case Expect::Missing:
                EXPECT_FALSE(o.ok) << what;
                EXPECT_EQ(o.error, ENOENT) << what;
                break;
            case Expect::Refused:
                EXPECT_FALSE(o.ok) << what;
                break;
        }
        if (!o.ok) EXPECT_FALSE(o.fd) << what;
    }
    ReadResult in = read_beneath(root.get(), "link_dir/file", B, 100);
    EXPECT_EQ(in.bytes, "inside");
    EXPECT_EQ(in.size, 6u);
    EXPECT_EQ(read_beneath(root.get(), "link_dir/file", B, 5).status, ReadResult::Status::TooLarge);
    EXPECT_EQ(read_beneath(root.get(), "out_rel", B, 100).status, ReadResult::Status::Failed);
}

// A link in place of each component of a/b/c/file in turn: refused when
// links are, followed when it stays inside, never followed out.
TEST_P(Door, LinkAtEachComponent) {
    const std::vector<std::string> parts = {"a", "b", "c", "file"};
    for (size_t at = 0; at < parts.size(); ++at) {
        for (bool outward : {false, true}) {
            ScratchDir scratch;
            const std::string base = scratch.path(), r = base + "/root";
            mkdir(r.c_str(), 0755);
            std::string real = "real", prefix;
            for (size_t i = 0; i < at; ++i) prefix += parts[i] + "/";
            std::string tail;
            for (size_t i = at + 1; i < parts.size(); ++i) tail += "/" + parts[i];
            // The linked component's twin, with the rest of the path below it.
            write_file(outward ? base : r, "twin" + tail, "x");
            write_file(r, prefix + "placeholder", "");
            std::string depth_up;
            for (size_t i = 0; i < at; ++i) depth_up += "../";
            std::string target = depth_up + (outward ? "../twin" : "twin");
            ASSERT_EQ(symlink(target.c_str(), (r + "/" + prefix + parts[at]).c_str()), 0);
            Fd root = open_directory(r);
            std::string rel = prefix + parts[at] + tail;
            Opened refused = open_beneath(root.get(), rel, R, Want::Regular);
            EXPECT_FALSE(refused.ok) << rel;
            Opened followed = open_beneath(root.get(), rel, B, Want::Regular);
            EXPECT_EQ(followed.ok, !outward) << rel << (outward ? " out" : " in");
            if (outward) EXPECT_EQ(followed.error, EXDEV) << rel;
        }
    }
}

// Many links on one path: more than the kernel follows in one call, each
// step short; and a link chain that never ends is refused.
TEST_P(Door, LongChainsOfLinks) {
    ScratchDir scratch;
    const std::string r = scratch.path();
    std::string rel = "start";
    for (int i = 0; i < 60; ++i) {
        std::string dir = "store/n" + std::to_string(i);
        write_file(r, dir + "/f", "");
        symlink(("../n" + std::to_string(i + 1)).c_str(), (r + "/" + dir + "/next").c_str());
        if (i) rel += "/next";
    }
    symlink("store/n0", (r + "/start").c_str());
    symlink("x/../chain", (r + "/chain").c_str());
    mkdir((r + "/x").c_str(), 0755);
    Fd root = open_directory(r);
    EXPECT_TRUE(open_beneath(root.get(), rel + "/f", B, Want::Regular).ok);
    Opened loop = open_beneath(root.get(), "chain", B, Want::Any);
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.error, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(KernelAndPortable, Door, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Portable"; });

}  // namespace
}  // namespace tolvane::fs
