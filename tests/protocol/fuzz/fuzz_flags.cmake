# Compiler and linker flags shared by every fuzz target (protocol and files).
# -O1 with line tables only, as usual for fuzzing: fast enough to run and
# much cheaper to build than -O2 -g, with file and line in every report.
set(ORVOLO_FUZZ_OPT -O1 -gline-tables-only)
# Targets that hold LLVMFuzzerTestOneInput link with these.
set(ORVOLO_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# Libraries under test are compiled with these.
set(ORVOLO_FUZZ_LIB_FLAGS ${ORVOLO_FUZZ_OPT} -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
