# Compiler and linker flags shared by every fuzz target (protocol and files).
# -O1 with line tables only, as usual for fuzzing: fast enough to run and
# much cheaper to build than -O2 -g, with file and line in every report.
set(ORVOLO_FUZZ_OPT -O1 -gline-tables-only)
# AddressSanitizer costs about half the speed; the long runs for execution
# counts use a build with undefined behaviour checks only, and their corpus
# is then replayed under both (scripts/fuzz --runs).
set(ORVOLO_FUZZ_SANITIZERS "address,undefined" CACHE STRING "Sanitizers of the fuzz build, besides the fuzzer itself")
# Targets that hold LLVMFuzzerTestOneInput link with these.
set(ORVOLO_FUZZ_FLAGS -fsanitize=fuzzer,${ORVOLO_FUZZ_SANITIZERS} -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
# Libraries under test are compiled with these.
set(ORVOLO_FUZZ_LIB_FLAGS ${ORVOLO_FUZZ_OPT} -fsanitize=fuzzer-no-link,${ORVOLO_FUZZ_SANITIZERS}
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
