// Files the walk lists below a path longer than the system takes in one call
// can still be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fileset/fileset.h"
#include "testing/scratch.h"

namespace {

TEST(LongPathRead, DeepFileIsReadThroughDirectoryHandles) {
    tolvane::testing::ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    int fd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::string rel;
    for (int i = 0; i < 1500; ++i) {  // 7,500 bytes of path
        ASSERT_EQ(::mkdirat(fd, "dddd", 0755), 0);
        int next = ::openat(fd, "dddd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        rel += "dddd/";
    }
    int f = ::openat(fd, "requirements.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(f, "flask\n", 6), 6);
    ::close(f);
    ASSERT_EQ(::mkfifoat(fd, "fifo", 0644), 0);
    ::close(fd);

    using tolvane::fs::ReadResult;
    tolvane::fs::Fd root = tolvane::fs::open_directory(scratch.path());
    auto read = [&](const std::string& path) {
        return tolvane::fs::read_beneath(root.get(), path, tolvane::fs::Links::Refuse, tolvane::kDiskReadCap);
    };
    EXPECT_EQ(read(rel + "requirements.txt").bytes, "flask\n");
    EXPECT_EQ(read(rel + "fifo").status, ReadResult::Status::NotRegular);  // still never waits for a writer
    EXPECT_EQ(read(rel + "missing").status, ReadResult::Status::Missing);
    EXPECT_EQ(read(rel).status, ReadResult::Status::NotRegular);  // a directory
}

}  // namespace
