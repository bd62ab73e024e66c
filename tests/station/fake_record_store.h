// An in-memory record store for the station's tests: serials given once per vendor ID and
// product code (the next unused from --serial-from, a returning unit's own kept), records kept
// in order, and switches that make the store fail or leave it out of reach.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "record_store.h"

class fake_record_store final : public record_store {
  public:
    std::vector<production_record> records;
    bool fail = false;
    // reachable() answers false while `unreachable`; `on_reach` is told of every call first.
    bool unreachable = false;
    std::function<void()> on_reach;

    bool check(std::string&) override { return true; }

    bool reachable(std::string& error) override {
        if (on_reach)
            on_reach();
        if (unreachable)
            error = "the record store cannot be reached: the test's server is away";
        return !unreachable;
    }

    bool begin_unit(std::vector<production_record>& unit, const std::vector<serial_request>& serials,
                    std::string& error) override {
        if (fail) {
            error = "the store is gone";
            return false;
        }
        for (size_t i = 0; i < unit.size(); ++i) {
            production_record& r = unit[i];
            const serial_request& asked = serials[i];
            if (asked.serial_from) {
                std::set<uint32_t>& given = given_[{r.vendor_id, r.product_code}];
                if (asked.present_serial && given.count(*asked.present_serial) > 0) {
                    r.serial = *asked.present_serial;
                } else {
                    uint32_t next = *asked.serial_from;
                    while (given.count(next) > 0)
                        ++next;
                    given.insert(next);
                    r.serial = next;
                }
            }
            r.outcome = "started";
            records.push_back(r);
        }
        return true;
    }

    bool finish_unit(const std::vector<production_record>& unit, std::string&) override {
        for (const production_record& r : unit) {
            auto it = std::find_if(records.begin(), records.end(),
                                   [&r](const production_record& k) { return k.id == r.id; });
            if (it != records.end())
                *it = r;
        }
        return true;
    }

    bool record_refused(const std::vector<production_record>& unit, std::string&) override {
        records.insert(records.end(), unit.begin(), unit.end());
        return true;
    }

    bool list(const record_filter&, std::vector<production_record>& out, std::string&) override {
        out = records;
        return true;
    }

  private:
    std::map<std::pair<uint32_t, uint32_t>, std::set<uint32_t>> given_;
};
