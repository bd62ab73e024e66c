// The in-process capture backend: a capture device whose frames are processed by a simulated
// segment on the link's clock, with the seeded capture-level faults.
#include "sim_backend.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "ecat_frame.h"
#include "sim_setup.h"
#include "time_source.h"

namespace {

constexpr int QUEUE_CAPACITY = 64;  // replies in flight; more are dropped, as by a full ring
constexpr int LATE_CAPACITY = 16;   // replies held back for late delivery

// One slot of either ring. In the late array, a length of 0 marks a free slot.
struct held_frame {
    int64_t due_us = 0;          // receivable from then on
    uint64_t release_frame = 0;  // late copies: released when this many frames have been sent
    int length = 0;
    uint8_t bytes[ECAT_FRAME_BUFFER_SIZE] = {};
};

// send runs each frame through the segment and queues its reply with a due time. receive hands
// replies out in order, each only once it is due. The capture faults are all applied in send,
// drawn from the segment's fault state.
class sim_capture_device final : public capture_device {
  public:
    sim_capture_device(std::shared_ptr<sim_segment> segment, std::string save_path,
                       std::string save_folder)
        : segment_(std::move(segment)),
          save_path_(std::move(save_path)),
          save_folder_(std::move(save_folder)),
          queue_(std::make_unique<held_frame[]>(QUEUE_CAPACITY)),
          late_(std::make_unique<held_frame[]>(LATE_CAPACITY)) {}

    // Any close error is printed to stderr only when close was never called.
    ~sim_capture_device() override {
        // Whoever did not close the device learns of a lost image at least here.
        std::string error;
        if (!closed_ && !close(error))
            std::fprintf(stderr, "quorvel: %s\n", error.c_str());
    }

    // Saves the EEPROMs (save=, saveall=); both are tried, and every failure is named.
    bool close(std::string& error) override {
        if (closed_)
            return true;
        closed_ = true;
        std::string failures;
        std::string failure;
        if (!save_path_.empty() && !sim_save_eeprom(segment_->slave(1), save_path_, failure))
            failures = failure;
        if (!save_folder_.empty() && !sim_save_all(*segment_, save_folder_, failure))
            failures += (failures.empty() ? "" : "; ") + failure;
        if (failures.empty())
            return true;
        error = failures;
        return false;
    }

    // Returns -1 only for bad arguments. A frame that is lost or gets no reply still returns 0, so
    // loss can't be told apart from a reply still to come.
    int send(const uint8_t* frame, int length) override {
        if (frame == nullptr || length < 0 || length > ECAT_FRAME_BUFFER_SIZE)
            return -1;
        const int64_t now = now_us();
        // The count goes up before release_late, so late copies released at this count come out
        // with this frame.
        ++frames_sent_;
        release_late(now);
        sim_fault_state& faults = segment_->fault_state();
        sim_counters& counters = segment_->counters();
        // A lost request never reaches the segment, so no slave sees it.
        if (faults.request_loss.chance(faults.config.request_loss)) {
            ++counters.requests_lost;
            return 0;
        }
        // The reply is built in work_, and that is what gets queued; the caller's buffer is left
        // alone.
        std::memcpy(work_, frame, static_cast<size_t>(length));
        if (segment_->process(work_, length, now) != sim_outcome::reply)
            return 0;
        // A lost reply was still processed, so the slaves acted on it even though nothing comes
        // back.
        if (faults.reply_loss.chance(faults.config.reply_loss)) {
            ++counters.replies_lost;
            return 0;
        }
        const int64_t due = segment_->reply_due_us(length, now);
        // The foreign frame is queued ahead of the real reply with the same due time, so the
        // receiver meets it first.
        if (faults.foreign.chance(faults.config.foreign_frame)) {
            enqueue_foreign(due, length, faults.foreign);
            ++counters.foreign_frames;
        }
        enqueue(work_, length, due);
        if (faults.duplicate.chance(faults.config.duplicate_reply)) {
            enqueue(work_, length, due);
            ++counters.replies_duplicated;
        }
        // The late copy is in addition to the on-time reply. It comes out after late_reply_frames
        // more sends.
        if (faults.late.chance(faults.config.late_reply)) {
            hold_late(length);
            ++counters.replies_late;
        }
        return 0;
    }

