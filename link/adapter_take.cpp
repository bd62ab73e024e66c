// Which adapters the adapter lock keeps to one program, and its taking for them.
#include "adapter_take.h"

#include "capture_device.h"

adapter_lock_result adapter_take(std::string_view adapter, const std::string& program,
                                 const std::vector<std::string>& places) {
    if (!capture_is_machine_adapter(adapter)) {
        adapter_lock_result result;
        result.state = adapter_lock_state::held;
        return result;
    }
    return adapter_lock_take(std::string(adapter), program, places);
}

adapter_lock_result adapter_take(std::string_view adapter, const std::string& program) {
    return adapter_take(adapter, program, adapter_lock_system_places());
}
