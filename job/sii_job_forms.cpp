// The job's forms of the range transfers: the link context and the work image.
#include "sii_job_forms.h"

#include "image_store.h"

namespace {

int32_t last_read_failed_steps = 0;

}  // namespace

int sii_read_range(int32_t slave, int32_t start, int32_t length, sii_range_progress* progress) {
    sii_range_target target{image_work, IMAGE_SIZE, 0, progress};
    const int result = sii_read_range(ecat_link_context, slave, start, length, target);
    last_read_failed_steps = target.failed_steps;
    return result;
}

int sii_write_range(int32_t slave, int32_t length, int32_t start, sii_range_progress* progress) {
    sii_range_target target{image_work, IMAGE_SIZE, 0, progress};
    return sii_write_range(ecat_link_context, slave, length, start, target);
}

int32_t sii_last_read_failed_steps() {
    return last_read_failed_steps;
}
