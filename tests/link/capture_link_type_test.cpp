// Which capture devices can carry EtherCAT: the link type read from the kernel's interface folder,
// and the filter that keeps the Ethernet interfaces in their order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_device.h"

namespace {

// A stand-in for /sys/class/net: one folder per interface with its "type" file.
class net_folder : public testing::Test {
  protected:
    net_folder() {
        root_ = std::filesystem::temp_directory_path() /
                ("quorvel_net_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~net_folder() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    void add(const std::string& name, const std::string& type_text) {
        std::filesystem::create_directories(root_ / name);
        std::ofstream(root_ / name / "type") << type_text;
    }
    std::string root() const { return root_.string(); }

  private:
    std::filesystem::path root_;
};

TEST_F(net_folder, link_type_comes_from_the_interface_folder) {
    add("enp3s0", "1\n");
    add("lo", "772\n");
    add("wwan0", "65534\n");
    add("broken", "ethernet\n");
    add("empty", "");
    // A name that climbs out of the folder must not reach this "interface" beside it.
    add("inner/escape", "1\n");
    const struct {
        const char* name;
        int type;
    } cases[] = {{"enp3s0", 1}, {"lo", 772}, {"wwan0", 65534},    {"broken", -1},
                 {"empty", -1}, {"any", -1}, {"nflog", -1},       {"", -1},
                 {".", -1},     {"..", -1},  {"inner/escape", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(capture_read_link_type(c.name, root()), c.type) << "\"" << c.name << "\"";
    }
}

TEST(capture_ethercat_adapters, keeps_ethernet_interfaces_but_the_loopback_in_their_order) {
    auto adapter = [](const char* name, int type, bool loopback = false) {
        capture_adapter a{name, ""};
        a.link_type = type;
        a.loopback = loopback;
        return a;
    };
    const std::vector<capture_adapter> all = {
        adapter("any", CAPTURE_LINK_TYPE_UNKNOWN),
        adapter("enp3s0", 1),
        adapter("lo", 772, true),
        adapter("nflog", CAPTURE_LINK_TYPE_UNKNOWN),
        adapter("wlp2s0", 1),
        adapter("odd-loop", 1, true),
        adapter("veth0", 1),
        adapter("dbus-system", CAPTURE_LINK_TYPE_UNKNOWN),
    };
    std::vector<std::string> kept;
    for (const capture_adapter& a : capture_ethercat_adapters(all))
        kept.push_back(a.name);
    EXPECT_EQ(kept, (std::vector<std::string>{"enp3s0", "wlp2s0", "veth0"}));
}

}  // namespace
