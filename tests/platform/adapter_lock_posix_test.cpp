// The adapter lock on POSIX: the lock file's rights in a sticky folder whatever the umask, the
// folder fallback, a planted link never followed, and the lock across processes: named while
// another process holds it, free at once when that process is killed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "adapter_lock.h"
#include "adapter_lock_test_places.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AdapterLockFile, EveryUsersProgramsCanOpenItWhateverTheUmask) {
    const test_lock_places places;
    // The system's lock folder is sticky and writable by all.
    const std::string folder = places.get().front();
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const mode_t umask_before = umask(077);
    adapter_lock_result taken = adapter_lock_take("qvm0", "quorvel program", places.get());
    umask(umask_before);
    ASSERT_EQ(taken.state, adapter_lock_state::held) << taken.reason;
    const std::string path = folder + "/quorvel-adapter-qvm0.lock";
    EXPECT_EQ(taken.lock->where(), path);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(file_text(path), std::to_string(getpid()) + " quorvel program\n");
    taken.lock.reset();
    // Released: the file stays (another program may have it open), its record is gone.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(file_text(path), "");
}

TEST(AdapterLockFile, FallsBackToTheNextFolderWhereOneTakesNoFiles) {
    const test_lock_places places;
    const std::string base = places.get().front();
    std::ofstream(base + "/not-a-folder") << "x";
    const std::string good = base + "/runtime";
    fs::create_directory(good);
    const std::vector<std::string> fallback{base + "/missing", base + "/not-a-folder", good};
    adapter_lock_result taken = adapter_lock_take("qvm0", "quorvel program", fallback);
    ASSERT_EQ(taken.state, adapter_lock_state::held) << taken.reason;
    EXPECT_EQ(taken.lock->where(), good + "/quorvel-adapter-qvm0.lock");
    // The fallback is a lock like the first place: a second take there is refused.
    EXPECT_EQ(adapter_lock_take("qvm0", "quorvel slaves", fallback).state,
              adapter_lock_state::in_use);

    const adapter_lock_result none = adapter_lock_take(
        "qvm0", "quorvel program", {base + "/missing", base + "/not-a-folder"});
    EXPECT_EQ(none.state, adapter_lock_state::unavailable);
    EXPECT_NE(none.reason.find(base + "/missing"), std::string::npos) << none.reason;
}

TEST(AdapterLockFile, AFileOrLinkPlantedUnderItsNameIsNeitherFollowedNorWritten) {
    const test_lock_places places;
    const std::string folder = places.get().front();
    const std::string target = folder + "/precious";
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), (folder + "/quorvel-adapter-qvm0.lock").c_str()), 0);
    const adapter_lock_result linked = adapter_lock_take("qvm0", "quorvel program", places.get());
    EXPECT_EQ(linked.state, adapter_lock_state::unavailable);
    EXPECT_EQ(file_text(target), "keep me");

    ASSERT_EQ(mkfifo((folder + "/quorvel-adapter-qvm1.lock").c_str(), 0666), 0);
    const adapter_lock_result fifo = adapter_lock_take("qvm1", "quorvel program", places.get());
    EXPECT_EQ(fifo.state, adapter_lock_state::unavailable);
    EXPECT_NE(fifo.reason.find("not a regular file"), std::string::npos) << fifo.reason;
}

TEST(AdapterLockFile, AnotherProcessIsNamedAndItsLockGoesWhenItIsKilled) {
    const test_lock_places places;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        adapter_lock_result held = adapter_lock_take("qvm0", "quorvel program", places.get());
        const char state = held.state == adapter_lock_state::held ? 'h' : 'x';
        if (write(ready[1], &state, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    close(ready[0]);
    ASSERT_EQ(state, 'h');

    const adapter_lock_result refused = adapter_lock_take("qvm0", "quorvel slaves", places.get());
    EXPECT_EQ(refused.state, adapter_lock_state::in_use);
    EXPECT_EQ(refused.owner.pid, child);
    EXPECT_EQ(refused.owner.program, "quorvel program");

    // Killed without a chance to release anything: the kernel drops the lock with the process.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const adapter_lock_result taken = adapter_lock_take("qvm0", "quorvel slaves", places.get());
    EXPECT_EQ(taken.state, adapter_lock_state::held) << taken.reason;
}

}  // namespace
