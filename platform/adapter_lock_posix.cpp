// The adapter lock on POSIX: a file named after the adapter in the system's lock folder, held by
// flock, so that the kernel drops it with the process however that ends, and holding its owner's
// pid and program.
#include "adapter_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct adapter_lock::handle {
    int fd = -1;
    bool writable = false;
    std::string path;
};

adapter_lock::adapter_lock(std::unique_ptr<handle> held) : held_(std::move(held)) {}

adapter_lock::~adapter_lock() {
    // The record goes while the lock is still held; closing the file drops the lock. The file
    // stays: removing it would let a program that opened it a moment before lock a file no
    // other program finds any more.
    if (held_->writable && ftruncate(held_->fd, 0) != 0) {
        // a stale record is never read while nobody holds the lock
    }
    close(held_->fd);
}

const std::string& adapter_lock::where() const {
    return held_->path;
}

namespace {

// Every user's programs open one file: readable and writable by all, whatever the umask.
constexpr mode_t LOCK_FILE_MODE = 0666;
constexpr size_t RECORD_MAX_BYTES = 256;

enum class open_outcome { opened, folder_unusable, file_unusable };

std::string system_reason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Opens the lock file at `path`, making it when missing. An existing file is opened without
// O_CREAT: in a sticky, world-writable folder such as /run/lock the kernel refuses O_CREAT on a
// file another user made (fs.protected_regular) even where its mode lets everybody open it.
// O_NOFOLLOW: a symbolic link planted under the lock's name is not followed anywhere.
// O_NONBLOCK: a FIFO planted there does not stop the open; it is refused as no regular file.
open_outcome open_lock_file(const std::string& path, int& fd, bool& writable, std::string& why) {
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        writable = true;
        fd = open(path.c_str(), O_RDWR | flags);
        if (fd < 0 && errno == EACCES) {
            // A file this user may only read still takes a lock; the owner record stays unwritten.
            writable = false;
            fd = open(path.c_str(), O_RDONLY | flags);
        }
        if (fd >= 0)
            break;
        if (errno == ENOTDIR) {  // the place is no folder
            why = system_reason(path, errno);
            return open_outcome::folder_unusable;
        }
        if (errno != ENOENT) {
            why = system_reason(path, errno);
            return open_outcome::file_unusable;
        }
        writable = true;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, LOCK_FILE_MODE);
        if (fd >= 0) {
            if (fchmod(fd, LOCK_FILE_MODE) != 0) {
                // the file's owner can still take it; others may find it closed to them
            }
            break;
        }
        if (errno != EEXIST) {  // the folder is missing or takes no new files
            why = system_reason(path, errno);
            return open_outcome::folder_unusable;
        }
        // made by another program between the two opens: open it as an existing file
    }
    if (fd < 0) {
        why = path + ": the file keeps changing";
        return open_outcome::file_unusable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        why = path + ": not a regular file";
        return open_outcome::file_unusable;
    }
    return open_outcome::opened;
}

// The holder's record, where the holder still lives: a pid of a program that has ended (its
// record left by a crash, and the lock since taken by one that wrote none) names no one.
adapter_owner read_owner(int fd) {
    char bytes[RECORD_MAX_BYTES];
    const ssize_t count = pread(fd, bytes, sizeof bytes, 0);
    adapter_owner owner =
        adapter_owner_parse(count > 0 ? std::string(bytes, static_cast<size_t>(count)) : "");
    if (owner.pid > 0 && kill(static_cast<pid_t>(owner.pid), 0) != 0 && errno == ESRCH)
        owner = adapter_owner{};
    return owner;
}

}  // namespace

std::vector<std::string> adapter_lock_system_places() {
    std::vector<std::string> places{"/run/lock"};
    // The XDG base directory rules ignore a relative runtime folder.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        places.push_back(runtime);
    return places;
}

adapter_lock_result adapter_lock_take(const std::string& adapter, const std::string& program,
                                      const std::vector<std::string>& places) {
    adapter_lock_result result;
    const std::string name = adapter_lock_name(adapter) + ".lock";
    std::string reasons;
    for (const std::string& folder : places) {
        auto held = std::make_unique<adapter_lock::handle>();
        held->path = folder + "/" + name;
        std::string why;
        const open_outcome opened = open_lock_file(held->path, held->fd, held->writable, why);
        if (opened == open_outcome::folder_unusable) {
            reasons += (reasons.empty() ? "" : "; ") + why;
            continue;
        }
        if (opened == open_outcome::file_unusable) {
            result.reason = "the adapter's lock file cannot be used: " + why;
            return result;
        }
        // flock: the lock belongs to this open of the file, so a second open in this same
        // process conflicts as another process would, and the kernel drops it with the last
        // descriptor of the open (the process's end, however it comes).
        if (flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                result.state = adapter_lock_state::in_use;
                result.owner = read_owner(held->fd);
            } else {
                result.reason = "the adapter's lock cannot be taken: " +
                                system_reason(held->path, error);
            }
            close(held->fd);
            return result;
        }
        if (held->writable) {
            const adapter_owner self{static_cast<int64_t>(getpid()), program};
            const std::string record = adapter_owner_record(self);
            if (ftruncate(held->fd, 0) != 0 ||
                pwrite(held->fd, record.data(), record.size(), 0) !=
                    static_cast<ssize_t>(record.size())) {
                // the lock holds without its record; a refused program then names no owner
            }
        }
        result.state = adapter_lock_state::held;
        result.lock = std::make_unique<adapter_lock>(std::move(held));
        return result;
    }
    result.reason = "no folder takes the adapter's lock file (" +
                    (reasons.empty() ? std::string("none is known") : reasons) + ")";
    return result;
}