    // packet.data points into current_, which stays valid until the next receive overwrites it.
    // The slot is copied out so that it can be reused.
    capture_receive_result receive(capture_packet& packet) override {
        if (queued_ == 0)
            return capture_receive_result::nothing;
        held_frame& head = queue_[static_cast<size_t>(head_)];
        // Only the head is considered. A later entry that is already due waits behind a head that
        // is not.
        if (head.due_us > now_us())
            return capture_receive_result::nothing;
        std::memcpy(current_, head.bytes, static_cast<size_t>(head.length));
        packet.data = current_;
        packet.captured_length = static_cast<uint32_t>(head.length);
        packet.wire_length = static_cast<uint32_t>(head.length);
        head_ = (head_ + 1) % QUEUE_CAPACITY;
        --queued_;
        return capture_receive_result::packet;
    }

    void use_time_source(ecat_time_source* source) override { time_ = source; }

    // Late copies come only with a later send, so the queue's head says it all.
    int64_t next_packet_due_us() const override {
        return queued_ == 0 ? CAPTURE_NOTHING_COMING : queue_[static_cast<size_t>(head_)].due_us;
    }

  private:
    // The time of the source this device serves (the link clock's unless one was given), read
    // without disturbing a virtual source.
    int64_t now_us() const {
        return ecat_time_peek_us(time_ != nullptr ? *time_ : ecat_clock_source());
    }

    // A full ring drops the frame without notice. The free slot is found at (head_ + queued_)
    // modulo the capacity.
    void enqueue(const uint8_t* bytes, int length, int64_t due) {
        if (queued_ == QUEUE_CAPACITY)
            return;
        held_frame& slot = queue_[static_cast<size_t>((head_ + queued_) % QUEUE_CAPACITY)];
        slot.due_us = due;
        slot.length = length;
        std::memcpy(slot.bytes, bytes, static_cast<size_t>(length));
        ++queued_;
    }

