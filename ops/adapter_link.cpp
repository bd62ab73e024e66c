// The adapter's link state for the device operations, through the doctor's platform query.
#include "adapter_link.h"

#include "doctor_platform.h"

bool adapter_link_down(const std::string& adapter) {
    const doctor_link_state state = doctor_read_link_state(adapter);
    return state.known && !state.up;
}
