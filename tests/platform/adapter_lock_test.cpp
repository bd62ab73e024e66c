// The adapter lock on every platform: the lock's name cannot leave its place, owner records are
// read defensively, the refusal's sentence, and two takes of one adapter conflict even in one
// process, while two adapters do not.
#include "adapter_lock.h"

#include <gtest/gtest.h>

#include "adapter_lock_test_places.h"

namespace {

TEST(AdapterLockName, KeepsSafeNamesAndMakesEveryOtherOneSafeAndDistinct) {
    EXPECT_EQ(adapter_lock_name("qvm0"), "quorvel-adapter-qvm0");
    EXPECT_EQ(adapter_lock_name("enp3s0.100"), "quorvel-adapter-enp3s0.100");
    const std::string unsafe[] = {"../../etc/passwd",     "a/b",  "a\\b", "..", "",
                                  "\\Device\\NPF_{0F3A}", "a b",  "a_b~12345678",
                                  std::string(200, 'x'),  "é"};
    for (const std::string& adapter : unsafe) {
        const std::string name = adapter_lock_name(adapter);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_.~"),
                  std::string::npos)
            << adapter << " -> " << name;
        EXPECT_EQ(name.rfind("quorvel-adapter-", 0), 0u) << name;
        EXPECT_LE(name.size(), 16u + 64u + 9u) << name;
    }
    // Names that become alike keep locks of their own.
    EXPECT_NE(adapter_lock_name("a/b"), adapter_lock_name("a_b"));
    EXPECT_NE(adapter_lock_name("a/b"), adapter_lock_name("a\\b"));
    EXPECT_NE(adapter_lock_name(std::string(70, 'x')), adapter_lock_name(std::string(71, 'x')));
}

TEST(AdapterOwnerRecord, ReadsItsOwnRecordAndNothingFromAForeignText) {
    const adapter_owner owner = adapter_owner_parse(adapter_owner_record({4242, "quorvel program"}));
    EXPECT_EQ(owner.pid, 4242);
    EXPECT_EQ(owner.program, "quorvel program");
    struct record_case {
        std::string record;
        int64_t pid;
        std::string program;
    };
    const record_case cases[] = {
        {"", 0, ""},
        {"garbage", 0, ""},
        {"12", 0, ""},  // cut before its program
        {"-5 x\n", 0, ""},
        {"99999999999999 x\n", 0, ""},  // no pid
        {"7 a\x1b[2Jb\n", 7, "a[2Jb"},  // no terminal control reaches the sentence
        {"8 " + std::string(300, 'p') + "\n", 8, std::string(80, 'p')},
    };
    for (const record_case& c : cases) {
        const adapter_owner parsed = adapter_owner_parse(c.record);
        EXPECT_EQ(parsed.pid, c.pid) << c.record;
        EXPECT_EQ(parsed.program, c.program) << c.record;
    }
}

TEST(AdapterInUseSentence, NamesTheOwnerAsFarAsKnown) {
    EXPECT_EQ(adapter_in_use_sentence("qvm0", {4242, "quorvel program"}),
              "the adapter qvm0 is in use by another quorvel program (pid 4242: quorvel "
              "program); wait for it to end, or stop it");
    EXPECT_EQ(adapter_in_use_sentence("qvm0", {}),
              "the adapter qvm0 is in use by another quorvel program; wait for it to end, or "
              "stop it");
    EXPECT_EQ(adapter_in_use_sentence("qvm0", {17, ""}),
              "the adapter qvm0 is in use by another quorvel program (pid 17); wait for it to "
              "end, or stop it");
}

TEST(AdapterLock, ASecondTakeConflictsUntilTheFirstIsReleasedAndNamesItsHolder) {
    const test_lock_places places;
    adapter_lock_result first = adapter_lock_take("qvm0", "quorvel program", places.get());
    ASSERT_EQ(first.state, adapter_lock_state::held) << first.reason;
    ASSERT_NE(first.lock, nullptr);

    // Another open in this same process: refused as another process would be.
    const adapter_lock_result second = adapter_lock_take("qvm0", "quorvel slaves", places.get());
    EXPECT_EQ(second.state, adapter_lock_state::in_use);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.owner.pid, test_process_id());
    EXPECT_EQ(second.owner.program, "quorvel program");

    // Another adapter is another lock.
    const adapter_lock_result other = adapter_lock_take("qvm1", "quorvel slaves", places.get());
    EXPECT_EQ(other.state, adapter_lock_state::held) << other.reason;

    first.lock.reset();
    adapter_lock_result again = adapter_lock_take("qvm0", "quorvel slaves", places.get());
    EXPECT_EQ(again.state, adapter_lock_state::held) << again.reason;
}

}  // namespace
