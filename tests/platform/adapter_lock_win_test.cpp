// The adapter lock on Windows (under Wine in the tests): the mutex across processes, naming its
// holder from the owner record, and free at once when the holder is terminated.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "adapter_lock.h"
#include "adapter_lock_test_places.h"

namespace {

constexpr const char* HOLD_ARGUMENT = "--hold";
constexpr DWORD HOLDER_READY_MS = 30000;

// The program file of this test, to start it again as the holder.
std::string own_path() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// The holder: takes ADAPTER in PLACE, says "held" (or "refused") and waits to be terminated.
int hold(const char* adapter, const char* place) {
    adapter_lock_result held = adapter_lock_take(adapter, "quorvel program", {place});
    std::fputs(held.state == adapter_lock_state::held ? "held\n" : "refused\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

}  // namespace

namespace {

TEST(AdapterLockMutex, AnotherProcessIsNamedAndItsLockGoesWhenItIsTerminated) {
    const test_lock_places places;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + own_path() + "\" " + HOLD_ARGUMENT + " \\Device\\NPF_{QV0} \"" +
                          places.get().front() + "\"";
    PROCESS_INFORMATION holder{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &holder));
    CloseHandle(out_write);
    char said[16] = {};
    DWORD count = 0;
    const BOOL read = ReadFile(out_read, said, sizeof said - 1, &count, nullptr);
    CloseHandle(out_read);
    EXPECT_TRUE(read);
    EXPECT_EQ(std::string(said).substr(0, 4), "held") << said;  // text mode: "held\r\n"

    const adapter_lock_result refused =
        adapter_lock_take("\\Device\\NPF_{QV0}", "quorvel slaves", places.get());
    EXPECT_EQ(refused.state, adapter_lock_state::in_use);
    EXPECT_EQ(refused.owner.pid, static_cast<int64_t>(holder.dwProcessId));
    EXPECT_EQ(refused.owner.program, "quorvel program");
    // Another adapter is another mutex.
    EXPECT_EQ(adapter_lock_take("\\Device\\NPF_{QV1}", "quorvel slaves", places.get()).state,
              adapter_lock_state::held);

    // Ended without releasing anything: the mutex is abandoned, and the next program takes it.
    TerminateProcess(holder.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(holder.hProcess, HOLDER_READY_MS), WAIT_OBJECT_0);
    CloseHandle(holder.hThread);
    CloseHandle(holder.hProcess);
    const adapter_lock_result taken =
        adapter_lock_take("\\Device\\NPF_{QV0}", "quorvel slaves", places.get());
    EXPECT_EQ(taken.state, adapter_lock_state::held) << taken.reason;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], HOLD_ARGUMENT) == 0)
        return hold(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
