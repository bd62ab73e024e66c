// What the adapter lock is on every platform: its name, its owner record and the sentence a
// second program is refused with.
#include "adapter_lock.h"

#include <cstdio>

namespace {

constexpr size_t NAME_MAX_CHARACTERS = 64;
constexpr size_t PROGRAM_MAX_CHARACTERS = 80;

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
}

// FNV-1a over the original name: which of two names that became alike a lock is for.
uint32_t name_hash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

std::string adapter_lock_name(const std::string& adapter) {
    std::string kept;
    bool changed = adapter.empty() || adapter.size() > NAME_MAX_CHARACTERS;
    for (size_t i = 0; i < adapter.size() && i < NAME_MAX_CHARACTERS; ++i) {
        const char c = adapter[i];
        kept += name_character(c) ? c : '_';
        changed = changed || !name_character(c);
    }
    if (changed) {
        char hash[16];
        std::snprintf(hash, sizeof hash, "~%08x", name_hash(adapter));
        // '~' is not a name character: a changed name never equals one kept as it was.
        kept += hash;
    }
    return "quorvel-adapter-" + kept;
}

std::string adapter_owner_record(const adapter_owner& owner) {
    return std::to_string(owner.pid) + " " + owner.program + "\n";
}

adapter_owner adapter_owner_parse(const std::string& record) {
    adapter_owner owner;
    size_t i = 0;
    int64_t pid = 0;
    while (i < record.size() && record[i] >= '0' && record[i] <= '9' && i < 10)
        pid = pid * 10 + (record[i++] - '0');
    if (i == 0 || i >= record.size() || record[i] != ' ')
        return owner;
    owner.pid = pid;
    for (++i; i < record.size() && record[i] != '\n'; ++i) {
        const char c = record[i];
        if (c >= ' ' && c <= '~' && owner.program.size() < PROGRAM_MAX_CHARACTERS)
            owner.program += c;
    }
    return owner;
}

std::string adapter_owner_text(const adapter_owner& owner) {
    std::string who;
    if (owner.pid > 0)
        who = "pid " + std::to_string(owner.pid);
    if (!owner.program.empty())
        who += (who.empty() ? "" : ": ") + owner.program;
    return "another quorvel program" + (who.empty() ? "" : " (" + who + ")");
}

std::string adapter_in_use_sentence(const std::string& adapter, const adapter_owner& owner) {
    return "the adapter " + adapter + " is in use by " + adapter_owner_text(owner) +
           "; wait for it to end, or stop it";
}

adapter_lock_result adapter_lock_take(const std::string& adapter, const std::string& program) {
    return adapter_lock_take(adapter, program, adapter_lock_system_places());
}
