// The device's name from the SII: the category list walked from word 0x40, the General
// category's name index (its data byte 3) resolved in the Strings category (a count byte, then
// each string as a length byte and its characters).
#include "device_name_reader.h"

#include <algorithm>

#include "ops_steps.h"
#include "sii_category_types.h"
#include "sii_image.h"

namespace {

// Bytes read at a time: most string tables and the General category fit in the first one.
constexpr uint32_t NAME_WINDOW_BYTES = 256;
// The most the walk reads of an EEPROM (its largest class: 16-bit word addresses).
constexpr uint32_t NAME_MAX_EEPROM_BYTES = 65536 * 2;
constexpr uint32_t GENERAL_NAME_IDX_BYTE = 3;  // GroupIdx, ImgIdx, OrderIdx, NameIdx

}  // namespace

sii_name_walk::sii_name_walk(uint32_t eeprom_bytes)
    : end_(std::min(eeprom_bytes, NAME_MAX_EEPROM_BYTES) & ~1u),
      bytes_(end_, 0xFF),
      known_(end_ / 2, false) {
    if (end_ < (SII_WORD_FIRST_CATEGORY + 2) * 2)
        ended_ = true;
}

bool sii_name_walk::known_range(uint32_t start, uint32_t length) const {
    for (uint32_t b = start; b < start + length; b += 2)
        if (!known(b))
            return false;
    return length == 0 || known(start + length - 1);
}

uint16_t sii_name_walk::word(uint32_t word_address) const {
    return static_cast<uint16_t>(bytes_[word_address * 2] | (bytes_[word_address * 2 + 1] << 8));
}

std::pair<uint32_t, uint32_t> sii_name_walk::window(uint32_t start) const {
    start &= ~1u;
    return {start, std::min(NAME_WINDOW_BYTES, end_ - start)};
}

void sii_name_walk::take(uint32_t start, const std::vector<uint8_t>& bytes) {
    for (uint32_t k = 0; k + 1 < bytes.size() && start + k < end_; k += 2) {
        bytes_[start + k] = bytes[k];
        bytes_[start + k + 1] = bytes[k + 1];
        known_[(start + k) / 2] = true;
    }
}

std::optional<std::pair<uint32_t, uint32_t>> sii_name_walk::need() {
    if (ended_)
        return std::nullopt;
    // The category list: type word and length word, then the data; 0xFFFF ends it.
    std::optional<std::pair<uint32_t, uint32_t>> strings;  // data byte offset, bytes
    std::optional<uint32_t> general;                       // data byte offset
    uint32_t general_bytes = 0;
    for (uint32_t w = SII_WORD_FIRST_CATEGORY; (w + 2) * 2 <= end_;) {
        if (!known(w * 2) || !known(w * 2 + 2))
            return window(w * 2);
        const uint16_t type = word(w);
        const uint16_t words = word(w + 1);
        if (type == SII_CATEGORY_END)
            break;
        if (type == SII_CATEGORY_STRINGS && !strings)
            strings =
                std::make_pair((w + 2) * 2, std::min<uint32_t>(words * 2u, end_ - (w + 2) * 2));
        if (type == SII_CATEGORY_GENERAL && !general) {
            general = (w + 2) * 2;
            general_bytes = words * 2u;
        }
        if (strings && general)
            break;
        w += 2 + words;
    }
    if (!general || general_bytes <= GENERAL_NAME_IDX_BYTE ||
        *general + GENERAL_NAME_IDX_BYTE >= end_ || !strings) {
        ended_ = true;
        return std::nullopt;
    }
    const uint32_t name_at = *general + GENERAL_NAME_IDX_BYTE;
    if (!known(name_at))
        return window(name_at);
    const uint8_t index = byte(name_at);
    // The string table: a count, then (length, characters) per string, within its category.
    const uint32_t table = strings->first;
    const uint32_t table_end = table + strings->second;
    if (index == 0 || table >= table_end) {
        ended_ = true;
        return std::nullopt;
    }
    if (!known(table))
        return window(table);
    if (index > byte(table)) {
        ended_ = true;
        return std::nullopt;
    }
    uint32_t at = table + 1;
    for (uint8_t i = 1;; ++i) {
        if (at >= table_end) {
            ended_ = true;
            return std::nullopt;
        }
        if (!known(at))
            return window(at);
        const uint32_t length = byte(at);
        if (i == index) {
            if (at + 1 + length > table_end) {
                ended_ = true;
                return std::nullopt;
            }
            for (uint32_t b = at + 1; b < at + 1 + length; ++b)
                if (!known(b))
                    return window(b);
            name_.assign(bytes_.begin() + at + 1, bytes_.begin() + at + 1 + length);
            ended_ = true;
            return std::nullopt;
        }
        at += 1 + length;
    }
}

std::map<int, std::string> workbench_read_device_names(
    ops_context& context, const std::vector<std::pair<int, uint32_t>>& slaves) {
    std::map<int, sii_name_walk> walks;
    for (const auto& [position, eeprom_bytes] : slaves)
        walks.emplace(position, sii_name_walk(eeprom_bytes));
    // Each round reads the next bytes of every walk still going, all slaves together.
    for (;;) {
        std::vector<range_plan> plan;
        for (auto& [position, walk] : walks)
            if (const auto range = walk.need())
                plan.push_back({position, range->first, range->second});
        if (plan.empty() || ops_cancelled(context))
            break;
        ops_context quiet{context.link, nullptr, context.cancel, context.utc_now};
        for (const range_read& r : ops_read_ranges(quiet, plan, progress_stage::reading)) {
            sii_name_walk& walk = walks.at(r.position);
            if (r.fault != transfer_fault::none || r.bytes_read < 2) {
                walk.give_up();
                continue;
            }
            walk.take(r.start,
                      std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + r.bytes_read));
        }
    }
    std::map<int, std::string> names;
    for (const auto& [position, walk] : walks)
        if (walk.ended() && !walk.name().empty())
            names[position] = walk.name();
    return names;
}
