// A cable a test can pull: a capture device that passes frames on until the cable is pulled and
// loses every frame after it, and the adapter's link state as the operating system would report it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "capture_device.h"

class pulled_cable {
  public:
    // May be called from any thread (a view's thread while a worker writes).
    void pull() { pulled_->store(true); }
    bool pulled() const { return pulled_->load(); }

    // `inner` behind the cable. The device shares the cable's state and may outlive this object.
    std::unique_ptr<capture_device> wrap(std::unique_ptr<capture_device> inner) const {
        return std::make_unique<device>(std::move(inner), pulled_);
    }
    // The link state for link_request::link_down: down once pulled.
    std::function<bool(const std::string&)> link_down() const {
        return [pulled = pulled_](const std::string&) { return pulled->load(); };
    }

  private:
    class device final : public capture_device {
      public:
        device(std::unique_ptr<capture_device> inner, std::shared_ptr<std::atomic<bool>> pulled)
            : inner_(std::move(inner)), pulled_(std::move(pulled)) {}
        bool close(std::string& error) override { return inner_->close(error); }
        int send(const uint8_t* frame, int length) override {
            return pulled_->load() ? 0 : inner_->send(frame, length);  // sent into a loose end
        }
        capture_receive_result receive(capture_packet& packet) override {
            return pulled_->load() ? capture_receive_result::nothing : inner_->receive(packet);
        }
        bool wait_for_packet(int64_t timeout_us) override {
            return inner_->wait_for_packet(timeout_us);
        }
        void use_time_source(ecat_time_source* source) override { inner_->use_time_source(source); }
        int64_t next_packet_due_us() const override {
            return pulled_->load() ? CAPTURE_NOTHING_COMING : inner_->next_packet_due_us();
        }

      private:
        std::unique_ptr<capture_device> inner_;
        std::shared_ptr<std::atomic<bool>> pulled_;
    };

    std::shared_ptr<std::atomic<bool>> pulled_ = std::make_shared<std::atomic<bool>>(false);
};
