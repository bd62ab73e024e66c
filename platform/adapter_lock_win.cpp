// The adapter lock on Windows: a named mutex per adapter device name, which the system hands to
// the next program as abandoned when its holder ends in any way, and beside it a small named
// shared memory holding the owner's pid and program.
#include "adapter_lock.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstring>

struct adapter_lock::handle {
    HANDLE mutex = nullptr;
    HANDLE record = nullptr;  // the owner record's shared memory; null where none could be made
    std::string name;
};

namespace {

constexpr DWORD RECORD_BYTES = 256;
// The owner record is read from the mutex's namespace, else from the session's: a program without
// the right to make shared memory in Global\ (SeCreateGlobalPrivilege) keeps its record there.
constexpr const char* RECORD_FALLBACK_PLACE = "Local\\";

// Any user's program may wait on and release the mutex, and read the records: a program run by
// another user (or elevated) must be able to take or name the adapter.
constexpr const char* MUTEX_RIGHTS = "D:(A;;0x00100001;;;WD)";  // SYNCHRONIZE | MUTEX_MODIFY_STATE
constexpr const char* RECORD_RIGHTS = "D:(A;;GR;;;WD)";

class security {
  public:
    explicit security(const char* sddl) {
        attributes_.nLength = sizeof attributes_;
        attributes_.bInheritHandle = FALSE;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                 &descriptor_, nullptr))
            attributes_.lpSecurityDescriptor = descriptor_;
    }
    ~security() { LocalFree(descriptor_); }
    security(const security&) = delete;
    security& operator=(const security&) = delete;
    // The rights above; where they cannot be made, the default ones (the same user's programs).
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

std::string record_name(const std::string& place, const std::string& lock_name) {
    return place + lock_name + "-owner";
}

// Reads the owner record from the shared memory named `name`; an unknown owner where there is none.
adapter_owner read_record(const std::string& name) {
    adapter_owner owner;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping == nullptr)
        return owner;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, RECORD_BYTES);
    if (view != nullptr) {
        const char* bytes = static_cast<const char*>(view);
        owner = adapter_owner_parse(std::string(bytes, strnlen(bytes, RECORD_BYTES)));
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return owner;
}

adapter_owner read_owner(const std::string& place, const std::string& lock_name) {
    adapter_owner owner = read_record(record_name(place, lock_name));
    if (owner.pid == 0 && place != RECORD_FALLBACK_PLACE)
        owner = read_record(record_name(RECORD_FALLBACK_PLACE, lock_name));
    return owner;
}

// Writes `text` (empty: clears) into the record's shared memory.
void write_record(HANDLE mapping, const std::string& text) {
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, RECORD_BYTES);
    if (view == nullptr)
        return;
    std::memset(view, 0, RECORD_BYTES);
    std::memcpy(view, text.data(), std::min<size_t>(text.size(), RECORD_BYTES - 1));
    UnmapViewOfFile(view);
}

HANDLE make_record(const std::string& place, const std::string& lock_name) {
    security rights(RECORD_RIGHTS);
    for (const std::string& where : {place, std::string(RECORD_FALLBACK_PLACE)}) {
        HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, rights.get(), PAGE_READWRITE, 0,
                                            RECORD_BYTES, record_name(where, lock_name).c_str());
        if (mapping != nullptr)
            return mapping;
    }
    return nullptr;
}

}  // namespace

adapter_lock::adapter_lock(std::unique_ptr<handle> held) : held_(std::move(held)) {}

adapter_lock::~adapter_lock() {
    // The record goes before the mutex: a program that takes the adapter next never finds this
    // one's pid in a record another reader still keeps open.
    if (held_->record != nullptr) {
        write_record(held_->record, "");
        CloseHandle(held_->record);
    }
    ReleaseMutex(held_->mutex);
    CloseHandle(held_->mutex);
}

const std::string& adapter_lock::where() const {
    return held_->name;
}

std::vector<std::string> adapter_lock_system_places() {
    // Global\: the adapter is the machine's, so a program in another session (a second user
    // logged on, a station run as a service, a remote desktop) is kept off it too. Mutexes need
    // no privilege there, unlike shared memory (whose record then falls back to Local\).
    return {"Global\\"};
}

adapter_lock_result adapter_lock_take(const std::string& adapter, const std::string& program,
                                      const std::vector<std::string>& places) {
    adapter_lock_result result;
    const std::string lock_name = adapter_lock_name(adapter);
    std::string reasons;
    for (const std::string& place : places) {
        auto held = std::make_unique<adapter_lock::handle>();
        held->name = place + lock_name;
        security rights(MUTEX_RIGHTS);
        held->mutex = CreateMutexA(rights.get(), FALSE, held->name.c_str());
        if (held->mutex == nullptr) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED) {
                // It exists with rights this program lacks: held by a program it cannot take
                // it from.
                result.state = adapter_lock_state::in_use;
                result.owner = read_owner(place, lock_name);
                return result;
            }
            reasons += (reasons.empty() ? "" : "; ") + held->name + ": error " +
                       std::to_string(error);
            continue;
        }
        const DWORD waited = WaitForSingleObject(held->mutex, 0);
        // WAIT_ABANDONED: its holder ended without releasing it; the adapter is free now.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            result.state = adapter_lock_state::in_use;
            result.owner = read_owner(place, lock_name);
            CloseHandle(held->mutex);
            return result;
        }
        // A mutex is its thread's again and again: a record of this very process shows a second
        // take here, which must conflict as a take from another process does.
        const adapter_owner recorded = read_owner(place, lock_name);
        if (recorded.pid == static_cast<int64_t>(GetCurrentProcessId())) {
            ReleaseMutex(held->mutex);
            CloseHandle(held->mutex);
            result.state = adapter_lock_state::in_use;
            result.owner = recorded;
            return result;
        }
        held->record = make_record(place, lock_name);
        if (held->record != nullptr) {
            write_record(held->record,
                         adapter_owner_record({static_cast<int64_t>(GetCurrentProcessId()),
                                               program}));
        }
        result.state = adapter_lock_state::held;
        result.lock = std::make_unique<adapter_lock>(std::move(held));
        return result;
    }
    result.reason = "the adapter's lock cannot be made (" +
                    (reasons.empty() ? std::string("no namespace is known") : reasons) + ")";
    return result;
}