    // Another EtherType (IPv4, LLDP), or this reply with another datagram index.
    void enqueue_foreign(int64_t due, int length, sim_random& random) {
        uint8_t foreign[ECAT_FRAME_BUFFER_SIZE] = {};
        int foreign_length = 60;
        switch (random.below(3)) {
            case 0:
            case 1: {
                static constexpr uint8_t source[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
                std::memset(foreign, 0xFF, 6);
                std::memcpy(foreign + 6, source, 6);
                const uint16_t type = random.below(2) == 0 ? 0x0800 : 0x88CC;
                foreign[12] = static_cast<uint8_t>(type >> 8);
                foreign[13] = static_cast<uint8_t>(type & 0xFF);
                break;
            }
            default: {
                std::memcpy(foreign, work_, static_cast<size_t>(length));
                foreign_length = length;
                if (length > ECAT_OFF_INDEX) {
                    const uint8_t index = work_[ECAT_OFF_INDEX];
                    foreign[ECAT_OFF_INDEX] =
                        random.below(2) == 0
                            ? static_cast<uint8_t>(16 + random.below(240))
                            : static_cast<uint8_t>((index + 1 + random.below(15)) % 16);
                }
                break;
            }
        }
        enqueue(foreign, foreign_length, due);
    }

    // Takes the first free slot. When all 16 slots are taken, the copy is dropped, though send
    // still counts it as late.
    void hold_late(int length) {
        for (int i = 0; i < LATE_CAPACITY; ++i) {
            held_frame& slot = late_[static_cast<size_t>(i)];
            if (slot.length != 0)
                continue;
            slot.length = length;
            slot.release_frame = frames_sent_ + segment_->faults().late_reply_frames;
            std::memcpy(slot.bytes, work_, static_cast<size_t>(length));
            return;
        }
    }

    // Late copies whose frame count has come arrive now, ahead of the new frame's reply.
    void release_late(int64_t now) {
        // A released copy is due at once. Its slot is freed even if the queue is full and enqueue
        // drops the copy.
        for (int i = 0; i < LATE_CAPACITY; ++i) {
            held_frame& slot = late_[static_cast<size_t>(i)];
            if (slot.length == 0 || slot.release_frame > frames_sent_)
                continue;
            enqueue(slot.bytes, slot.length, now);
            slot.length = 0;
        }
    }

    std::shared_ptr<sim_segment> segment_;
    std::string save_path_;
    std::string save_folder_;
    bool closed_ = false;
    // Null means the link clock's source is used.
    ecat_time_source* time_ = nullptr;
    std::unique_ptr<held_frame[]> queue_;
    std::unique_ptr<held_frame[]> late_;
    // head_ and queued_ describe the reply ring; queued_ never exceeds QUEUE_CAPACITY.
    int head_ = 0;
    int queued_ = 0;
    uint64_t frames_sent_ = 0;
    // work_ is scratch for the frame being processed; current_ holds the packet last handed out by
    // receive.
    uint8_t work_[ECAT_FRAME_BUFFER_SIZE] = {};
    uint8_t current_[ECAT_FRAME_BUFFER_SIZE] = {};
};

// Guards open_hook and last_opened, which opens on any thread can reach.
std::mutex registry_lock;
std::function<void(sim_segment&)> open_hook;
std::shared_ptr<sim_segment> last_opened;

}  // namespace

bool sim_adapter_name(std::string_view name) {
    // "sim" alone, or any name starting with "sim:"; a name such as "simx" is rejected.
    return name == "sim" || name.substr(0, 4) == "sim:";
}

std::unique_ptr<capture_device> sim_capture_open(std::shared_ptr<sim_segment> segment,
                                                 std::string save_path, std::string save_folder) {
    if (!segment)
        return nullptr;
    return std::make_unique<sim_capture_device>(std::move(segment), std::move(save_path),
                                                std::move(save_folder));
}

std::unique_ptr<capture_device> sim_capture_open_name(std::string_view name, std::string& error) {
    if (!sim_adapter_name(name)) {
        error = "'" + std::string(name) + "' is not a simulated adapter";
        return nullptr;
    }
    sim_options options;
    // The option text is whatever follows "sim:"; "sim" and "sim:" both pass empty options.
    if (!sim_parse_options(name.size() > 4 ? name.substr(4) : std::string_view{}, options, error)) {
        return nullptr;
    }
    std::shared_ptr<sim_segment> segment = sim_segment_make(options, error);
    if (!segment)
        return nullptr;
    // The hook is copied under the lock and called outside it. A hook can therefore call
    // sim_set_open_hook or sim_last_opened_segment without locking the non-recursive mutex twice.
    std::function<void(sim_segment&)> hook;
    {
        std::lock_guard<std::mutex> lock(registry_lock);
        hook = open_hook;
        // last_opened holds a shared reference, so the segment stays alive at least until the next
        // open replaces it.
        last_opened = segment;
    }
    if (hook)
        hook(*segment);
    // The save= and saveall= options are handed to the device, which saves the EEPROMs when it is
    // closed.
    return sim_capture_open(std::move(segment), options.save, options.saveall);
}

void sim_set_open_hook(std::function<void(sim_segment&)> hook) {
    std::lock_guard<std::mutex> lock(registry_lock);
    open_hook = std::move(hook);
}

std::shared_ptr<sim_segment> sim_last_opened_segment() {
    std::lock_guard<std::mutex> lock(registry_lock);
    return last_opened;
}

// Registers the simulator under the "sim" names so that opening such an adapter goes through
// sim_capture_open_name.
void sim_register_capture_backend() {
    capture_backend backend;
    backend.accepts = sim_adapter_name;
    backend.open = sim_capture_open_name;
    capture_register_backend(backend);
}
