// The transfer engine's soak, reached as `quorvel-soak --engine ...`.
#pragma once

// `argv[0]` is "--engine"; the rest: --seeds N [--first S] [--verbose], or --self-test. The last
// line gives the seeds, words written, bytes read and invariant breaches; the exit status is 0
// only without breaches (64 for a usage error).
int engine_soak_main(int argc, char** argv);
