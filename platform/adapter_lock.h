// One program per adapter: a lock that a program takes on an adapter before its first frame, so
// that two programs never interleave EEPROM commands on the same slaves. Behind the platform seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Who holds an adapter, as far as the platform tells.
struct adapter_owner {
    int64_t pid = 0;      // 0: not known
    std::string program;  // e.g. "quorvel program"; empty: not known
};

// Held while it lives: its destruction releases the adapter. A program that ends in any way
// (a crash, SIGKILL) releases it too, for the operating system drops the lock with the process.
class adapter_lock {
  public:
    struct handle;
    explicit adapter_lock(std::unique_ptr<handle> held);
    ~adapter_lock();
    adapter_lock(const adapter_lock&) = delete;
    adapter_lock& operator=(const adapter_lock&) = delete;

    // Where the lock lives: the lock file's path (POSIX) or the mutex's name (Windows).
    const std::string& where() const;

  private:
    std::unique_ptr<handle> held_;
};

enum class adapter_lock_state : uint8_t {
    held,         // this program holds the adapter now
    in_use,       // another program holds it: `owner`
    unavailable,  // no lock could be made (`reason`); nothing keeps other programs off
};

struct adapter_lock_result {
    adapter_lock_state state = adapter_lock_state::unavailable;
    std::unique_ptr<adapter_lock> lock;  // set when held
    adapter_owner owner;                 // in_use
    std::string reason;                  // unavailable: why, a sentence naming the place
};

// Where locks live, tried in turn. POSIX: folders; the system's lock folder /run/lock (shared by
// every user's programs), else $XDG_RUNTIME_DIR. Windows: the kernel object namespace the mutexes
// are named in ("Global\": one per machine, seen from every session).
std::vector<std::string> adapter_lock_system_places();

// Takes the adapter named `adapter` for this program, recording `program` (what runs, e.g.
// "quorvel program") and the process id as its owner. Never waits. Two takes of one adapter
// conflict even in one process (each take is an open of its own).
adapter_lock_result adapter_lock_take(const std::string& adapter, const std::string& program,
                                      const std::vector<std::string>& places);
adapter_lock_result adapter_lock_take(const std::string& adapter, const std::string& program);

// The lock's name for `adapter`, from which no adapter name can escape the place it lives in:
// "quorvel-adapter-" and the name's letters, digits, '-', '_' and '.'; any other character
// becomes '_', a name longer than 64 is cut, and a changed name gets a hash of the original so
// that two adapters never share a lock.
std::string adapter_lock_name(const std::string& adapter);

// The owner record a lock holds, "PID PROGRAM\n", and its reading: a record that is not one (an
// empty file, a foreign text) gives an unknown owner; the program keeps printable ASCII only and
// at most 80 characters.
std::string adapter_owner_record(const adapter_owner& owner);
adapter_owner adapter_owner_parse(const std::string& record);

// "another quorvel program (pid 4242: quorvel program)"; without the parenthesis where the owner
// is not known.
std::string adapter_owner_text(const adapter_owner& owner);
// "the adapter qvm0 is in use by another quorvel program (pid 4242: quorvel program); wait for it
// to end, or stop it"; without the parenthesis where the owner is not known.
std::string adapter_in_use_sentence(const std::string& adapter, const adapter_owner& owner);
