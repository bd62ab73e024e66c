// A scripted capture device for unit tests: records what is sent, returns queued packets, and can
// answer each sent frame through a test-supplied responder.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "capture_device.h"

struct fake_wire {
    using frame = std::vector<uint8_t>;
    std::vector<frame> sent;
    // What each receive returns, in order; an empty queue means nothing is pending.
    struct incoming {
        frame bytes;
        uint32_t wire_length = 0;  // 0: the length of `bytes`
        bool error = false;
    };
    std::deque<incoming> inbox;
    // Called for each frame sent; may push replies into the inbox.
    std::function<void(const frame& request, fake_wire& wire)> responder;
    int receive_calls = 0;
    bool fail_sends = false;

    void queue(frame bytes, uint32_t wire_length = 0) {
        inbox.push_back({std::move(bytes), wire_length, false});
    }
};

class fake_capture final : public capture_device {
public:
    explicit fake_capture(std::shared_ptr<fake_wire> wire) : wire_(std::move(wire)) {}

    int send(const uint8_t* frame, int length) override {
        wire_->sent.emplace_back(frame, frame + length);
        if (wire_->responder) wire_->responder(wire_->sent.back(), *wire_);
        return wire_->fail_sends ? -1 : 0;
    }

    capture_receive_result receive(capture_packet& packet) override {
        ++wire_->receive_calls;
        if (wire_->inbox.empty()) return capture_receive_result::nothing;
        current_ = std::move(wire_->inbox.front());
        wire_->inbox.pop_front();
        if (current_.error) return capture_receive_result::error;
        packet.data = current_.bytes.data();
        packet.captured_length = static_cast<uint32_t>(current_.bytes.size());
        packet.wire_length = current_.wire_length != 0 ? current_.wire_length
                                                       : static_cast<uint32_t>(current_.bytes.size());
        return capture_receive_result::packet;
    }

private:
    std::shared_ptr<fake_wire> wire_;
    fake_wire::incoming current_;
};

// The reply a slave segment would return for `request`: same frame, WKC set, data replaced.
inline std::vector<uint8_t> fake_reply(const std::vector<uint8_t>& request, uint16_t wkc,
                                       const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> reply = request;
    const size_t n = request.size() - 28;
    for (size_t i = 0; i < data.size() && i < n; ++i) reply[26 + i] = data[i];
    reply[26 + n] = static_cast<uint8_t>(wkc & 0xFF);
    reply[27 + n] = static_cast<uint8_t>(wkc >> 8);
    reply[6] |= 0x02;  // the returning frame's source address is marked
    return reply;
}
