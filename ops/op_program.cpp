// `program`: its plan (image checks, present content, refusals before any write, the words to
// write) executed at once (backup, the differing words of all slaves together, read back, verify),
// then with --reload the slave controller's own check of every verified slave.
#include "operations.h"
#include "ops_steps.h"
#include "program_plan.h"

void ops_check_esc_reload_all(ops_context& context, const program_plan& plan,
                              ops_report& report) {
    for (slave_report& s : report.slaves) {
        if (s.outcome != slave_outcome::verified || ops_cancelled(context))
            continue;
        for (const program_slave_plan& p : plan.slaves) {
            if (p.report.position == s.position && p.image)
                ops_check_esc_reload(context, *p.image, s);
        }
    }
    ops_report_finish(report);
}

ops_report ops_program(ops_context& context, const program_request& request) {
    const program_plan plan = ops_program_plan(context, request);
    ops_report report = ops_program_execute(context, plan);
    if (request.reload && report.error.empty())
        ops_check_esc_reload_all(context, plan, report);
    return report;
}
