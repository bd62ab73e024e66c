// `program`: its plan (image checks, present content, refusals before any write, the words to
// write) executed at once (backup, the differing words of all slaves together, read back, verify).
#include "operations.h"
#include "program_plan.h"

ops_report ops_program(ops_context& context, const program_request& request) {
    return ops_program_execute(context, ops_program_plan(context, request));
}
